// The framing writer: header and trailer bytes staged, then copied out as room allows.
#include "frame-writer.hpp"

#include <algorithm>
#include <cstring>

#include "byte-order.hpp"
#include "gzip-header.hpp"

namespace wrenfold::coders::framing {

// Looks up the framing for the header mode and empties the staging range. For raw framing, end
// stays 0, so pending() is false at once and emit() writes nothing. For gzip, the simple header's
// bytes are staged; for zlib, the two bytes that zlib_stream_header builds from the window and
// FLEVEL are staged.
void frame_writer::begin_header(header_type header, int window_bits, unsigned level_hint) noexcept {
  framing_ = deflate_framing[static_cast<std::size_t>(header)];
  writing_long = false;
  at = end = 0;
  gzip_written = 0;
  if (framing_ == framing_type::gzip) {
    std::copy(zlib::simple_gzip_header.begin(), zlib::simple_gzip_header.end(), bytes.begin());
    end = gzip_fixed_size;
  } else if (framing_ == framing_type::zlib) {
    const auto head = zlib_stream_header(window_bits, level_hint);
    std::copy(head.begin(), head.end(), bytes.begin());
    end = 2;
  }
}

// The fields' bytes are built before any member changes, so a constraint_error thrown by
// gzip_header_bytes leaves the writer's framing and range as they were.
void frame_writer::begin_gzip_header(const zlib::gzip_header& fields) {
  long_header = gzip_header_bytes(fields);
  framing_ = framing_type::gzip;
  writing_long = true;
  at = 0;
  end = long_header.size();
  gzip_written = 0;
}

// The length is cut to its low 32 bits as ISIZE, so 2^32 + 5 bytes of data states 5. The gzip
// trailer is CRC-32 then ISIZE, both little-endian; the zlib trailer is Adler-32 big-endian; raw
// has none.
void frame_writer::begin_trailer(std::uint32_t check, std::uint64_t length) noexcept {
  writing_long = false;
  at = end = 0;
  if (framing_ == framing_type::gzip) {
    put_le32(bytes.data(), check);
    put_le32(bytes.data() + 4, static_cast<std::uint32_t>(length));
    end = gzip_trailer_size;
  } else if (framing_ == framing_type::zlib) {
    put_be32(bytes.data(), check);
    end = 4;
  }
}

// Copies min(end - at, room) from whichever buffer is live. With end 10, at 6 and room 3, it
// writes 3 and leaves at at 9.
std::size_t frame_writer::emit(element* out, std::size_t room) noexcept {
  const std::size_t n = std::min(end - at, room);
  if (n == 0) return 0;
  std::memcpy(out, (writing_long ? long_header.data() : bytes.data()) + at, n);
  at += n;
  // Only gzip framing bytes are counted, so a coder can leave them out of total_out.
  if (framing_ == framing_type::gzip) gzip_written += n;
  return n;
}

}  // namespace wrenfold::coders::framing
