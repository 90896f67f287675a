// Random access through an index: reads at every kind of offset equal the plain data on every
// framing and engine; the builder is a member decoder that also indexes; the reader refuses a
// file its index was not made for and gives the decoder's verdicts; the istream seeks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <istream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include <wrenfold/gzip-index.hpp>

#include "engines.hpp"
#include "support.hpp"

namespace {

namespace wc = wrenfold::coders;
using namespace wrenfold::testing;
using testing::HasSubstr;
using testing::StartsWith;
using testing::ThrowsMessage;
using wc::element;
using wc::zlib::header_type;
using wrenfold::support::make_text;
using wrenfold::support::mixed_sample;
using wrenfold::support::random_source;
using wrenfold::support::zlib_rich_gzip_member;

constexpr std::uint64_t spacing = 64 * 1024;

// A file to index: its compressed bytes, what they decode to, and its header mode.
struct sample_file {
  std::string name;
  bytes packed;
  bytes plain;
  header_type header = header_type::AUTO;
};

bytes concat(std::initializer_list<const bytes*> parts) {
  bytes all;
  for (const bytes* part : parts) all.insert(all.end(), part->begin(), part->end());
  return all;
}

std::vector<sample_file> sample_files() {
  const bytes text = make_text(700'000);
  const bytes mixed = mixed_sample(400'000);
  const bytes small = make_text(5000);
  const bytes a = zlib_deflate(text, 6, 31);
  std::vector<sample_file> files;
  files.push_back({"gzip", a, text});
  files.push_back({"zlib", zlib_deflate(mixed, 9, 15), mixed});
  files.push_back({"raw", zlib_deflate(text, 1, -15), text, header_type::NONE});
  // Members of every size, zero padding after the last, a member with every header field.
  const bytes b = zlib_deflate(small, 6, 31);
  const bytes c = zlib_rich_gzip_member(mixed);
  const bytes padding(100, 0);
  files.push_back(
      {"members", concat({&a, &b, &c, &b, &padding}), concat({&text, &small, &mixed, &small})});
  // Many members of about 70 KB each: member starts become points.
  bytes many;
  bytes many_plain;
  for (std::size_t at = 0; at < text.size(); at += 70'000) {
    const bytes piece(
        text.begin() + static_cast<std::ptrdiff_t>(at),
        text.begin() + static_cast<std::ptrdiff_t>(std::min(at + 70'000, text.size())));
    const bytes member = zlib_deflate(piece, 6, 31);
    many.insert(many.end(), member.begin(), member.end());
    many_plain.insert(many_plain.end(), piece.begin(), piece.end());
  }
  files.push_back({"many-members", many, many_plain});
  files.push_back({"empty", zlib_deflate(bytes{}, 6, 31), bytes{}});
  return files;
}

// Offsets worth reading at: the ends, every point and a byte either side, inside the last
// block, and drawn ones.
std::vector<std::uint64_t> offsets_of(const wc::gzip_index& index, std::uint64_t size,
                                      const std::vector<std::uint64_t>& point_outs) {
  std::vector<std::uint64_t> offsets{0, size, size + 1, size > 0 ? size - 1 : 0,
                                     size > 300 ? size - 300 : 0};
  for (const std::uint64_t out : point_outs) {
    offsets.push_back(out);
    offsets.push_back(out + 1);
    if (out > 0) offsets.push_back(out - 1);
  }
  random_source rng(static_cast<std::uint32_t>(index.points() + size));
  for (int i = 0; i != 20 && size > 0; ++i)
    offsets.push_back(rng.below(static_cast<std::uint32_t>(size)));
  return offsets;
}

// The output offsets of the points, found by reading: each point is where a read from it would
// start; the index keeps them private, so they are recovered through a builder's points count
// and the reader's behaviour is checked at drawn offsets besides.
bytes read_range(const wc::indexed_reader& reader, std::uint64_t offset, std::size_t length) {
  bytes out(length);
  const std::size_t got = reader.read_at(offset, out);
  out.resize(got);
  return out;
}

bytes expected_range(const bytes& plain, std::uint64_t offset, std::size_t length) {
  if (offset >= plain.size()) return {};
  const auto first = static_cast<std::size_t>(offset);
  const std::size_t last = std::min(plain.size(), first + length);
  return bytes(plain.begin() + static_cast<std::ptrdiff_t>(first),
               plain.begin() + static_cast<std::ptrdiff_t>(last));
}

TEST(gzip_index, reads_at_every_kind_of_offset_equal_the_plain_data) {
  const std::vector<sample_file> files = sample_files();
  for (const auto* engine : decoding_engines()) {
    for (const auto& file : files) {
      SCOPED_TRACE(std::string(engine->name) + " " + file.name);
      const wc::memory_source source(file.packed);
      const auto index = std::make_shared<const wc::gzip_index>(
          wc::build_index(source, {.spacing = spacing, .header = file.header}, *engine));
      EXPECT_EQ(index->compressed_size(), file.packed.size());
      EXPECT_EQ(index->uncompressed_size(), file.plain.size());
      // zlib reports every boundary between blocks; ISA-L those where a call happens to end.
      EXPECT_GE(index->points(),
                engine == &wc::zlib::engine() ? file.plain.size() / (3 * spacing) : std::size_t{1});
      EXPECT_LE(index->points(), 12 + file.plain.size() / spacing);
      const wc::indexed_reader reader(source, index, *engine);
      EXPECT_EQ(reader.size(), file.plain.size());
      // Around every multiple of the spacing, where points lie; around every third in an
      // instrumented run.
      std::vector<std::uint64_t> near_points;
      const std::uint64_t step = full_or_light(spacing, 3 * spacing);
      for (std::uint64_t at = 0; at < file.plain.size(); at += step) near_points.push_back(at);
      random_source rng(3);
      for (const std::uint64_t offset : offsets_of(*index, file.plain.size(), near_points)) {
        const std::size_t length = 1 + rng.below(rng.one_in(3) ? 200'000 : 5000);
        SCOPED_TRACE(offset);
        ASSERT_EQ(read_range(reader, offset, length), expected_range(file.plain, offset, length));
      }
    }
  }
}

}  // namespace

namespace {

struct indexed_file {
  bytes plain;
  bytes packed;
  std::shared_ptr<const wc::gzip_index> index;
};

// Text, then noise, as two gzip members, indexed at the smallest spacing.
const indexed_file& two_members() {
  static const indexed_file file = [] {
    indexed_file made;
    const bytes text = make_text(600'000);
    const bytes mixed = mixed_sample(300'000);
    made.plain = concat({&text, &mixed});
    const bytes a = zlib_deflate(text, 6, 31);
    const bytes b = zlib_deflate(mixed, 6, 31);
    made.packed = concat({&a, &b});
    made.index = std::make_shared<const wc::gzip_index>(
        wc::build_index(wc::memory_source(made.packed), {.spacing = spacing}));
    return made;
  }();
  return file;
}

std::string saved(const wc::gzip_index& index) {
  std::ostringstream out;
  index.save(out);
  return out.str();
}

TEST(gzip_index, builder_decodes_as_the_member_decoder_and_indexes_as_build_index) {
  const indexed_file& file = two_members();
  for (const auto* engine : decoding_engines()) {
    SCOPED_TRACE(engine->name);
    wc::index_builder builder(*engine);
    EXPECT_THROW(builder.transcode(file.packed, bytes(10), wc::flush_mode::no_flush),
                 wc::constraint_error);
    builder.inflate_init({.spacing = spacing});
    EXPECT_THROW(static_cast<void>(builder.index()), wc::constraint_error);
    const bytes out = pump(builder, file.packed, {.in_chunk = 7001, .out_chunk = 3001});
    EXPECT_EQ(out, file.plain);
    EXPECT_TRUE(builder.finished());
    const wc::gzip_index index = builder.index();
    // zlib reports every boundary, so its points are build_index's exactly.
    if (engine == &wc::zlib::engine()) {
      EXPECT_TRUE(saved(index) == saved(*file.index));
    }
    EXPECT_EQ(index.compressed_size(), file.packed.size());
    EXPECT_EQ(index.uncompressed_size(), file.plain.size());
    EXPECT_THROW(builder.inflate_init({.spacing = 1000}), wc::constraint_error);
  }
}

TEST(gzip_index, a_saved_index_loads_and_reads_as_the_one_saved) {
  const indexed_file& file = two_members();
  std::istringstream in(saved(*file.index));
  const auto loaded = std::make_shared<const wc::gzip_index>(wc::gzip_index::load(in));
  EXPECT_EQ(loaded->points(), file.index->points());
  EXPECT_TRUE(saved(*loaded) == saved(*file.index));
  const wc::memory_source source(file.packed);
  const wc::indexed_reader reader(source, loaded);
  for (const std::uint64_t offset :
       {std::uint64_t{0}, std::uint64_t{400'000}, std::uint64_t{899'000}}) {
    EXPECT_EQ(read_range(reader, offset, 5000), expected_range(file.plain, offset, 5000));
  }
}

TEST(gzip_index, damaged_truncated_or_foreign_index_files_are_refused) {
  const std::string good = saved(*two_members().index);
  auto load = [](const std::string& bytes_) {
    std::istringstream in(bytes_);
    return wc::gzip_index::load(in);
  };
  const auto refused = ThrowsMessage<wc::zlib::zlib_error>(StartsWith("DATA_ERROR: index file: "));
  for (std::size_t size = 0; size < good.size(); size += 1 + size / 3) {
    SCOPED_TRACE(size);
    EXPECT_THAT([&] { load(good.substr(0, size)); }, refused);
  }
  random_source rng(5);
  for (int i = 0; i != 200; ++i) {
    std::string damaged = good;
    damaged[rng.below(static_cast<std::uint32_t>(good.size()))] ^=
        static_cast<char>(1 + rng.below(255));
    EXPECT_THAT([&] { load(damaged); }, refused);
  }
  EXPECT_THAT([&] { load("GZIDX\x01\x00"); },
              ThrowsMessage<wc::zlib::zlib_error>(HasSubstr("no WFIDX")));
  EXPECT_THAT([&] { load(good + "x"); },
              ThrowsMessage<wc::zlib::zlib_error>(HasSubstr("bytes follow")));
  std::string later = good;
  later[5] = 2;
  EXPECT_THAT([&] { load(later); }, ThrowsMessage<wc::zlib::zlib_error>(HasSubstr("version 2")));
}

TEST(gzip_index, a_reader_refuses_a_file_its_index_was_not_made_for) {
  const indexed_file& file = two_members();
  bytes shorter(file.packed.begin(), file.packed.end() - 1);
  EXPECT_THAT([&] { wc::indexed_reader(wc::memory_source(shorter), file.index); },
              ThrowsMessage<wc::constraint_error>(HasSubstr("the index was made for one of")));
  bytes other = file.packed;
  other[10] ^= 1;
  EXPECT_THAT([&] { wc::indexed_reader(wc::memory_source(other), file.index); },
              ThrowsMessage<wc::constraint_error>(HasSubstr("first and last bytes differ")));
}

TEST(gzip_index, reads_give_the_decoders_verdicts_and_check_whole_members) {
  const indexed_file& file = two_members();
  const std::size_t first_member = zlib_deflate(make_text(600'000), 6, 31).size();
  // The first member's CRC damaged (the middle of the file, outside the check value's bytes).
  bytes damaged = file.packed;
  damaged[first_member - 8] ^= 1;
  const wc::memory_source source(damaged);
  // The index is made for the damaged file's size and ends (its check value): the data is read
  // through it.
  const auto index = std::make_shared<const wc::gzip_index>(
      wc::build_index(wc::memory_source(file.packed), {.spacing = spacing}));
  const wc::indexed_reader reader(source, index);
  // From the middle of the member its CRC is unknown: the read succeeds.
  EXPECT_EQ(read_range(reader, 300'000, 300'000), expected_range(file.plain, 300'000, 300'000));
  // From its start to its end, the trailer is checked, even when the read ends with the member.
  const wc::indexed_reader fresh(source, index);
  EXPECT_THAT([&] { read_range(fresh, 0, 600'000); },
              ThrowsMessage<wc::zlib::zlib_error>(StartsWith("DATA_ERROR: incorrect data check")));
  // Corrupt deflate data in the second member is the decoder's verdict.
  bytes corrupt = file.packed;
  for (std::size_t at = first_member + 5000; at != first_member + 5100; ++at) corrupt[at] = 0xFF;
  const wc::memory_source corrupt_source(corrupt);
  const wc::indexed_reader broken(corrupt_source, index);
  EXPECT_THROW(read_range(broken, 600'000, 300'000), wc::zlib::zlib_error);
}

TEST(gzip_index, the_istream_seeks_and_reads_as_an_istream_does) {
  const indexed_file& file = two_members();
  const wc::memory_source source(file.packed);
  const wc::indexed_reader reader(source, file.index);
  wc::indexed_istreambuf buffer(reader, 1000);
  std::istream in(&buffer);
  // Whole, in order.
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes(all.begin(), all.end()), file.plain);
  in.clear();
  const auto size = static_cast<std::streamoff>(file.plain.size());
  struct seek_row {
    std::streamoff offset;
    std::ios_base::seekdir direction;
    std::streamoff expected;  ///< -1: the seek fails
  };
  // Each row reads 70,000 bytes after its seek, which moves the current position on.
  const seek_row rows[] = {
      {0, std::ios_base::beg, 0},          {123'456, std::ios_base::beg, 123'456},
      {1000, std::ios_base::cur, 194'456}, {-264'456, std::ios_base::cur, 0},
      {-1, std::ios_base::end, size - 1},  {0, std::ios_base::end, size},
      {1, std::ios_base::end, -1},         {-1, std::ios_base::beg, -1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.offset);
    in.clear();
    in.seekg(row.offset, row.direction);
    if (row.expected < 0) {
      EXPECT_TRUE(in.fail());
      continue;
    }
    ASSERT_FALSE(in.fail());
    EXPECT_EQ(in.tellg(), row.expected);
    std::string piece(70'000, '\0');
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    piece.resize(static_cast<std::size_t>(in.gcount()));
    EXPECT_TRUE(bytes(piece.begin(), piece.end()) ==
                expected_range(file.plain, static_cast<std::uint64_t>(row.expected), 70'000));
  }
}

}  // namespace
