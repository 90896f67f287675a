// The one writer of gzip and zlib framing, for engines that write raw deflate and frame it
// themselves: the header before the data, the trailer after. Private to the libraries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>
#include <wrenfold/coders-zlib-options.hpp>

#include "format.hpp"

namespace wrenfold::coders::framing {

/// How to drive it: begin_header() at init, emit() into the output until header_pending() is
/// false, the engine's deflate data, then begin_trailer() with the data's check value and length
/// and emit() until trailer_pending() is false. emit() writes what fits and returns how much.
class frame_writer {
 public:
  /// The header of a stream compressed in header mode `header` with a window of 2^window_bits
  /// bytes; level_hint is the zlib header's FLEVEL (0..3). GZIP writes zlib's fixed ten bytes.
  void begin_header(header_type header, int window_bits, unsigned level_hint) noexcept;
  /// A gzip member's header with these fields (checked first: a constraint_error leaves the
  /// writer as it was). Allocates the header's room; nothing after it does.
  void begin_gzip_header(const zlib::gzip_header& fields);
  void begin_trailer(std::uint32_t check, std::uint64_t length) noexcept;
  std::size_t emit(element* out, std::size_t room) noexcept;

  bool pending() const noexcept { return at != end; }
  framing_type framing() const noexcept { return framing_; }
  /// gzip framing bytes written since begin_header: a coder's total_out leaves them out, as the
  /// zlib coder's does.
  std::uint64_t gzip_bytes() const noexcept { return gzip_written; }

 private:
  framing_type framing_ = framing_type::raw;
  std::array<element, gzip_fixed_size> bytes{};  ///< a fixed header, or a trailer
  std::vector<element> long_header;              ///< a gzip header with fields
  bool writing_long = false;                     ///< long_header is being written, not bytes
  std::size_t at = 0, end = 0;                   ///< [at .. end) of it is still to write
  std::uint64_t gzip_written = 0;
};

}  // namespace wrenfold::coders::framing
