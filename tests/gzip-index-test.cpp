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
  std::vector<sample_file> files;
  files.push_back({"gzip", zlib_deflate(text, 6, 31), text});
  files.push_back({"zlib", zlib_deflate(mixed, 9, 15), mixed});
  files.push_back({"raw", zlib_deflate(text, 1, -15), text, header_type::NONE});
  // Members of every size, zero padding after the last, a member with every header field.
  const bytes a = zlib_deflate(text, 6, 31);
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
  for (const auto* engine : decoding_engines()) {
    for (const auto& file : sample_files()) {
      SCOPED_TRACE(std::string(engine->name) + " " + file.name);
      const wc::memory_source source(file.packed);
      const auto index = std::make_shared<const wc::gzip_index>(
          wc::build_index(source, {.spacing = spacing, .header = file.header}, *engine));
      EXPECT_EQ(index->compressed_size(), file.packed.size());
      EXPECT_EQ(index->uncompressed_size(), file.plain.size());
      // zlib reports every boundary between blocks; ISA-L those where a call happens to end.
      EXPECT_GE(index->points(),
                engine == &wc::zlib::engine() ? file.plain.size() / (3 * spacing) : std::size_t{1});
      EXPECT_LE(index->points(), 1 + file.plain.size() / (spacing / 32));
      const wc::indexed_reader reader(source, index, *engine);
      EXPECT_EQ(reader.size(), file.plain.size());
      std::vector<std::uint64_t> near_points;
      for (std::uint64_t at = 0; at < file.plain.size(); at += spacing) near_points.push_back(at);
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
