// The frame of the member compressor's members: gzip members whose extra field starts with a
// subfield that gives the member's whole length, so that a reader finds every member without
// decoding. BGZF's "BC" subfield holds the length less one in 16 bits; the library's own "WF"
// subfield holds the length in 32 bits. Both sit first in the extra field, so the length is at
// the same place in every member. Private to the libraries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>
#include <wrenfold/coders-engine.hpp>
#include <wrenfold/coders-zlib-options.hpp>

namespace wrenfold::coders::framing {

/// The subfields' identifiers (SI1, SI2).
inline constexpr std::array<element, 2> bgzf_subfield{'B', 'C'}, wrenfold_subfield{'W', 'F'};
/// Where the length sits: after the fixed ten bytes, XLEN and the subfield's SI1, SI2 and SLEN.
inline constexpr std::size_t member_size_at = 16;
/// A BGZF member is at most 65,536 bytes long, and bgzip puts 65,280 input bytes in each.
inline constexpr std::size_t bgzf_max_member = 65536, bgzf_block_size = 65280;
/// The empty member that ends every BGZF file.
inline constexpr std::array<element, 28> bgzf_end_of_file{
    0x1f, 0x8b, 0x08, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0x06, 0x00, 0x42, 0x43,
    0x02, 0x00, 0x1b, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
/// Its header: the fixed ten bytes, XLEN and the six bytes of the BC subfield.
inline constexpr std::size_t bgzf_end_of_file_header = 18;

class member_frame {
 public:
  /// The headers for members written with these fields on the first (the others carry only the
  /// subfield and the OS byte). BGZF members carry no fields: any but the defaults is a
  /// constraint_error, as is an extra field with no room left for the subfield.
  member_frame(const zlib::gzip_header& fields, bool bgzf);

  bool bgzf() const noexcept { return bgzf_; }
  const std::vector<element>& header(bool first) const noexcept { return first ? first_ : next_; }
  std::size_t longest_header() const noexcept { return std::max(first_.size(), next_.size()); }

  /// Writes a member's whole length into its header (already copied to out), and recomputes the
  /// header CRC where the first header has one.
  void seal(element* out, bool first, std::size_t member_size, check_function crc32) const noexcept;

 private:
  std::vector<element> first_, next_;
  bool bgzf_;
  bool header_crc_;
};

/// How many of a member's first bytes stated_member_size needs to decide.
inline constexpr std::size_t member_probe_size = member_size_at + 4;

/// The whole length a gzip member's header states in a leading BC or WF subfield, from the
/// member's first member_probe_size bytes; 0 when the header states none (or is no gzip header).
/// A statement only: the member is not read, and the length may be wrong.
std::uint64_t stated_member_size(const element* head) noexcept;

/// Writes in[0 .. size) as stored deflate blocks, the last one final, and returns the length:
/// size plus 5 bytes per 65,535 (at least one block). For data an engine cannot shrink into a
/// BGZF member.
std::size_t write_stored(const element* in, std::size_t size, element* out) noexcept;

/// The length write_stored gives for size bytes.
constexpr std::size_t stored_size(std::size_t size) noexcept {
  return size + 5 * (size == 0 ? 1 : (size + 65534) / 65535);
}

}  // namespace wrenfold::coders::framing
