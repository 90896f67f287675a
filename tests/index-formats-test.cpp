// Index files of other programs: indexed_gzip's GZIDX and bgzip's .gzi. An exported index
// imports back and reads as the plain data; GZIDX is laid out as indexed_gzip lays it out; a .gzi
// lists the member starts bgzip lists; damaged files, and files a .gzi does not fit, are refused
// with a DATA_ERROR that says what is wrong. The peers themselves are in index-interop-test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include <wrenfold/coders-member-compressor.hpp>
#include <wrenfold/gzip-index.hpp>

#include "engines.hpp"
#include "support.hpp"

namespace {

namespace wc = wrenfold::coders;
using namespace wrenfold::testing;
using testing::AllOf;
using testing::HasSubstr;
using testing::StartsWith;
using testing::ThrowsMessage;
using wc::element;
using wrenfold::support::make_text;
using wrenfold::support::mixed_sample;
using wrenfold::support::random_source;
using wrenfold::support::zlib_rich_gzip_member;

constexpr std::uint64_t spacing = 64 * 1024;
constexpr std::size_t gzidx_header = 35, gzidx_record = 18, gzidx_window = 32768;

bytes concat(std::initializer_list<const bytes*> parts) {
  bytes all;
  for (const bytes* part : parts) all.insert(all.end(), part->begin(), part->end());
  return all;
}

std::uint64_t load_le(const std::string& file, std::size_t at, int size) {
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(file.at(at + static_cast<std::size_t>(i)));
  return value;
}

void put_le(std::string& file, std::size_t at, std::uint64_t value, int size) {
  for (int i = 0; i != size; ++i)
    file.at(at + static_cast<std::size_t>(i)) = static_cast<char>(value >> (8 * i));
}

std::string le64(std::uint64_t value) {
  std::string field(8, '\0');
  put_le(field, 0, value, 8);
  return field;
}

bytes bgzf_file(const bytes& data) {
  wc::member_compressor compressor(wc::zlib::engine(), 3);
  compressor.deflate_init({.bgzf = true});
  return pump(compressor, data, {});
}

// Where each member of a BGZF file starts, compressed and uncompressed, read from the BC subfield
// and the trailers as bgzip writes them (the subfield alone in the extra field).
std::vector<std::pair<std::uint64_t, std::uint64_t>> bgzf_member_starts(const bytes& file) {
  const std::string text(file.begin(), file.end());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> starts;
  std::uint64_t out = 0;
  for (std::size_t at = 0; at < text.size();) {
    starts.emplace_back(at, out);
    const auto length = static_cast<std::size_t>(load_le(text, at + 16, 2) + 1);
    out += load_le(text, at + length - 4, 4);
    at += length;
  }
  return starts;
}

// A file to index: its compressed bytes and what they decode to.
struct sample_file {
  std::string name;
  bytes packed;
  bytes plain;
  int window_bits = 15;
};

// Made once per program: several tests read them.
const std::vector<sample_file>& gzip_files() {
  static const std::vector<sample_file> made = [] {
    const bytes text = make_text(700'000);
    const bytes mixed = mixed_sample(300'000);
    const bytes small = make_text(5000);
    const bytes a = zlib_deflate(text, 6, 31);
    std::vector<sample_file> files;
    files.push_back({"one member", a, text});
    // A member with every header field, zero padding, an empty member, and ones too short for a
    // point of their own inside.
    const bytes b = zlib_deflate(small, 6, 31);
    const bytes c = zlib_rich_gzip_member(mixed);
    const bytes empty = zlib_deflate(bytes{}, 6, 31);
    const bytes padding(100, 0);
    files.push_back({"members", concat({&a, &b, &c, &padding, &empty, &b}),
                     concat({&text, &small, &mixed, &small})});
    files.push_back({"small window", zlib_deflate(text, 6, 16 + 10), text, 10});
    files.push_back({"bgzf", bgzf_file(mixed), mixed});
    files.push_back({"empty", empty, bytes{}});
    return files;
  }();
  return made;
}

std::shared_ptr<const wc::gzip_index> index_of(const sample_file& file) {
  return std::make_shared<const wc::gzip_index>(wc::build_index(
      wc::memory_source(file.packed), {.spacing = spacing, .window_bits = file.window_bits}));
}

std::string gzidx_of(const wc::gzip_index& index) {
  std::ostringstream out;
  index.export_gzidx(out);
  return out.str();
}

std::string gzi_of(const wc::gzip_index& index) {
  std::ostringstream out;
  index.export_gzi(out);
  return out.str();
}

wc::gzip_index import_gzidx(const std::string& file) {
  std::istringstream in(file);
  return wc::gzip_index::import_gzidx(in);
}

wc::gzip_index import_gzi(const std::string& file, const bytes& packed) {
  std::istringstream in(file);
  return wc::gzip_index::import_gzi(in, wc::memory_source(packed));
}

// Reads through the index on every engine with a streaming decoder, at the ends, at drawn
// offsets (30, or 10 in an instrumented run) and across the whole file, each checked against the
// plain data.
void expect_reads_equal(const bytes& packed, const bytes& plain,
                        const std::shared_ptr<const wc::gzip_index>& index) {
  const wc::memory_source source(packed);
  for (const auto* engine : decoding_engines()) {
    SCOPED_TRACE(engine->name);
    const wc::indexed_reader reader(source, index, *engine);
    ASSERT_EQ(reader.size(), plain.size());
    std::vector<std::uint64_t> offsets{0, plain.size(), plain.size() > 10 ? plain.size() - 10 : 0};
    random_source rng(plain.size());
    const int drawn = full_or_light(30, 10);
    for (int i = 0; i != drawn && !plain.empty(); ++i)
      offsets.push_back(rng.below(static_cast<std::uint32_t>(plain.size())));
    for (const std::uint64_t offset : offsets) {
      SCOPED_TRACE(offset);
      const std::size_t length = 1 + rng.below(100'000);
      bytes got(length);
      got.resize(reader.read_at(offset, got));
      const auto first = std::min<std::size_t>(static_cast<std::size_t>(offset), plain.size());
      const std::size_t last = std::min(plain.size(), first + length);
      ASSERT_TRUE(got == bytes(plain.begin() + static_cast<std::ptrdiff_t>(first),
                               plain.begin() + static_cast<std::ptrdiff_t>(last)));
    }
  }
}

TEST(gzidx_file, exports_as_indexed_gzip_lays_out_and_imports_back_to_the_same_reads) {
  for (const auto& file : gzip_files()) {
    SCOPED_TRACE(file.name);
    const auto index = index_of(file);
    const std::string exported = gzidx_of(*index);
    // Header, one record per point and one at the file's end, whole windows.
    ASSERT_GE(exported.size(), gzidx_header);
    EXPECT_EQ(exported.substr(0, 7), std::string("GZIDX\x01\x00", 7));
    EXPECT_EQ(load_le(exported, 7, 8), file.packed.size());
    EXPECT_EQ(load_le(exported, 15, 8), file.plain.size());
    EXPECT_GT(load_le(exported, 23, 4), gzidx_window);  // indexed_gzip refuses less
    EXPECT_EQ(load_le(exported, 27, 4), gzidx_window);
    const std::size_t records = index->points() + 1;
    EXPECT_EQ(load_le(exported, 31, 4), records);
    const std::size_t windows_size = exported.size() - gzidx_header - records * gzidx_record;
    EXPECT_EQ(windows_size % gzidx_window, 0U);
    // The first point where the first header ends (zlib writes 10 bytes), without a window;
    // the last at the file's end.
    EXPECT_EQ(load_le(exported, gzidx_header, 8), file.name == "bgzf" ? 18U : 10U);
    EXPECT_EQ(load_le(exported, gzidx_header + 8, 8), 0U);
    EXPECT_EQ(load_le(exported, gzidx_header + 16, 2), 0U);
    const std::size_t last = gzidx_header + (records - 1) * gzidx_record;
    EXPECT_EQ(load_le(exported, last, 8), file.packed.size());
    EXPECT_EQ(load_le(exported, last + 8, 8), file.plain.size());

    const auto imported = std::make_shared<const wc::gzip_index>(import_gzidx(exported));
    EXPECT_EQ(imported->points(), index->points());
    EXPECT_EQ(imported->compressed_size(), file.packed.size());
    EXPECT_EQ(imported->uncompressed_size(), file.plain.size());
    // Member starts come back as places in their deflate data, windows as 32 KiB: exported
    // again, they are the same file.
    EXPECT_TRUE(gzidx_of(*imported) == exported);
    expect_reads_equal(file.packed, file.plain, imported);
  }
}

TEST(gzidx_file, export_is_refused_for_zlib_and_raw_deflate) {
  const bytes text = make_text(200'000);
  struct row {
    const char* name;
    bytes packed;
    wc::zlib::header_type header;
  };
  const row rows[] = {{"zlib stream", zlib_deflate(text, 6, 15), wc::zlib::header_type::AUTO},
                      {"raw deflate", zlib_deflate(text, 6, -15), wc::zlib::header_type::NONE}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const wc::gzip_index index =
        wc::build_index(wc::memory_source(r.packed), {.spacing = spacing, .header = r.header});
    EXPECT_THAT([&] { gzidx_of(index); },
                ThrowsMessage<wc::constraint_error>(HasSubstr("reads gzip files only")));
    EXPECT_THROW(gzi_of(index), wc::constraint_error);
  }
}

TEST(gzidx_file, damaged_truncated_or_incomplete_files_are_refused) {
  const sample_file& file = gzip_files()[1];
  const std::string good = gzidx_of(*index_of(file));
  const std::size_t count = load_le(good, 31, 4);
  const std::size_t csize = file.packed.size();
  auto record = [](std::size_t i) { return gzidx_header + i * gzidx_record; };
  ASSERT_GE(count, 6U);
  ASSERT_EQ(good[record(1) + 17], 1);  // the second point is inside the first member
  struct row {
    const char* name;
    std::function<void(std::string&)> damage;
    const char* message;  ///< a part of the message
  };
  const row rows[] = {
      {"empty", [](std::string& f) { f.clear(); }, "it ends early"},
      {"cut in the header", [](std::string& f) { f.resize(30); }, "it ends early"},
      {"cut in a record", [&](std::string& f) { f.resize(record(2) + 5); }, "it ends early"},
      {"cut in the windows", [](std::string& f) { f.pop_back(); }, "it ends early"},
      {"a byte more", [](std::string& f) { f += 'x'; }, "bytes follow its end"},
      {"not GZIDX", [](std::string& f) { f[0] = 'W'; }, "no GZIDX at its start"},
      {"version 0", [](std::string& f) { f[5] = 0; }, "version 0, this library reads version 1"},
      {"version 2", [](std::string& f) { f[5] = 2; }, "version 2"},
      {"bits 8", [&](std::string& f) { f[record(1) + 16] = 8; }, "an access point is malformed"},
      {"window flag 2", [&](std::string& f) { f[record(1) + 17] = 2; },
       "an access point is malformed"},
      {"first point past 0", [&](std::string& f) { put_le(f, record(0) + 8, 5, 8); },
       "the first access point is not at the start of the data"},
      {"points out of order",
       [&](std::string& f) {
         const std::string second = f.substr(record(1), gzidx_record);
         f.replace(record(1), gzidx_record, f.substr(record(2), gzidx_record));
         f.replace(record(2), gzidx_record, second);
       },
       "access points out of order"},
      {"a point past the file", [&](std::string& f) { put_le(f, record(1), csize + 100, 8); },
       "access points out of order or past the end"},
      {"uncompressed size 0", [](std::string& f) { put_le(f, 15, 0, 8); },
       "it does not cover the whole file"},
      {"exported before the end",
       [&](std::string& f) {
         // indexed_gzip's incomplete index: size 0 and the points so far, none at the end.
         put_le(f, 15, 0, 8);
         put_le(f, 31, 1, 4);
         f.resize(record(1));
       },
       "it does not cover the whole file"},
      {"end point elsewhere", [&](std::string& f) { put_le(f, record(count - 1) + 8, 7, 8); },
       "its last access point and its uncompressed size disagree"},
      {"more points than records", [](std::string& f) { put_le(f, 31, 0xFFFFFFFF, 4); }, ""},
      {"a window of 4 GiB", [](std::string& f) { put_le(f, 27, 0xFFFFFFFF, 4); }, "it ends early"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::string damaged = good;
    r.damage(damaged);
    EXPECT_THAT([&] { import_gzidx(damaged); },
                ThrowsMessage<wc::zlib::zlib_error>(
                    AllOf(StartsWith("DATA_ERROR: GZIDX file: "), HasSubstr(r.message))));
  }
}

TEST(gzidx_file, an_index_of_nothing_exports_and_imports) {
  const std::string exported = gzidx_of(wc::gzip_index());
  EXPECT_EQ(exported.size(), gzidx_header);
  EXPECT_EQ(import_gzidx(exported).points(), 0U);
}

// A BGZF file of many members, its member starts, and its index.
struct bgzf_sample {
  bytes plain = mixed_sample(1'200'000);
  bytes packed = bgzf_file(plain);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> starts = bgzf_member_starts(packed);
  std::shared_ptr<const wc::gzip_index> index = std::make_shared<const wc::gzip_index>(
      wc::build_index(wc::memory_source(packed), {.spacing = spacing}));

  // A .gzi listing the given member starts.
  static std::string gzi(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& entries) {
    std::string file = le64(entries.size());
    for (const auto& [in, out] : entries) file += le64(in) + le64(out);
    return file;
  }
};

// Made once per program, as gzip_files() are.
const bgzf_sample& bgzf_once() {
  static const bgzf_sample sample;
  return sample;
}

TEST(gzi_file, lists_the_member_starts_bgzip_lists_and_imports_back_to_the_same_reads) {
  const bgzf_sample& sample = bgzf_once();
  ASSERT_GT(sample.starts.size(), 10U);
  // Every start but the first and the end-of-file member's.
  const std::string expected =
      bgzf_sample::gzi({sample.starts.begin() + 1, sample.starts.end() - 1});
  const std::string exported = gzi_of(*sample.index);
  EXPECT_TRUE(exported == expected);
  const auto imported = std::make_shared<const wc::gzip_index>(import_gzi(exported, sample.packed));
  EXPECT_EQ(imported->points(), sample.starts.size() - 1);
  EXPECT_EQ(imported->compressed_size(), sample.packed.size());
  EXPECT_EQ(imported->uncompressed_size(), sample.plain.size());
  EXPECT_TRUE(gzi_of(*imported) == exported);
  expect_reads_equal(sample.packed, sample.plain, imported);
  // A .gzi that lists every other member, or the first and the last too, serves as well: reads
  // decode from the nearest member listed.
  using entry_list = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  entry_list sparse_entries;
  for (std::size_t i = 1; i < sample.starts.size(); i += 2)
    sparse_entries.push_back(sample.starts[i]);
  const entry_list& sparse = sparse_entries;
  for (const entry_list* entries : {&sparse, &sample.starts}) {
    SCOPED_TRACE(entries->size());
    expect_reads_equal(sample.packed, sample.plain,
                       std::make_shared<const wc::gzip_index>(
                           import_gzi(bgzf_sample::gzi(*entries), sample.packed)));
  }
  // The import reads the file, so the reader checks its first and last bytes as for an index
  // made here.
  bytes other = sample.packed;
  other[20] ^= 1;
  EXPECT_THAT([&] { wc::indexed_reader(wc::memory_source(other), imported); },
              ThrowsMessage<wc::constraint_error>(HasSubstr("first and last bytes differ")));
}

TEST(gzi_file, export_is_refused_with_points_inside_members) {
  const auto index = index_of(gzip_files()[0]);  // one member of 700 KB
  ASSERT_GT(index->points(), 1U);
  EXPECT_THAT([&] { gzi_of(*index); }, ThrowsMessage<wc::constraint_error>(
                                           HasSubstr("points inside members; a .gzi lists")));
}

TEST(gzi_file, damaged_files_and_files_they_do_not_fit_are_refused) {
  const bgzf_sample& sample = bgzf_once();
  const std::string good = gzi_of(*sample.index);
  const auto& starts = sample.starts;
  auto entry = [](std::size_t i) { return 8 + 16 * i; };
  const bytes plain_gzip = zlib_deflate(sample.plain, 6, 31);
  const bytes cut(sample.packed.begin(), sample.packed.end() - 10);
  bytes no_subfield = sample.packed;
  no_subfield[12] = 'X';
  struct row {
    const char* name;
    std::function<void(std::string&)> damage;
    const bytes* file;
    const char* message;  ///< a part of the message
  };
  const row rows[] = {
      {"empty", [](std::string& f) { f.clear(); }, &sample.packed, "it ends early"},
      {"cut in an entry", [](std::string& f) { f.resize(f.size() - 3); }, &sample.packed,
       "it ends early"},
      {"count too large", [](std::string& f) { put_le(f, 0, load_le(f, 0, 8) + 1, 8); },
       &sample.packed, "it ends early"},
      {"a byte more", [](std::string& f) { f += 'x'; }, &sample.packed, "bytes follow its end"},
      {"not at a member start",
       [&](std::string& f) { put_le(f, entry(1), starts[2].first + 1, 8); }, &sample.packed,
       "entry 1 (compressed offset "},
      {"wrong uncompressed offset",
       [&](std::string& f) { put_le(f, entry(3) + 8, starts[4].second + 1, 8); }, &sample.packed,
       "entry 3 "},
      {"entries reversed",
       [&](std::string& f) {
         std::string reversed = f.substr(0, 8);
         for (std::size_t i = load_le(f, 0, 8); i-- != 0;) reversed += f.substr(entry(i), 16);
         f = reversed;
       },
       &sample.packed, "entry 1 "},
      {"an entry past the file",
       [&](std::string& f) {
         put_le(f, 0, load_le(f, 0, 8) + 1, 8);
         f += le64(sample.packed.size() + 100) + le64(sample.plain.size());
       },
       &sample.packed, "past its last member"},
      {"a plain gzip file", [](std::string&) {}, &plain_gzip, "the file it indexes is not a BGZF"},
      {"no BC subfield", [](std::string&) {}, &no_subfield, "the file it indexes is not a BGZF"},
      {"a truncated file", [](std::string&) {}, &cut, "the file it indexes is truncated"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::string damaged = good;
    r.damage(damaged);
    EXPECT_THAT([&] { import_gzi(damaged, *r.file); },
                ThrowsMessage<wc::zlib::zlib_error>(
                    AllOf(StartsWith("DATA_ERROR: .gzi file: "), HasSubstr(r.message))));
  }
  // What the entries must match is said: the member that is there.
  std::string wrong_out = good;
  put_le(wrong_out, entry(3) + 8, starts[4].second + 1, 8);
  EXPECT_THAT([&] { import_gzi(wrong_out, sample.packed); },
              ThrowsMessage<wc::zlib::zlib_error>(
                  HasSubstr("does not match the file: the member there starts at uncompressed " +
                            std::to_string(starts[4].second))));
}

}  // namespace
