// The member compressor's headers, built once per stream and sealed per member with its length.
#include "member-frame.hpp"

#include <algorithm>
#include <cstring>

#include "byte-order.hpp"
#include "errors.hpp"
#include "format.hpp"
#include "gzip-header.hpp"

namespace wrenfold::coders::framing {

namespace {

// The same 16-bit XLEN bound; the length subfield's room comes out of it.
constexpr std::size_t max_extra = 0xFFFF;

// A header whose extra field starts with the length subfield (length zero), then extra.
std::vector<element> header_with_subfield(zlib::gzip_header fields, bool bgzf) {
  // The subfield takes 4 bytes (SI1, SI2 and a 2-byte SLEN) plus its data: 2 bytes for BC and 4
  // for WF. That leaves 65,529 or 65,527 bytes for the caller's extra.
  const auto& id = bgzf ? bgzf_subfield : wrenfold_subfield;
  const std::size_t field_size = bgzf ? 2 : 4;
  if (fields.extra.size() > max_extra - 4 - field_size) {
    throw constraint_error("member_options: the gzip extra field holds " +
                           std::to_string(fields.extra.size()) + " bytes, more than the " +
                           std::to_string(max_extra - 4 - field_size) +
                           " left beside the member's length subfield");
  }
  // SLEN is field_size in little-endian. resize zero-fills the length data, which seal() writes
  // later.
  std::vector<element> extra{id[0], id[1], static_cast<element>(field_size), 0};
  extra.resize(4 + field_size);
  extra.insert(extra.end(), fields.extra.begin(), fields.extra.end());
  // Putting the subfield first keeps the length at offset 16 (ten fixed bytes, XLEN, then the
  // subfield's four) whatever name or comment follows.
  fields.extra = std::move(extra);
  return gzip_header_bytes(fields);
}

}  // namespace

member_frame::member_frame(const zlib::gzip_header& fields, bool bgzf)
    : bgzf_(bgzf), header_crc_(fields.header_crc) {
  if (bgzf && !default_fields(fields)) {
    throw constraint_error(
        "member_options: BGZF members carry no gzip header fields (name, comment, extra, time, "
        "OS, text or header CRC)");
  }
  first_ = header_with_subfield(fields, bgzf);
  // Later members get a header with only the OS byte set and no header CRC, so only the first
  // header ever ends in a CRC.
  next_ = header_with_subfield(zlib::gzip_header{.os = fields.os}, bgzf);
}

// BGZF's BSIZE is the length less one, so a 65,536-byte member stores 0xFFFF; WF stores the full
// length in 32 bits.
void member_frame::seal(element* out, bool first, std::size_t member_size,
                        check_function crc32) const noexcept {
  if (bgzf_) {
    put_le16(out + member_size_at, static_cast<std::uint32_t>(member_size - 1));
  } else {
    put_le32(out + member_size_at, static_cast<std::uint32_t>(member_size));
  }
  // The header CRC covers the length bytes just written, so it must be recomputed after them. It
  // sits in the first header's last two bytes and covers everything before it.
  if (first && header_crc_) {
    const std::size_t at = first_.size() - 2;
    put_le16(out + at, crc32(0, out, at));
  }
}

// Needs member_probe_size (20) bytes. It refuses anything lacking the gzip magic, the deflate
// method or FEXTRA, or having reserved flags set, before it reads XLEN at offset 10 and the
// subfield at 12.
std::uint64_t stated_member_size(const element* head) noexcept {
  const element flags = head[3];
  if (head[0] != gzip_magic[0] || head[1] != gzip_magic[1] || head[2] != deflate_method ||
      (flags & gzip_fextra) == 0 || (flags & gzip_freserved) != 0) {
    return 0;
  }
  const std::uint32_t extra_size = load_le16(head + 10);
  const element* subfield = head + 12;
  const std::uint32_t subfield_size = load_le16(subfield + 2);
  // The XLEN bound makes sure the subfield fits within the extra field the header declares. A BC
  // value of 0xFFFF gives 65,536.
  if (subfield[0] == bgzf_subfield[0] && subfield[1] == bgzf_subfield[1] && subfield_size == 2 &&
      extra_size >= 6) {
    return std::uint64_t{load_le16(head + member_size_at)} + 1;
  }
  if (subfield[0] == wrenfold_subfield[0] && subfield[1] == wrenfold_subfield[1] &&
      subfield_size == 4 && extra_size >= 8) {
    return load_le32(head + member_size_at);
  }
  return 0;
}

// Splits the input into blocks of at most 65,535 bytes, each with a 5-byte header. The do-while
// writes one empty final block for empty input. For 70,000 bytes, it writes 65,535 then 4,465, a
// total of 70,010.
std::size_t write_stored(const element* in, std::size_t size, element* out) noexcept {
  std::size_t written = 0;
  do {
    const std::size_t n = std::min<std::size_t>(size, 0xFFFF);
    size -= n;
    // Bit 0 is BFINAL and bits 1-2 are BTYPE; the other bits are zero, so the block's LEN starts
    // on the next byte.
    out[written] = size == 0 ? 1 : 0;  // BFINAL on the last, BTYPE 00 (stored)
    put_le16(out + written + 1, static_cast<std::uint32_t>(n));
    // NLEN is the one's complement of LEN, which a decoder checks against it.
    put_le16(out + written + 3, static_cast<std::uint32_t>(~n & 0xFFFF));
    std::memcpy(out + written + 5, in, n);
    in += n;
    written += 5 + n;
  } while (size != 0);
  return written;
}

}  // namespace wrenfold::coders::framing
