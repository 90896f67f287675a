// The gzip and zlib stream formats as constants: magic bytes, header flags, how many framing bytes
// each header mode adds, and the window zlib can take for raw deflate. Private to the libraries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <wrenfold/coders-zlib.hpp>

namespace wrenfold::coders::framing {

using zlib::header_type;

/// Which framing a stream carries once its header mode is known (AUTO resolves to zlib or gzip).
enum class framing_type : std::uint8_t { raw, zlib, gzip };

inline constexpr std::array<element, 2> gzip_magic{0x1F, 0x8B};
inline constexpr element deflate_method = 8;

/// The gzip header's FLG bits.
inline constexpr element gzip_ftext = 0x01, gzip_fhcrc = 0x02, gzip_fextra = 0x04,
                         gzip_fname = 0x08, gzip_fcomment = 0x10, gzip_freserved = 0xE0;
/// The fixed part of a gzip header (ID1 ID2 CM FLG MTIME XFL OS) and its trailer (CRC-32, ISIZE).
inline constexpr std::size_t gzip_fixed_size = 10, gzip_trailer_size = 8;

/// The zlib header's FDICT bit, in its second byte.
inline constexpr element zlib_fdict = 0x20;

/// Framing bytes each header mode adds around the deflate data, by header_type position:
/// NONE nothing, AUTO and DEFAULT a zlib header and Adler-32, GZIP the fixed header and trailer.
inline constexpr std::array<std::size_t, 4> framing_overhead{0, 6, 6, 18};

/// The framing a compressor writes for each header mode (AUTO compresses as DEFAULT).
inline constexpr std::array<framing_type, 4> deflate_framing{
    framing_type::raw, framing_type::zlib, framing_type::zlib, framing_type::gzip};

/// The window zlib opens for raw deflate: it refuses a 256-byte window there, and its 512-byte
/// window never reaches back more than 250 bytes, so what it writes decodes with 256 bytes.
constexpr int raw_window_bits(int window_bits) noexcept {
  return window_bits < 9 ? 9 : window_bits;
}

/// The zlib header's FLEVEL hint for a zlib level and strategy, as zlib sets it: 0 for the
/// fastest levels and the Huffman-only and RLE strategies, 1 below level 6, 2 at 6 (and the
/// default level), 3 above.
constexpr unsigned zlib_level_hint(int level, int strategy) noexcept {
  if (level == -1) level = 6;
  if (strategy >= zlib::huffman_only || level < 2) return 0;
  return level < 6 ? 1 : level == 6 ? 2 : 3;
}

/// The two-byte zlib stream header for a window of 2^window_bits bytes (8..15) and a FLEVEL hint
/// (0..3), with the check bits that make it a multiple of 31.
constexpr std::array<element, 2> zlib_stream_header(int window_bits, unsigned level_hint) noexcept {
  const auto cmf = static_cast<unsigned>(((window_bits - 8) << 4) | deflate_method);
  unsigned flg = level_hint << 6;
  flg += 31 - (cmf * 256 + flg) % 31;
  return {static_cast<element>(cmf), static_cast<element>(flg)};
}

}  // namespace wrenfold::coders::framing
