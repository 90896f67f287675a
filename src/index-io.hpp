// Index files byte by byte: little-endian fields written to and read from a stream, a running
// CRC-32 over them for the formats that keep one, and the check that what a file described is a
// sound index. Reading refuses a file that ends early or a stream that fails, and allocates only as
// bytes arrive. Private to the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>
#include <wrenfold/coders.hpp>

#include "index-data.hpp"

namespace wrenfold::coders {

class index_writer {
 public:
  explicit index_writer(std::ostream& out) noexcept : out_(&out) {}

  void bytes(const element* data, std::size_t size);
  void u8(unsigned value);
  void le32(std::uint32_t value);
  void le64(std::uint64_t value);
  std::uint32_t crc() const noexcept { return crc_; }
  /// Raises std::ios_base::failure naming `what` unless every byte went out.
  void finish(const char* what) const;

 private:
  std::ostream* out_;
  std::uint32_t crc_ = 0;
};

class index_reader {
 public:
  /// format names the kind of file in every message ("index file", "GZIDX file").
  index_reader(std::istream& in, const char* format) noexcept : in_(&in), format_(format) {}

  void bytes(element* data, std::size_t size);
  /// size bytes appended to into, read in pieces so that a length field that lies costs no
  /// more memory than the bytes really there.
  void append(std::vector<element>& into, std::uint64_t size);
  /// size bytes read and dropped, through a small buffer whatever size says.
  void skip(std::uint64_t size);
  unsigned u8();
  std::uint32_t le32();
  std::uint64_t le64();
  std::uint32_t crc() const noexcept { return crc_; }
  /// Whether the stream has ended, as it should after the last field.
  bool at_end();
  /// DATA_ERROR "<format>: <what>".
  [[noreturn]] void fail(const std::string& what) const;

 private:
  /// Raises std::ios_base::failure naming the format if the stream has failed.
  void require_sound() const;

  std::istream* in_;
  const char* format_;
  std::uint32_t crc_ = 0;
};

/// Refuses, as reader.fail, index data that no file could have: points out of order or past
/// the sizes, a window larger than the window size or on a member's start, a first point that
/// is not at 0, 0, a window size outside 8..15.
void check_index(const index_data& data, const index_reader& reader);

}  // namespace wrenfold::coders
