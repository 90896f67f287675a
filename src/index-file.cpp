// This library's own index file: versioned, little-endian, the windows compressed together in
// one zlib stream (each window is text much like the one before it, so one stream packs them
// tighter than one each), and a CRC-32 over the whole file at its end.
//
//   0   "WFIDX" and the version, 1
//   6   framing (0 raw deflate, 1 zlib, 2 gzip), window bits, flags (1: a check value follows)
//   9   compressed size, uncompressed size (8 bytes each), check value (4)
//   29  point count (8), then per point: input position (8), output position (8),
//       unread bits | 8 for a member start (1), window length (4), where a member start's
//       deflate data starts (8)
//   ..  length of the packed windows (8), the packed windows (a zlib stream of every window in
//       point order)
//   ..  CRC-32 of every byte before (4)
#include <array>
#include <cstring>
#include <string>
#include <wrenfold/coders-zlib-oneshot.hpp>
#include <wrenfold/gzip-index.hpp>

#include "index-data.hpp"
#include "index-io.hpp"

namespace wrenfold::coders {

namespace {

constexpr std::array<element, 5> magic{'W', 'F', 'I', 'D', 'X'};
constexpr unsigned version = 1;
constexpr unsigned has_fingerprint_flag = 1;
constexpr unsigned member_flag = 8;
constexpr const char* format_name = "index file";

}  // namespace

void gzip_index::save(std::ostream& out) const {
  const index_data& data = *data_;
  index_writer writer(out);
  writer.bytes(magic.data(), magic.size());
  writer.u8(version);
  writer.u8(static_cast<unsigned>(data.framing));
  writer.u8(static_cast<unsigned>(data.window_bits));
  writer.u8(data.has_fingerprint ? has_fingerprint_flag : 0);
  writer.le64(data.compressed_size);
  writer.le64(data.uncompressed_size);
  writer.le32(data.fingerprint);
  writer.le64(data.points.size());
  for (const access_point& point : data.points) {
    writer.le64(point.in);
    writer.le64(point.out);
    writer.u8(point.bits | (point.member ? member_flag : 0));
    writer.le32(static_cast<std::uint32_t>(point.window_size));
    writer.le64(point.body);
  }
  const std::vector<element> packed = zlib::compress(data.windows, {.level = 9});
  writer.le64(packed.size());
  writer.bytes(packed.data(), packed.size());
  writer.le32(writer.crc());
  writer.finish("gzip_index::save");
}

gzip_index gzip_index::load(std::istream& in) {
  index_reader reader(in, format_name);
  std::array<element, magic.size()> head{};
  reader.bytes(head.data(), head.size());
  if (head != magic) reader.fail("not an index of this library (no WFIDX at its start)");
  if (const unsigned found = reader.u8(); found != version) {
    reader.fail("version " + std::to_string(found) + ", this library reads version 1");
  }
  auto data = std::make_shared<index_data>();
  const unsigned framing = reader.u8();
  if (framing > 2) reader.fail("unknown framing " + std::to_string(framing));
  data->framing = static_cast<framing::framing_type>(framing);
  data->window_bits = static_cast<int>(reader.u8());
  data->has_fingerprint = (reader.u8() & has_fingerprint_flag) != 0;
  data->compressed_size = reader.le64();
  data->uncompressed_size = reader.le64();
  data->fingerprint = reader.le32();
  const std::uint64_t count = reader.le64();
  std::uint64_t window_total = 0;
  // Points are read one by one: a count that lies runs into the end of the file, not into a
  // large allocation.
  for (std::uint64_t i = 0; i != count; ++i) {
    access_point point;
    point.in = reader.le64();
    point.out = reader.le64();
    const unsigned kind = reader.u8();
    point.bits = kind & 7;
    point.member = (kind & member_flag) != 0;
    point.window_size = reader.le32();
    point.body = reader.le64();
    if (kind > (member_flag | 7) || point.window_size > (std::size_t{1} << 15)) {
      reader.fail("an access point is malformed");
    }
    point.window = static_cast<std::size_t>(window_total);
    window_total += point.window_size;
    data->points.push_back(point);
  }
  std::vector<element> packed;
  reader.append(packed, reader.le64());
  const std::uint32_t expected = reader.crc();
  if (reader.le32() != expected) reader.fail("its check value does not match: it is damaged");
  if (!reader.at_end()) reader.fail("bytes follow its end");
  // The windows decode to no more than the points say, whatever the packed stream claims.
  try {
    data->windows = zlib::decompress(
        packed, {.max_output = static_cast<std::size_t>(std::max<std::uint64_t>(window_total, 1))});
  } catch (const zlib::zlib_error& error) {
    // Memory that ran out is not damage: the caller sees it as it is.
    if (error.code() == zlib::return_code_enum::MEM_ERROR) throw;
    reader.fail("its windows are damaged");
  } catch (const output_limit_error&) {
    reader.fail("its windows are longer than its points say");
  }
  if (data->windows.size() != window_total)
    reader.fail("its windows are shorter than its points say");
  check_index(*data, reader);
  return gzip_index(std::move(data));
}

}  // namespace wrenfold::coders
