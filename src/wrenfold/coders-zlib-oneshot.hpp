/// @file
/// One-shot compression and decompression of a whole buffer: the everyday call when the data fits
/// in memory. Builds on the zlib coder and on member decoding (<wrenfold/coders-engine.hpp>), so
/// gzip files of several members decode whole.
///
/// @code
///   std::vector<element> packed = zlib::compress(text, {.level = zlib::best_speed});
///   std::vector<element> back = zlib::decompress(packed, {.max_output = 1 << 20});
/// @endcode
#pragma once

// The zlib coder first, without the layers it brings as a convenience: this one is not complete
// yet.
#define WRENFOLD_ZLIB_FROM_LAYER
#include <wrenfold/coders-zlib.hpp>
#undef WRENFOLD_ZLIB_FROM_LAYER

#include <cstddef>
#include <vector>
#include <wrenfold/coders-zlib-options.hpp>

namespace wrenfold::coders::zlib {

/// One stream (with GZIP one member) holding all of data. The output is sized once, up front, to
/// zlib's bound for the input plus the framing.
///
/// @code
///   auto packed = compress(text, {.level = best_compression, .header = header_type::GZIP});
/// @endcode
WRENFOLD_API std::vector<element> compress(const_element_array data,
                                           const deflate_options& options = {});

/// The whole of data decoded, as member_decoder reads it: with GZIP (or AUTO on gzip data) every
/// member in order, zero padding after the last skipped. Trailing data is a zlib_error with code
/// DATA_ERROR naming the byte where it starts; input that ends early (empty input included) is a
/// zlib_error with code BUF_ERROR; corrupt data DATA_ERROR.
///
/// @code
///   std::vector<element> text = decompress(packed);   // zlib or gzip, detected
/// @endcode
WRENFOLD_API std::vector<element> decompress(const_element_array data,
                                             const decompress_options& options = {});

/// zlib's bound on the compressed size of n bytes with these options, framing included: its
/// tight bound for the default window and memory level, else the larger of its conservative
/// bounds (fixed codes and stored blocks).
WRENFOLD_API std::size_t compressed_bound(std::size_t n, const deflate_options& options);

}  // namespace wrenfold::coders::zlib
