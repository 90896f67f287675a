// A transcode call's two arrays and how much of each it has used so far. Private to the libraries.
#pragma once

#include <cstddef>
#include <wrenfold/coders.hpp>

namespace wrenfold::coders::framing {

struct cursor_type {
  const_element_array in;
  element_array out;
  std::size_t in_used = 0;
  std::size_t out_used = 0;

  std::size_t in_left() const noexcept { return in.length() - in_used; }
  std::size_t out_left() const noexcept { return out.length() - out_used; }
  const element* in_next() const noexcept { return in.data() + in_used; }
  element* out_next() const noexcept { return out.data() + out_used; }

  /// The call's positions, in the numbering of the caller's arrays.
  transcode_result result() const noexcept {
    return {in.first() - 1 + static_cast<element_index>(in_used),
            out.first() - 1 + static_cast<element_index>(out_used)};
  }
};

}  // namespace wrenfold::coders::framing
