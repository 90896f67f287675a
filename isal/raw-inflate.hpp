// ISA-L's raw deflate decoder as the ISA-L coder and the ISA-L engine both drive it: one step
// over the caller's bytes, which never keeps a byte past the end of the stream.
#pragma once

#include <isa-l/igzip_lib.h>

#include <cstddef>
#include <cstdint>
#include <wrenfold/coders-engine.hpp>

namespace wrenfold::coders::isal {

class raw_inflate {
 public:
  /// A new stream with a window of 2^window_bits bytes; allocates nothing (the state is inline).
  void open(int window_bits) noexcept;
  /// A new stream with the same window.
  void reset() noexcept;
  /// Decodes what it can; corrupt data is a zlib_error with code DATA_ERROR and ISA-L's verdict.
  raw_inflater::step_type step(const element* in, std::size_t in_size, element* out,
                               std::size_t out_size);

 private:
  inflate_state state{};
  std::uint32_t window_bits = 15;
  std::uint64_t produced = 0;  ///< output of the stream so far
  element spare[1]{};          ///< isal_inflate takes an address even for no bytes; never used
};

}  // namespace wrenfold::coders::isal
