/// @file
/// The settings the layers over a coder take: compression and decompression options, and the
/// fields of a gzip member's header. Builds on the zlib coder's vocabulary.
#pragma once

// The zlib coder first, without the layers it brings as a convenience: this one is not complete
// yet.
#define WRENFOLD_ZLIB_FROM_LAYER
#include <wrenfold/coders-zlib.hpp>
#undef WRENFOLD_ZLIB_FROM_LAYER

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wrenfold::coders::zlib {

/// Compression settings. Each is checked before zlib runs: level -1..9, strategy 0..4, window bits
/// 8..15, memory level 1..9; a value outside is a constraint_error naming it. The header mode
/// chooses the framing, so zlib's negative and +16/+32 window forms are refused.
struct deflate_options {
  int level = default_compression;
  int strategy = default_strategy;
  int window_bits = default_window_bits;
  int memory_level = default_memory_level;
  header_type header = header_type::DEFAULT;
};

/// Decompression settings. max_output bounds the result: more output is an output_limit_error,
/// raised before more than max_output bytes are held.
struct decompress_options {
  header_type header = header_type::AUTO;
  int window_bits = default_window_bits;
  std::size_t max_output = std::size_t{1} << 30;  ///< 1 GiB
};

/// One gzip member's header as read. A name or comment longer than gzip_field_limit bytes is kept
/// to its first gzip_field_limit bytes (the rest is read and dropped), so that a hostile header
/// cannot take memory without bound.
struct gzip_header {
  std::string name;  ///< without its terminating zero byte
  std::string comment;
  std::vector<element> extra;
  std::uint32_t mtime = 0;
  std::uint8_t os = 255;
  bool text = false;
};
inline constexpr std::size_t gzip_field_limit = std::size_t{64} * 1024;

}  // namespace wrenfold::coders::zlib
