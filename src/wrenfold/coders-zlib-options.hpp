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

/// A gzip member's header, as read or to be written. Read: a name or comment longer than
/// gzip_field_limit bytes is kept to its first gzip_field_limit bytes (the rest is read and
/// dropped), so that a hostile header cannot take memory without bound. Written: each field
/// present (a non-empty name, comment or extra field) gets its FLG bit, text sets FTEXT,
/// header_crc adds the header's CRC-16 (FHCRC); a name or comment holding a zero byte, or an
/// extra field over 65,535 bytes, is a constraint_error naming the field. member_encoder writes
/// the fields as given; through deflate_options (compress, the ISA-L coder, the parallel
/// compressor) a header with every field at its default writes the coder's own ten bytes (OS 3,
/// Unix), as it always has.
struct gzip_header {
  std::string name = {};  ///< without its terminating zero byte
  std::string comment = {};
  std::vector<element> extra = {};
  std::uint32_t mtime = 0;  ///< seconds since 1970, 0 for none
  std::uint8_t os = 255;    ///< 255: unknown, 3: Unix
  bool text = false;
  bool header_crc = false;  ///< read: FHCRC was present (and matched); write: write FHCRC

  bool operator==(const gzip_header&) const = default;
};

inline constexpr std::size_t gzip_field_limit = std::size_t{64} * 1024;

/// Compression settings. Each is checked before zlib runs: level -1..9, strategy 0..4, window bits
/// 8..15, memory level 1..9; a value outside is a constraint_error naming it. The header mode
/// chooses the framing, so zlib's negative and +16/+32 window forms are refused.
struct deflate_options {
  int level = default_compression;
  int strategy = default_strategy;
  int window_bits = default_window_bits;
  int memory_level = default_memory_level;
  header_type header = header_type::DEFAULT;
  gzip_header gzip = {};  ///< the header's fields, written when header is GZIP
};

/// Decompression settings. max_output bounds the result: more output is an output_limit_error,
/// raised before more than max_output bytes are held.
struct decompress_options {
  header_type header = header_type::AUTO;
  int window_bits = default_window_bits;
  std::size_t max_output = std::size_t{1} << 30;  ///< 1 GiB
};

}  // namespace wrenfold::coders::zlib
