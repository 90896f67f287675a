// compress on libdeflate: the options checked as zlib::compress checks its own, libdeflate's raw
// deflate in an output sized once to its bound, and the family's framing written around it.
#include <algorithm>
#include <string>
#include <wrenfold/coders-libdeflate.hpp>

#include "errors.hpp"
#include "format.hpp"
#include "frame-writer.hpp"
#include "gzip-header.hpp"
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
  if (options.header == header_type::GZIP) framing::check_gzip_fields(options.gzip);
}

}  // namespace

std::vector<element> compress(const_element_array data, const deflate_options& options) {
  check_options(options);
  // The framing writer stages the header (checking a gzip header's fields first), then the
  // trailer; libdeflate's raw deflate goes between them.
  framing::frame_writer writer;
  if (options.header == header_type::GZIP && !framing::default_fields(options.gzip)) {
    writer.begin_gzip_header(options.gzip);
  } else {
    // A zlib header says a 32 KiB window and the FLEVEL hint zlib would give the level:
    // libdeflate's levels 0-1 the fastest, 2-5 fast, 6 the default, 7-12 the slowest.
    writer.begin_header(options.header, zlib::default_window_bits,
                        framing::zlib_level_hint(options.level, zlib::default_strategy));
  }
  const framing_type framing = writer.framing();
  const compressor_handle compressor = open_compressor(options.level);
  const std::size_t room = libdeflate_deflate_compress_bound(compressor.get(), data.length());
  constexpr std::size_t most_trailer = framing::gzip_trailer_size;

  std::vector<element> out(framing::gzip_fixed_size + room + most_trailer);
  std::size_t at = 0;
  while (writer.pending()) {
    if (at == out.size()) out.resize(out.size() * 2);
    at += writer.emit(out.data() + at, out.size() - at);
  }
  if (out.size() < at + room + most_trailer) out.resize(at + room + most_trailer);
  const std::size_t written = libdeflate_deflate_compress(compressor.get(), data.data(),
                                                          data.length(), out.data() + at, room);
  if (written == 0) {
    // Within libdeflate's own bound this cannot happen; were it to, no stream is given back.
    framing::raise(zlib::return_code_enum::BUF_ERROR,
                   "libdeflate's output did not fit in its own bound");
  }
  at += written;
  const std::uint32_t check =
      framing == framing_type::gzip   ? libdeflate_crc32(0, data.data(), data.length())
      : framing == framing_type::zlib ? libdeflate_adler32(1, data.data(), data.length())
                                      : 0;
  writer.begin_trailer(check, data.length());
  at += writer.emit(out.data() + at, out.size() - at);
  out.resize(at);
  return out;
}

}  // namespace wrenfold::coders::libdeflate
