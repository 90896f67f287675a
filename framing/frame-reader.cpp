// The framing reader's stages. Fixed-size parts are collected byte by byte and judged as soon as
// the bytes zlib judges are in; the variable parts (extra field, name, comment) are taken in bulk.
#include "frame-reader.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "byte-order.hpp"
#include "errors.hpp"

namespace wrenfold::coders::framing {

namespace {

using stage_type = frame_reader::stage_type;

// Which flag announces each optional part of a gzip header, in header order.
struct optional_part {
  element flag;
  stage_type stage;
};
constexpr std::array<optional_part, 4> optional_parts{{{gzip_fextra, stage_type::gzip_xlen},
                                                       {gzip_fname, stage_type::gzip_name},
                                                       {gzip_fcomment, stage_type::gzip_comment},
                                                       {gzip_fhcrc, stage_type::gzip_hcrc}}};

// Where each header mode starts: AUTO detects, NONE has no header.
constexpr std::array<stage_type, 4> first_stage{stage_type::body, stage_type::detect,
                                                stage_type::zlib_head, stage_type::gzip_fixed};
constexpr std::array<framing_type, 4> first_framing{framing_type::raw, framing_type::zlib,
                                                    framing_type::zlib, framing_type::gzip};

[[noreturn]] void fail_data(const char* text) { raise(return_code_enum::DATA_ERROR, text); }

std::uint32_t extend_crc(std::uint32_t crc, const element* data, std::size_t size) {
  return static_cast<std::uint32_t>(::crc32(crc, data, static_cast<uInt>(size)));
}

}  // namespace

void frame_reader::start(header_type mode, int bits, zlib::gzip_header* keep) noexcept {
  const auto index = static_cast<std::size_t>(mode);
  stage_ = first_stage[index];
  framing_ = first_framing[index];
  window_bits = bits;
  fields = keep;
  staged_count = 0;
  header_crc = 0;
}

void frame_reader::start_gzip_member() noexcept {
  stage_ = stage_type::gzip_fixed;
  framing_ = framing_type::gzip;
  staged[0] = gzip_magic[0];
  staged[1] = gzip_magic[1];
  staged_count = 2;
}

void frame_reader::start_body(framing_type framing) noexcept {
  stage_ = stage_type::body;
  framing_ = framing;
  fields = nullptr;
  staged_count = 0;
}

// Collects bytes of a fixed-size part into staged until it holds want of them, one at a time so
// that each byte can be judged as it comes.
bool frame_reader::stage_bytes(const element* in, std::size_t size, std::size_t& used,
                               std::uint32_t want) {
  if (used == size || staged_count == want) return staged_count == want;
  staged[staged_count++] = in[used++];
  return staged_count == want;
}

std::size_t frame_reader::read_header(const element* in, std::size_t size) {
  std::size_t used = 0;
  while (in_header() && used != size) {
    switch (stage_) {
      case stage_type::detect:
        if (!stage_bytes(in, size, used, 2)) break;
        if (staged[0] == gzip_magic[0] && staged[1] == gzip_magic[1]) {
          framing_ = framing_type::gzip;
          stage_ = stage_type::gzip_fixed;
        } else {
          framing_ = framing_type::zlib;
          check_zlib_head();
        }
        break;
      case stage_type::zlib_head:
        if (stage_bytes(in, size, used, 2)) check_zlib_head();
        break;
      case stage_type::zlib_dictid:
        // zlib reads the dictionary's identifier before it asks for the dictionary; there is
        // none to offer.
        if (stage_bytes(in, size, used, 4)) {
          raise(return_code_enum::NEED_DICT, "the zlib stream needs a preset dictionary");
        }
        break;
      case stage_type::gzip_fixed:
        stage_bytes(in, size, used, gzip_fixed_size);
        check_gzip_fixed();
        break;
      case stage_type::gzip_xlen:
        if (!stage_bytes(in, size, used, 2)) break;
        header_crc = extend_crc(header_crc, staged.data(), 2);
        extra_left = load_le16(staged.data());
        stage_ = stage_type::gzip_extra;
        if (extra_left == 0) next_gzip_part();
        break;
      case stage_type::gzip_extra: {
        const std::size_t n = std::min<std::size_t>(extra_left, size - used);
        if (fields != nullptr) fields->extra.insert(fields->extra.end(), in + used, in + used + n);
        header_crc = extend_crc(header_crc, in + used, n);
        extra_left -= static_cast<std::uint32_t>(n);
        used += n;
        if (extra_left == 0) next_gzip_part();
        break;
      }
      case stage_type::gzip_name:
      case stage_type::gzip_comment:
        used += take_text(in + used, size - used, stage_ == stage_type::gzip_name);
        break;
      case stage_type::gzip_hcrc:
        if (!stage_bytes(in, size, used, 2)) break;
        if (load_le16(staged.data()) != (header_crc & 0xFFFF)) fail_data("header crc mismatch");
        if (fields != nullptr) fields->header_crc = true;
        stage_ = stage_type::body;
        break;
      case stage_type::body:
      case stage_type::trailer:
      case stage_type::done:
        break;
    }
  }
  return used;
}

// A zero-terminated name or comment: everything up to the zero, which ends the part.
std::size_t frame_reader::take_text(const element* in, std::size_t size, bool name) {
  const auto* zero = static_cast<const element*>(std::memchr(in, 0, size));
  const std::size_t taken = zero == nullptr ? size : static_cast<std::size_t>(zero - in) + 1;
  if (fields != nullptr) {
    std::string& text = name ? fields->name : fields->comment;
    const std::size_t chars = zero == nullptr ? taken : taken - 1;
    const std::size_t kept = std::min(chars, zlib::gzip_field_limit - text.size());
    text.append(reinterpret_cast<const char*>(in), kept);  // NOLINT: bytes as chars
  }
  header_crc = extend_crc(header_crc, in, taken);
  if (zero != nullptr) next_gzip_part();
  return taken;
}

// ID1 ID2 CM FLG MTIME(4) XFL OS: the magic once both bytes are in, the method and the flags
// together at the fourth, as zlib judges them, so that a header cut short after a bad byte is
// judged alike by every reader.
void frame_reader::check_gzip_fixed() {
  if (staged_count == 2 && (staged[0] != gzip_magic[0] || staged[1] != gzip_magic[1])) {
    fail_data("incorrect header check");
  }
  if (staged_count == 4) {
    if (staged[2] != deflate_method) fail_data("unknown compression method");
    if ((staged[3] & gzip_freserved) != 0) fail_data("unknown header flags set");
  }
  if (staged_count != gzip_fixed_size) return;
  flags = staged[3];
  if (fields != nullptr) {
    // Cleared, not replaced, so that their room serves the next member too.
    fields->name.clear();
    fields->comment.clear();
    fields->extra.clear();
    fields->mtime = load_le32(staged.data() + 4);
    fields->os = staged[9];
    fields->text = (flags & gzip_ftext) != 0;
    fields->header_crc = false;  // until it is read and matches
  }
  header_crc = extend_crc(0, staged.data(), gzip_fixed_size);
  next_gzip_part();
}

// The checks and texts are zlib's own.
void frame_reader::check_zlib_head() {
  const unsigned cmf = staged[0], flg = staged[1];
  if ((cmf << 8 | flg) % 31 != 0) fail_data("incorrect header check");
  if ((cmf & 0x0F) != deflate_method) fail_data("unknown compression method");
  if (static_cast<int>(cmf >> 4) + 8 > window_bits) fail_data("invalid window size");
  staged_count = 0;
  stage_ = (flg & zlib_fdict) != 0 ? stage_type::zlib_dictid : stage_type::body;
}

// Moves to the next part of the gzip header that the flags announce, or to the body.
void frame_reader::next_gzip_part() {
  staged_count = 0;
  for (const auto& part : optional_parts) {
    if (part.stage > stage_ && (flags & part.flag) != 0) {
      stage_ = part.stage;
      return;
    }
  }
  stage_ = stage_type::body;
}

void frame_reader::begin_trailer(std::uint32_t data_check, std::uint64_t data_length) noexcept {
  check = data_check;
  length = static_cast<std::uint32_t>(data_length);
  staged_count = 0;
  judge_trailer = true;
  stage_ = framing_ == framing_type::raw ? stage_type::done : stage_type::trailer;
}

void frame_reader::begin_unchecked_trailer() noexcept {
  begin_trailer(0, 0);
  judge_trailer = false;
}

// gzip: CRC-32 then ISIZE, little-endian, the CRC judged as soon as its four bytes are in;
// zlib: Adler-32, big-endian.
std::size_t frame_reader::read_trailer(const element* in, std::size_t size) {
  const bool gzip = framing_ == framing_type::gzip;
  const std::uint32_t want = gzip ? gzip_trailer_size : 4;
  std::size_t used = 0;
  while (stage_ == stage_type::trailer && used != size) {
    stage_bytes(in, size, used, want);
    if (staged_count == 4 && judge_trailer) judge_check(stored_check(), check);
    if (staged_count != want) continue;
    if (gzip && judge_trailer) judge_length(stored_length(), length);
    staged_count = 0;
    stage_ = stage_type::done;
  }
  return used;
}

// The staged bytes stay after the trailer is done, until the next stream starts.
std::uint32_t frame_reader::stored_check() const noexcept {
  return framing_ == framing_type::gzip ? load_le32(staged.data()) : load_be32(staged.data());
}

std::uint32_t frame_reader::stored_length() const noexcept { return load_le32(staged.data() + 4); }

void frame_reader::judge_check(std::uint32_t stated, std::uint32_t check) {
  if (stated != check) fail_data("incorrect data check");
}

void frame_reader::judge_length(std::uint32_t stated, std::uint64_t length) {
  if (stated != static_cast<std::uint32_t>(length)) fail_data("incorrect length check");
}

}  // namespace wrenfold::coders::framing
