// Index files of other programs: indexed_gzip's GZIDX. An exported index imports back and
// reads as the plain data; GZIDX is laid out as indexed_gzip lays it out; damaged files are
// refused with a DATA_ERROR that says what is wrong.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include <wrenfold/coders-member-compressor.hpp>
#include <wrenfold/gzip-index.hpp>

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

bytes bgzf_file(const bytes& data) {
  wc::member_compressor compressor(wc::zlib::engine(), 3);
  compressor.deflate_init({.bgzf = true});
  return pump(compressor, data, {});
}

// A file to index: its compressed bytes and what they decode to.
struct sample_file {
  std::string name;
  bytes packed;
  bytes plain;
  int window_bits = 15;
};

std::vector<sample_file> gzip_files() {
  const bytes text = make_text(700'000);
  const bytes mixed = mixed_sample(300'000);
  const bytes small = make_text(5000);
  std::vector<sample_file> files;
  files.push_back({"one member", zlib_deflate(text, 6, 31), text});
  // A member with every header field, zero padding, an empty member, and ones too short for a
  // point of their own inside.
  const bytes a = zlib_deflate(text, 6, 31);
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

wc::gzip_index import_gzidx(const std::string& file) {
  std::istringstream in(file);
  return wc::gzip_index::import_gzidx(in);
}

// Reads through the index at the ends, at drawn offsets and across the whole file, each
// checked against the plain data.
void expect_reads_equal(const bytes& packed, const bytes& plain,
                        std::shared_ptr<const wc::gzip_index> index) {
  const wc::memory_source source(packed);
  const wc::indexed_reader reader(source, std::move(index));
  ASSERT_EQ(reader.size(), plain.size());
  std::vector<std::uint64_t> offsets{0, plain.size(), plain.size() > 10 ? plain.size() - 10 : 0};
  random_source rng(plain.size());
  for (int i = 0; i != 30 && !plain.empty(); ++i)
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
  }
}

TEST(gzidx_file, damaged_truncated_or_incomplete_files_are_refused) {
  const sample_file file = gzip_files()[1];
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

}  // namespace
