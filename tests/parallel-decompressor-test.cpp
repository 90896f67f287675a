// The parallel decompressor against the member decoder: the same bytes and the same verdicts on
// every kind of file (members that state their length, plain gzip members, zlib and raw streams,
// with and without an index), for several thread counts and ways of handing the data over; and
// what it does with members whose stated length lies, broken members and cut streams.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>
#include <wrenfold/coders-member-compressor.hpp>
#include <wrenfold/coders-parallel-decompressor.hpp>
#include <wrenfold/coders-zlib-parallel.hpp>
#include <wrenfold/gzip-index.hpp>

#include "engines.hpp"
#include "index-data.hpp"
#include "same-as-member-decoder.hpp"

namespace {

namespace zl = wrenfold::coders::zlib;
namespace wc = wrenfold::coders;
using namespace wrenfold::testing;
using namespace wrenfold::testing::same_as_member_decoder;
using wc::element;
using wc::parallel_decompressor;
using zl::header_type;

const bytes& data() {
  static const bytes text = wrenfold::support::mixed_sample(300'000);
  return text;
}

bytes support_deflate(std::span<const element> data) {
  return wrenfold::support::zlib_deflate(data, 6, 31, Z_DEFAULT_STRATEGY, 1);
}

struct file_case {
  const char* name;
  bytes file;
  header_type header = header_type::AUTO;
};

// Files of every shape the decoder takes apart differently.
std::vector<file_case> files() {
  const bytes& d = data();
  const std::span<const element> half(d.data(), d.size() / 2);
  zl::parallel_compressor parallel(2);
  parallel.deflate_init({.header = header_type::GZIP}, 64 * 1024);
  return {
      {"one gzip member", gzip_of(d)},
      {"members with their length",
       members_of(d, {.block_size = 16 * 1024, .gzip = {.name = "named"}})},
      {"BGZF", members_of(d, {.bgzf = true})},
      {"sized, plain, sized, padding",
       joined({members_of(half, {.block_size = 8 * 1024}), gzip_of(half, 1),
               members_of(half, {.bgzf = true}), bytes(9, 0)})},
      {"parallel compressor's member", pump(parallel, d, {.counts_framing = true})},
      {"zlib stream", zl::compress(d, {.header = header_type::DEFAULT})},
      {"raw stream", zl::compress(d, {.header = header_type::NONE}), header_type::NONE},
      {"empty BGZF", members_of({}, {.bgzf = true})},
  };
}

class parallel_decompressor_test : public testing::TestWithParam<const wc::engine_type*> {};

TEST_P(parallel_decompressor_test, decodes_every_file_as_the_member_decoder_does) {
  for (const auto& c : files()) {
    SCOPED_TRACE(c.name);
    expect_same(*GetParam(), c.file, c.header);
  }
}

TEST_P(parallel_decompressor_test, decodes_through_an_index_as_the_member_decoder_does) {
  for (const auto& c : files()) {
    SCOPED_TRACE(c.name);
    expect_same(*GetParam(), c.file, c.header, index_of(c.file, c.header));
  }
}

// Members whose headers state a length they do not have are read as the member decoder reads
// them, never allocated by the claim.
TEST_P(parallel_decompressor_test, takes_stated_lengths_as_claims_only) {
  const bytes& d = data();
  const bytes good = members_of(d, {.block_size = 32 * 1024});
  struct claim_row {
    const char* name;
    std::uint32_t stated;
  };
  std::uint32_t real = 0;  // the first member's length, from its WF subfield
  for (std::size_t i = 4; i-- != 0;) real = real << 8 | good[16 + i];
  const claim_row rows[] = {
      {"one short", real - 1},        {"one long", real + 1}, {"two members long", real * 2},
      {"past the limit", 0xFFFFFFF0}, {"under a header", 10},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    bytes file = good;
    for (std::size_t i = 0; i < 4; ++i) file[16 + i] = static_cast<element>(row.stated >> (8 * i));
    expect_same(*GetParam(), file);
  }
}

// A broken member stops the stream where it stops the member decoder: with its verdict, after
// every member before it and nothing after it.
TEST_P(parallel_decompressor_test, stops_at_a_broken_member_with_the_member_decoders_verdict) {
  const bytes& d = data();
  const bytes good = members_of(d, {.block_size = 16 * 1024});
  const bytes bgzf = members_of(d, {.bgzf = true});
  const bytes one = gzip_of(d);
  struct damage_row {
    const char* name;
    const bytes* file;
    std::size_t at;
    element mask;
    bool indexed;
  };
  const damage_row rows[] = {
      {"deflate data of a sized member", &good, good.size() / 2, 0x55, false},
      {"CRC of a sized member", &bgzf, bgzf.size() - 28 - 8, 0x01, false},
      {"length of a sized member", &bgzf, bgzf.size() - 28 - 4, 0x01, false},
      {"deflate data, indexed", &one, one.size() / 2, 0x55, true},
      {"CRC of a member in many spans", &one, one.size() - 8, 0x01, true},
      {"length of a member in many spans", &one, one.size() - 4, 0x01, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    bytes file = *row.file;
    file[row.at] ^= row.mask;
    expect_same(*GetParam(), file, header_type::AUTO, row.indexed ? index_of(*row.file) : nullptr);
  }
  // The member decoder returns every member before the broken one; so does this.
  bytes file = good;
  file[good.size() / 2] ^= 0x55;
  parallel_decompressor decoder(*GetParam(), 3);
  decoder.inflate_init();
  const outcome got = decode(decoder, file, {});
  EXPECT_FALSE(got.error.empty());
  EXPECT_GE(got.output.size(), d.size() / 2 - 16 * 1024 * 2);
  EXPECT_TRUE(is_prefix(got.output, d));
}

// A change in the end of the block before an access point: the spans either side never decode
// those bits for themselves, so the span before goes on past its end, as the member decoder does.
// The file is no longer the index's: a stream the member decoder refuses must be refused (with
// its verdict, or with the index's mismatch), never read as if whole.
TEST_P(parallel_decompressor_test, reads_the_end_of_the_block_before_each_access_point) {
  bytes text;
  const bytes piece = wrenfold::support::make_text(12'000);
  while (text.size() < 170'000) text.insert(text.end(), piece.begin(), piece.end());
  text.resize(170'000);
  // Small blocks (memory level 1), so that a boundary falls on a byte with its end-of-block code.
  const bytes file = support_deflate(text);
  const auto index = index_of(file);
  const auto& points = index->data().points;
  std::size_t changed = 0;
  for (std::size_t p = 1; p < points.size() && changed < 4; ++p) {
    // The low 8 - bits bits of the byte before a point end the block before it (its end-of-block
    // code); the high ones start the next.
    if (points[p].member) continue;
    ++changed;
    for (unsigned bit = 0; bit < 8 - points[p].bits; ++bit) {
      SCOPED_TRACE(testing::Message() << "point " << p << ", bit " << bit);
      bytes damaged = file;
      damaged[points[p].in - 1] ^= static_cast<element>(1U << bit);
      const outcome expected = reference(*GetParam(), damaged, header_type::AUTO);
      parallel_decompressor decoder(*GetParam(), 2);
      decoder.inflate_init(index);
      const outcome got = decode(decoder, damaged, {});
      if (expected.error.empty()) {
        EXPECT_EQ(got.error, "");
        EXPECT_TRUE(same_bytes(got.output, expected.output));
      } else {
        EXPECT_THAT(got.error, testing::StartsWith("DATA_ERROR"));
        EXPECT_TRUE(is_prefix(got.output, expected.output));
      }
    }
  }
  EXPECT_GT(changed, 0U) << "no access point inside the member to damage";
}

// Streams cut short or followed by other bytes, plain and indexed.
TEST_P(parallel_decompressor_test,
       gives_truncation_and_trailing_data_the_member_decoders_verdicts) {
  const bytes& d = data();
  const std::span<const element> part(d.data(), 40'000);
  const bytes sized = members_of(part, {.block_size = 8 * 1024});
  const bytes one = gzip_of(d);
  const auto indexed = index_of(one);
  for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{12}, std::size_t{19},
                                sized.size() / 3, sized.size() - 5, sized.size() - 1}) {
    SCOPED_TRACE(testing::Message() << "sized members cut at " << cut);
    expect_same(*GetParam(), std::span<const element>(sized.data(), cut));
  }
  for (const std::size_t cut : {one.size() / 2, one.size() - 6, one.size() - 2}) {
    SCOPED_TRACE(testing::Message() << "indexed member cut at " << cut);
    expect_same(*GetParam(), std::span<const element>(one.data(), cut), header_type::AUTO, indexed);
  }
  for (const bytes& tail : {bytes{0, 0, 7}, bytes{0x1f, 0x8b, 0x08}, bytes{0x1f, 0x00}}) {
    SCOPED_TRACE(testing::Message() << "followed by " << tail.size() << " bytes");
    expect_same(*GetParam(), joined({sized, tail}));
    expect_same(*GetParam(), joined({one, tail}), header_type::AUTO, indexed);
  }
}

INSTANTIATE_TEST_SUITE_P(engines, parallel_decompressor_test, testing::ValuesIn(decoding_engines()),
                         [](const testing::TestParamInfo<const wc::engine_type*>& engine) {
                           return std::string(engine.param->name);
                         });

// Misuse is refused, a failure sticks until the next init, and the decoder stays usable.
TEST(parallel_decompressor, refuses_misuse_and_recovers_after_a_failure) {
  parallel_decompressor decoder(zl::engine(), 2);
  bytes room(16);
  const bytes input{1, 2, 3};
  EXPECT_THROW(decoder.transcode(input, room, wc::flush_mode::finish), wc::constraint_error);
  EXPECT_THROW(decoder.inflate_init(7), wc::constraint_error);
  EXPECT_THROW(decoder.inflate_init(nullptr), wc::constraint_error);
  EXPECT_THROW(parallel_decompressor(zl::engine(), 2000), wc::constraint_error);
  decoder.inflate_init();
  EXPECT_THROW(pump(decoder, input), zl::zlib_error);
  EXPECT_THROW(decoder.transcode(input, room, wc::flush_mode::finish), zl::zlib_error);
  const bytes good = members_of(data(), {.bgzf = true});
  decoder.inflate_init();
  EXPECT_TRUE(same_bytes(pump(decoder, good), data()));
  decoder.close();
  EXPECT_FALSE(decoder.is_open());
  EXPECT_THROW(decoder.transcode(input, room, wc::flush_mode::finish), wc::constraint_error);
}

// Destruction at any point of a stream joins every thread and returns.
TEST(parallel_decompressor, can_be_destroyed_mid_stream) {
  const bytes file = members_of(data(), {.block_size = 4 * 1024});
  const bytes one = gzip_of(data());
  for (const std::size_t calls : {1U, 2U, 5U}) {
    for (const bytes* f : {&file, &one}) {
      parallel_decompressor decoder(zl::engine(), 3);
      decoder.inflate_init();
      drive_state state;
      drive(decoder, *f, {.in_chunk = 3000, .out_chunk = 1000, .call_budget = calls}, state);
      EXPECT_FALSE(decoder.finished());
    }
  }
}

}  // namespace
