// The one reader of gzip and zlib framing: a stream's header before its deflate data and its
// trailer after, judged at the bytes where zlib judges them and with zlib's texts, so that every
// engine and layer gives a stream the same verdict. Private to the libraries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <wrenfold/coders-zlib-options.hpp>

#include "format.hpp"

namespace wrenfold::coders::framing {

/// How to drive it: start(), then read_header() with the stream's bytes until it stops at the
/// body; the engine decodes the deflate data and hands its check value and length to
/// begin_trailer(); then read_trailer() until done(). Each read takes what it can of the bytes
/// given and returns how many it took. Bad framing is a zlib_error: DATA_ERROR with zlib's text,
/// NEED_DICT for a zlib stream that needs a preset dictionary.
class frame_reader {
 public:
  enum class stage_type : std::uint8_t {
    detect,        ///< AUTO: the first two bytes tell gzip from zlib
    zlib_head,     ///< a zlib header's two bytes
    zlib_dictid,   ///< the four bytes of a preset dictionary's identifier
    gzip_fixed,    ///< the ten fixed bytes of a gzip header
    gzip_xlen,     ///< the length of the extra field
    gzip_extra,    ///< the extra field
    gzip_name,     ///< the zero-terminated name
    gzip_comment,  ///< the zero-terminated comment
    gzip_hcrc,     ///< the header's CRC-16
    body,          ///< the deflate data: the engine's part
    trailer,       ///< the check value (and length)
    done,
  };

  /// A stream in header mode `mode` (NONE starts at the body). A zlib header that asks for a
  /// window larger than 2^window_bits is refused. With `fields`, a gzip header's fields are kept
  /// there (a name or comment to its first gzip_field_limit bytes); without, they are skipped.
  void start(header_type mode, int window_bits, zlib::gzip_header* fields = nullptr) noexcept;
  /// A gzip member whose two magic bytes the caller has read already.
  void start_gzip_member() noexcept;
  /// A stream in `framing` entered in its deflate data, past a header read elsewhere.
  void start_body(framing_type framing) noexcept;

  std::size_t read_header(const element* in, std::size_t size);
  /// After the body: the check value of the data decoded (CRC-32 or Adler-32) and its length.
  void begin_trailer(std::uint32_t check, std::uint64_t length) noexcept;
  /// After a body entered mid-way, whose check value and length are unknown: the trailer is
  /// read but not judged.
  void begin_unchecked_trailer() noexcept;
  std::size_t read_trailer(const element* in, std::size_t size);
  /// In a trailer read but not judged: whether its check value's four bytes are in, then the
  /// value, and once done() the length it states (gzip only).
  bool check_in() const noexcept {
    return stage_ == stage_type::done || (stage_ == stage_type::trailer && staged_count >= 4);
  }
  std::uint32_t stored_check() const noexcept;
  std::uint32_t stored_length() const noexcept;

  /// The trailer's verdicts, with zlib's texts: a stated check value that differs from the data's,
  /// then a stated length that differs from the data's length modulo 2^32 (gzip).
  static void judge_check(std::uint32_t stated, std::uint32_t check);
  static void judge_length(std::uint32_t stated, std::uint64_t length);

  stage_type stage() const noexcept { return stage_; }
  bool in_header() const noexcept { return stage_ < stage_type::body; }
  bool done() const noexcept { return stage_ == stage_type::done; }
  /// The framing found: raw for NONE, otherwise zlib or gzip once the first two bytes are in.
  framing_type framing() const noexcept { return framing_; }

 private:
  bool stage_bytes(const element* in, std::size_t size, std::size_t& used, std::uint32_t want);
  void check_gzip_fixed();
  void check_zlib_head();
  void next_gzip_part();
  std::size_t take_text(const element* in, std::size_t size, bool name);

  stage_type stage_ = stage_type::done;
  framing_type framing_ = framing_type::raw;
  int window_bits = zlib::default_window_bits;
  zlib::gzip_header* fields = nullptr;
  element flags = 0;               ///< the gzip header's FLG byte
  std::uint32_t header_crc = 0;    ///< CRC-32 of the gzip header's bytes so far (for FHCRC)
  std::uint32_t extra_left = 0;    ///< bytes of the extra field still to read
  std::uint32_t check = 0;         ///< the trailer's expected check value
  std::uint32_t length = 0;        ///< and the data's length modulo 2^32
  std::uint32_t staged_count = 0;  ///< bytes of a fixed-size part collected in staged
  bool judge_trailer = true;       ///< the trailer's check and length are known
  std::array<element, gzip_fixed_size> staged{};
};

}  // namespace wrenfold::coders::framing
