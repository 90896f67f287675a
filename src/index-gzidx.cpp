// indexed_gzip's index file (GZIDX, version 1), so that an index made here serves Python
// programs and one made there serves this library. Little-endian, no check value:
//
//   0   "GZIDX", version (1), flags (0)
//   7   compressed size of the whole file (8), uncompressed size (8, 0 while incomplete),
//       spacing (4), window size W (4), point count (4)
//   35  per point: compressed offset from the file's start (8), uncompressed offset (8),
//       unread bits of the byte before (1), 1 when a window follows for it (1)
//   ..  W bytes for each point with a window, in point order: the output before the point,
//       zero-filled at the front when less precedes it
//
// indexed_gzip places a windowless point where each member's deflate data starts (past its
// header), its first at the end of the file's first header, and ends a complete index with a
// point at the file's end. A member start here is a point at its first byte, which GZIDX cannot
// express, so it is written at its deflate data; read back, such a point resumes that deflate
// data with an empty window, all that a stream's start needs.
#include <algorithm>
#include <array>
#include <string>
#include <wrenfold/gzip-index.hpp>

#include "index-data.hpp"
#include "index-io.hpp"

namespace wrenfold::coders {

namespace {

constexpr std::array<element, 5> magic{'G', 'Z', 'I', 'D', 'X'};
constexpr unsigned version = 1;
constexpr const char* format_name = "GZIDX file";
/// The window indexed_gzip writes and the largest a deflate stream refers to.
constexpr std::size_t window_size = std::size_t{1} << 15;
/// indexed_gzip refuses an index whose spacing is under its window; the points here are already
/// placed, so the field only has to be one it takes: this library's default spacing.
constexpr std::uint32_t spacing = std::uint32_t{1} << 20;

void write_point(index_writer& writer, std::uint64_t in, std::uint64_t out, unsigned bits,
                 bool with_window) {
  writer.le64(in);
  writer.le64(out);
  writer.u8(bits);
  writer.u8(with_window ? 1 : 0);
}

}  // namespace

void gzip_index::export_gzidx(std::ostream& out) const {
  const index_data& data = *data_;
  if (data.framing != framing::framing_type::gzip) {
    throw constraint_error("export_gzidx: indexed_gzip reads gzip files only, not a " +
                           std::string(data.framing == framing::framing_type::zlib
                                           ? "zlib stream"
                                           : "raw deflate stream"));
  }
  // The point at the file's end tells indexed_gzip the index is complete: without it, a seek
  // from the end fails unless it may decode the file again. Nothing is decoded from there, so it
  // needs no window.
  const bool end_point = !data.points.empty() && data.points.back().in != data.compressed_size;
  const std::size_t count = data.points.size() + (end_point ? 1 : 0);
  if (count > 0xFFFFFFFF) {
    throw constraint_error("export_gzidx: " + std::to_string(count) +
                           " access points, more than GZIDX counts");
  }
  index_writer writer(out);
  writer.bytes(magic.data(), magic.size());
  writer.u8(version);
  writer.u8(0);
  writer.le64(data.compressed_size);
  writer.le64(data.uncompressed_size);
  writer.le32(spacing);
  writer.le32(static_cast<std::uint32_t>(window_size));
  writer.le32(static_cast<std::uint32_t>(count));
  for (const access_point& point : data.points) {
    if (point.member) {
      write_point(writer, point.body, point.out, 0, false);
    } else {
      write_point(writer, point.in, point.out, point.bits, point.window_size != 0);
    }
  }
  if (end_point) write_point(writer, data.compressed_size, data.uncompressed_size, 0, false);
  const std::vector<element> zeros(window_size);
  for (const access_point& point : data.points) {
    if (point.member || point.window_size == 0) continue;
    writer.bytes(zeros.data(), window_size - point.window_size);
    writer.bytes(data.window_of(point), point.window_size);
  }
  writer.finish("gzip_index::export_gzidx");
}

gzip_index gzip_index::import_gzidx(std::istream& in) {
  index_reader reader(in, format_name);
  std::array<element, magic.size()> head{};
  reader.bytes(head.data(), head.size());
  if (head != magic) reader.fail("not an indexed_gzip index (no GZIDX at its start)");
  if (const unsigned found = reader.u8(); found != version) {
    reader.fail("version " + std::to_string(found) + ", this library reads version 1");
  }
  reader.u8();  // flags: none is defined, and indexed_gzip ignores them too
  auto data = std::make_shared<index_data>();
  auto& points = data->points;
  data->framing = framing::framing_type::gzip;
  data->window_bits = 15;
  data->compressed_size = reader.le64();
  data->uncompressed_size = reader.le64();
  reader.le32();  // spacing: the points are given
  const std::uint32_t stored_window = reader.le32();
  const std::uint32_t count = reader.le32();
  // Points are read one by one: a count that lies runs into the end of the file, not into a
  // large allocation. with_window[i] tells whether point i has a window in the file.
  std::vector<bool> with_window;
  for (std::uint32_t i = 0; i != count; ++i) {
    access_point point;
    point.in = reader.le64();
    point.out = reader.le64();
    point.bits = reader.u8();
    const unsigned flag = reader.u8();
    if (point.bits > 7 || flag > 1) reader.fail("an access point is malformed");
    if (i == 0) {
      // Where the first header ends: the file's start is the point, and decoding from there
      // reaches it.
      if (point.out != 0) reader.fail("the first access point is not at the start of the data");
      point.body = point.in;
      point.in = 0;
      point.member = true;
      point.bits = 0;
    }
    points.push_back(point);
    with_window.push_back(flag != 0);
  }
  if (data->uncompressed_size == 0 &&
      std::any_of(points.begin(), points.end(),
                  [](const access_point& point) { return point.out != 0; })) {
    reader.fail("it does not cover the whole file (an uncompressed size of 0, points past 0)");
  }
  // A point at the file's end is where decoding stops: nothing starts there, so it is dropped,
  // window and all.
  const bool end_point = points.size() > 1 && points.back().in == data->compressed_size;
  if (end_point && points.back().out != data->uncompressed_size) {
    reader.fail("its last access point and its uncompressed size disagree");
  }
  if (!end_point && data->uncompressed_size == 0 && data->compressed_size != 0) {
    // indexed_gzip writes 0 there, and no point at the end, until it has read the whole file.
    reader.fail("it does not cover the whole file (exported before the file was read to its end)");
  }
  const std::size_t kept = std::min<std::size_t>(stored_window, window_size);
  for (std::size_t i = 0; i != points.size(); ++i) {
    if (!with_window[i]) continue;
    access_point& point = points[i];
    // The bytes before the data's start are padding, and a window longer than deflate reaches
    // back holds nothing a stream needs.
    const bool useless = point.member || (end_point && i + 1 == points.size());
    const std::size_t size =
        useless ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(kept, point.out));
    reader.skip(stored_window - size);
    point.window = data->windows.size();
    point.window_size = size;
    reader.append(data->windows, size);
  }
  if (!reader.at_end()) reader.fail("bytes follow its end");
  if (end_point) points.pop_back();
  check_index(*data, reader);
  return gzip_index(std::move(data));
}

}  // namespace wrenfold::coders
