/// @file
/// One-shot compression and decompression on libdeflate, a whole-buffer engine: the fastest way
/// to compress or decompress data that is in memory at once. The framings, the options' checks,
/// the zlib_error failures and their codes, and the max_output limit are those of zlib::compress
/// and zlib::decompress; libdeflate has no streaming interface, so there is no coder here.
///
/// @code
///   auto packed = libdeflate::compress(text, {.level = libdeflate::best_level,
///                                             .header = libdeflate::header_type::GZIP});
///   auto back = libdeflate::decompress(packed, {.max_output = 1 << 20});
/// @endcode
///
/// Each call allocates its own libdeflate compressor or decompressor and frees it before it
/// returns, so calls on distinct threads need no coordination. libdeflate's own header is not
/// needed to use this one.
#pragma once

#include <vector>
#include <wrenfold/coders-engine.hpp>
#include <wrenfold/coders-zlib-options.hpp>
#include <wrenfold/coders-zlib.hpp>
#include <wrenfold/coders.hpp>

namespace wrenfold::coders::libdeflate {

/// The zlib coder's framings. On compression AUTO means DEFAULT; on decompression AUTO tells
/// gzip from zlib by the first two bytes.
using zlib::header_type;

/// libdeflate's own levels: 0 writes stored blocks, 1 is the fastest compression, 12 the
/// smallest output.
inline constexpr int fastest = 1, default_level = 6, best_level = 12;

/// Compression settings, checked before libdeflate runs: level 0..12; a value outside, or a
/// header mode outside the enumeration, is a constraint_error naming it.
struct deflate_options {
  int level = default_level;
  header_type header = header_type::DEFAULT;
  zlib::gzip_header gzip = {};  ///< the header fields written with GZIP
};

/// One stream (with GZIP one member) holding all of data, written into an output sized once to
/// libdeflate's bound plus the framing. The window is 32 KiB; the framing bytes are those the
/// zlib coder writes (a zlib header's level hint follows libdeflate's level).
WRENFOLD_API std::vector<element> compress(const_element_array data,
                                           const deflate_options& options = {});

/// The whole of data decoded, as zlib::decompress decodes it and with its verdicts: with GZIP (or
/// AUTO on gzip data) every member in order, zero padding after the last skipped; trailing data
/// DATA_ERROR naming the byte where it starts; input that ends early BUF_ERROR; corrupt data
/// DATA_ERROR; output past options.max_output an output_limit_error, raised before more than
/// max_output bytes are held. libdeflate decodes with a 32 KiB window only: window_bits below 15
/// is a constraint_error.
///
/// libdeflate needs a member's whole output room before it starts: the room starts at a guess
/// (the gzip length field, or four times the input) and doubles, up to max_output, each time it
/// is too small, and the member is decoded again.
WRENFOLD_API std::vector<element> decompress(const_element_array data,
                                             const zlib::decompress_options& options = {});

/// The libdeflate engine for the generic layers: libdeflate's CRC-32 and Adler-32. It has no
/// streaming decoder (open_raw_inflater is null), so basic_member_decoder and decompress_with
/// refuse it; use decompress.
WRENFOLD_API const engine_type& engine();

}  // namespace wrenfold::coders::libdeflate
