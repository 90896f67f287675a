// Index files byte by byte (see index-io.hpp).
#include "index-io.hpp"

#include <algorithm>
#include <array>
#include <ios>
#include <wrenfold/coders-engine.hpp>

#include "byte-order.hpp"
#include "errors.hpp"

namespace wrenfold::coders {

namespace {

// The running CRC-32 that each reader and writer keeps from 0 is computed by the zlib engine,
// continuing from the value passed in.
std::uint32_t crc_over(std::uint32_t crc, const element* data, std::size_t size) {
  return zlib::engine().crc32(crc, data, size);
}

// Upper bound on how far append grows its vector ahead of the bytes read. A size field claiming
// gigabytes on a short stream costs at most 64 KiB beyond what really arrives.
constexpr std::size_t append_piece = std::size_t{64} * 1024;

}  // namespace

void index_writer::bytes(const element* data, std::size_t size) {
  // The CRC takes in every byte passed through here, header fields included, whether or not the
  // stream later accepts them.
  crc_ = crc_over(crc_, data, size);
  out_->write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void index_writer::u8(unsigned value) {
  const auto byte = static_cast<element>(value);
  bytes(&byte, 1);
}

void index_writer::le32(std::uint32_t value) {
  std::array<element, 4> field{};
  framing::put_le32(field.data(), value);
  bytes(field.data(), field.size());
}

void index_writer::le64(std::uint64_t value) {
  // Low half first, then high: little-endian 64 bits as two little-endian 32-bit fields.
  le32(static_cast<std::uint32_t>(value));
  le32(static_cast<std::uint32_t>(value >> 32));
}

void index_writer::finish(const char* what) const {
  // Flush first so that a failure writing buffered bytes shows in good() before it is checked.
  out_->flush();
  if (!out_->good()) {
    throw std::ios_base::failure(std::string(what) + ": the stream did not take every byte");
  }
}

void index_reader::bytes(element* data, std::size_t size) {
  in_->read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(size));
  // A bad stream is checked before the short count, so a failing stream raises
  // std::ios_base::failure rather than reading as a file that ends early.
  require_sound();
  if (static_cast<std::size_t>(in_->gcount()) != size) fail("it ends early");
  crc_ = crc_over(crc_, data, size);
}

void index_reader::append(std::vector<element>& into, std::uint64_t size) {
  while (size != 0) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(size, append_piece));
    const std::size_t at = into.size();
    into.resize(at + piece);
    bytes(into.data() + at, piece);
    size -= piece;
  }
}

void index_reader::skip(std::uint64_t size) {
  std::array<element, 4096> scratch{};
  while (size != 0) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(size, scratch.size()));
    bytes(scratch.data(), piece);
    size -= piece;
  }
}

unsigned index_reader::u8() {
  element byte = 0;
  bytes(&byte, 1);
  return byte;
}

std::uint32_t index_reader::le32() {
  std::array<element, 4> field{};
  bytes(field.data(), field.size());
  return framing::load_le32(field.data());
}

std::uint64_t index_reader::le64() {
  // The low half goes into its own variable so that it is read first; the order of the two le32()
  // calls within one expression would be unspecified.
  const std::uint64_t low = le32();
  return low | (std::uint64_t{le32()} << 32);
}

bool index_reader::at_end() {
  // peek reports eof without consuming a byte, so a trailing byte makes at_end false.
  const bool end =
      std::istream::traits_type::eq_int_type(in_->peek(), std::istream::traits_type::eof());
  require_sound();
  return end;
}

// A stream that fails (badbit: its buffer threw, with the stream's exceptions off) is no end of
// the file: what it holds is unknown.
void index_reader::require_sound() const {
  if (in_->bad()) {
    throw std::ios_base::failure(std::string(format_) + ": the stream failed while it was read");
  }
}

void index_reader::fail(const std::string& what) const {
  framing::raise(zlib::return_code_enum::DATA_ERROR, std::string(format_) + ": " + what);
}

void check_index(const index_data& data, const index_reader& reader) {
  // 8..15 window bits cover deflate's windows, from 256 bytes to 32 KiB.
  if (data.window_bits < 8 || data.window_bits > 15) reader.fail("window size out of range");
  if (data.points.empty()) {
    // Only an empty file may have no access points.
    if (data.compressed_size != 0 || data.uncompressed_size != 0) reader.fail("no access points");
    return;
  }
  const access_point& first = data.points.front();
  if (first.in != 0 || first.out != 0 || !first.member) {
    reader.fail("the first access point is not at the start");
  }
  const std::size_t window = std::size_t{1} << data.window_bits;
  const access_point* before = nullptr;
  for (const access_point& point : data.points) {
    if (point.bits > 7 ||
        (point.member && (point.bits != 0 || point.window_size != 0 || point.body < point.in ||
                          point.body > data.compressed_size)) ||
        point.window_size > window || point.window > data.windows.size() ||
        point.window_size > data.windows.size() - point.window) {
      reader.fail("an access point is malformed");
    }
    if (point.in > data.compressed_size || point.out > data.uncompressed_size ||
        (before != nullptr && (point.in <= before->in || point.out < before->out)) ||
        (!point.member && point.in == 0) ||
        (point.member && point.in != 0 && data.framing != framing::framing_type::gzip)) {
      reader.fail("access points out of order or past the end of the data");
    }
    before = &point;
  }
}

}  // namespace wrenfold::coders
