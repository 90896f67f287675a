// compress on libdeflate: the options checked as zlib::compress checks its own, libdeflate's raw
// deflate in an output sized once to its bound, and the family's framing written around it.
#include <algorithm>
#include <string>
#include <wrenfold/coders-libdeflate.hpp>

#include "byte-order.hpp"
#include "errors.hpp"
#include "format.hpp"
#include "libdeflate-handles.hpp"

namespace wrenfold::coders::libdeflate {

namespace {

using framing::framing_type;

void check_options(const deflate_options& options) {
  if (options.level < 0 || options.level > best_level) {
    throw constraint_error("deflate_options: level " + std::to_string(options.level) +
                           " outside 0.." + std::to_string(best_level));
  }
  framing::require_valid(options.header);
}

bool default_fields(const zlib::gzip_header& fields) {
  const zlib::gzip_header none{};
  return fields.name.empty() && fields.comment.empty() && fields.extra.empty() &&
         fields.mtime == none.mtime && fields.os == none.os && fields.text == none.text;
}

// The gzip member header for the options' fields: the one place where they become bytes.
// TODO(framing writer): replace with the framing module's gzip header writer once it writes the
// fields; until then only the fixed header of the zlib coder is written, and fields are refused.
std::vector<element> gzip_header_bytes(const zlib::gzip_header& fields) {
  if (!default_fields(fields)) {
    throw constraint_error("libdeflate: gzip header fields are not written yet");
  }
  return {zlib::simple_gzip_header.begin(), zlib::simple_gzip_header.end()};
}

// The bytes before the deflate data: none, a zlib header (a 32 KiB window and the FLEVEL hint
// zlib would give the level: libdeflate's levels 0-1 the fastest, 2-5 fast, 6 the default, 7-12
// the slowest), or a gzip member's header.
std::vector<element> header_bytes(const deflate_options& options) {
  switch (framing::deflate_framing[static_cast<std::size_t>(options.header)]) {
    case framing_type::raw:
      break;
    case framing_type::zlib: {
      const auto head = framing::zlib_stream_header(
          zlib::default_window_bits,
          framing::zlib_level_hint(options.level, zlib::default_strategy));
      return {head.begin(), head.end()};
    }
    case framing_type::gzip:
      return gzip_header_bytes(options.gzip);
  }
  return {};
}

}  // namespace

std::vector<element> compress(const_element_array data, const deflate_options& options) {
  check_options(options);
  const framing_type framing = framing::deflate_framing[static_cast<std::size_t>(options.header)];
  const std::vector<element> header = header_bytes(options);
  const std::size_t trailer_size = framing == framing_type::gzip   ? framing::gzip_trailer_size
                                   : framing == framing_type::zlib ? 4
                                                                   : 0;
  const compressor_handle compressor = open_compressor(options.level);
  const std::size_t room = libdeflate_deflate_compress_bound(compressor.get(), data.length());

  std::vector<element> out(header.size() + room + trailer_size);
  std::copy(header.begin(), header.end(), out.begin());
  const std::size_t written = libdeflate_deflate_compress(
      compressor.get(), data.data(), data.length(), out.data() + header.size(), room);
  if (written == 0) {
    // Within libdeflate's own bound this cannot happen; were it to, no stream is given back.
    framing::raise(zlib::return_code_enum::BUF_ERROR,
                   "libdeflate's output did not fit in its own bound");
  }
  element* const trailer = out.data() + header.size() + written;
  if (framing == framing_type::gzip) {
    framing::put_le32(trailer, libdeflate_crc32(0, data.data(), data.length()));
    framing::put_le32(trailer + 4, static_cast<std::uint32_t>(data.length()));
  } else if (framing == framing_type::zlib) {
    framing::put_be32(trailer, libdeflate_adler32(1, data.data(), data.length()));
  }
  out.resize(header.size() + written + trailer_size);
  return out;
}

}  // namespace wrenfold::coders::libdeflate
