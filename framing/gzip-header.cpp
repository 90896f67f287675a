// The gzip header writer: every optional field in RFC 1952's order.
#include "gzip-header.hpp"

#include <zlib.h>

#include <cstring>
#include <string>

#include "byte-order.hpp"
#include "format.hpp"

namespace wrenfold::coders::framing {

namespace {

// XLEN is a 16-bit field, so 65,535 is the most extra bytes a header can state.
constexpr std::size_t max_extra = 0xFFFF;

// A zero inside the text would end the field early for any reader, and the rest would be read as
// the next header part.
void check_text(const std::string& text, const char* field) {
  if (text.find('\0') != std::string::npos) {
    throw constraint_error(std::string("gzip_header: the ") + field +
                           " holds a zero byte, which would end it early");
  }
}

// The terminating zero that a reader looks for to end the name or comment.
void append_text(std::vector<element>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

}  // namespace

// Runs before any byte is built, so a refused field throws with nothing written.
void check_gzip_fields(const zlib::gzip_header& fields) {
  check_text(fields.name, "name");
  check_text(fields.comment, "comment");
  if (fields.extra.size() > max_extra) {
    throw constraint_error("gzip_header: the extra field holds " +
                           std::to_string(fields.extra.size()) +
                           " bytes, more than the 65,535 its length can say");
  }
}

// Compares against a value-initialised gzip_header, so every field, mtime and os included, must
// match its default.
bool default_fields(const zlib::gzip_header& fields) { return fields == zlib::gzip_header{}; }

std::vector<element> gzip_header_bytes(const zlib::gzip_header& fields) {
  check_gzip_fields(fields);
  // Presence is judged by emptiness, so an empty name or comment is left out entirely, with no
  // flag and no lone zero.
  const bool extra = !fields.extra.empty(), name = !fields.name.empty(),
             comment = !fields.comment.empty();
  std::vector<element> out(gzip_fixed_size);
  out[0] = gzip_magic[0];
  out[1] = gzip_magic[1];
  out[2] = deflate_method;
  out[3] = static_cast<element>((fields.text ? gzip_ftext : 0) |
                                (fields.header_crc ? gzip_fhcrc : 0) | (extra ? gzip_fextra : 0) |
                                (name ? gzip_fname : 0) | (comment ? gzip_fcomment : 0));
  put_le32(out.data() + 4, fields.mtime);
  out[8] = 0;
  out[9] = fields.os;
  // XLEN little-endian, low byte first: 300 extra bytes give 0x2C, 0x01.
  if (extra) {
    out.push_back(static_cast<element>(fields.extra.size()));
    out.push_back(static_cast<element>(fields.extra.size() >> 8));
    out.insert(out.end(), fields.extra.begin(), fields.extra.end());
  }
  if (name) append_text(out, fields.name);
  if (comment) append_text(out, fields.comment);
  // The CRC covers every byte before it, the fixed ten and all optional fields. Only its low 16
  // bits are kept, low byte first.
  if (fields.header_crc) {
    const auto crc = ::crc32(0, out.data(), static_cast<uInt>(out.size()));
    out.push_back(static_cast<element>(crc));
    out.push_back(static_cast<element>(crc >> 8));
  }
  return out;
}

}  // namespace wrenfold::coders::framing
