// Indexes made while compressing: the parallel compressor's and the member compressor's index of
// their own output reads back every range equal to the input on every decoding engine, whatever
// the framing, window and flushes; the member compressor's is the one build_index makes of the
// same output; misuse is refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include <wrenfold/coders-member-compressor.hpp>
#include <wrenfold/coders-zlib-parallel.hpp>
#include <wrenfold/gzip-index.hpp>

#include "engines.hpp"
#include "support.hpp"

namespace {

namespace wc = wrenfold::coders;
namespace zl = wrenfold::coders::zlib;
using namespace wrenfold::testing;
using testing::HasSubstr;
using testing::ThrowsMessage;
using wc::element;
using wrenfold::support::flush_policy;
using wrenfold::support::mixed_sample;
using wrenfold::support::random_source;
using zl::header_type;

constexpr std::uint64_t spacing = 64 * 1024;

std::string saved(const wc::gzip_index& index) {
  std::ostringstream out;
  index.save(out);
  return out.str();
}

bytes concat(const bytes& a, const bytes& b) {
  bytes all = a;
  all.insert(all.end(), b.begin(), b.end());
  return all;
}

// Text, then data that compresses less well (stored blocks among others).
bytes sample_input(std::size_t size) {
  return concat(sample(data_shape::text, size - size / 3), mixed_sample(size / 3));
}

// Reads through the index on every decoding engine, each equal to the plain data. They run from
// the end down, one every `stride` bytes, each shorter than the stride, so that no read goes on
// from where an earlier one stopped (a reader's decoder stands only after what it read): each
// starts from the access point before it, and with a stride under the points' distance every
// point is started from. Then reads at `offsets`, of drawn lengths up to 200 KB.
void expect_reads_equal(const bytes& packed, const bytes& plain, const wc::gzip_index& index,
                        std::uint64_t stride, const std::vector<std::uint64_t>& offsets = {}) {
  const wc::memory_source source(packed);
  const auto shared = std::make_shared<const wc::gzip_index>(index);
  for (const auto* engine : decoding_engines()) {
    SCOPED_TRACE(engine->name);
    const wc::indexed_reader reader(source, shared, *engine);
    ASSERT_EQ(reader.size(), plain.size());
    random_source rng(plain.size());
    auto expect_read = [&](std::uint64_t offset, std::size_t length) {
      SCOPED_TRACE(testing::Message() << "offset " << offset << " length " << length);
      bytes out(length);
      out.resize(reader.read_at(offset, out));
      const auto first = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(offset, plain.size()));
      const auto last =
          static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(offset + length, plain.size()));
      ASSERT_EQ(out, bytes(plain.begin() + first, plain.begin() + last));
    };
    for (std::uint64_t offset = plain.size() + 1;;) {
      expect_read(offset, 1 + rng.below(static_cast<std::uint32_t>(stride)));
      if (offset < stride) break;
      offset -= stride;
    }
    for (const std::uint64_t offset : offsets) expect_read(offset, 1 + rng.below(200'000));
  }
}

struct parallel_row {
  const char* name;
  header_type header;
  int window_bits;
  flush_policy flush;  // no_flush_then_finish, or mixed flushes ending drawn chunks
};

constexpr parallel_row parallel_rows[] = {
    {"gzip", header_type::GZIP, 15, flush_policy::no_flush_then_finish},
    {"zlib", header_type::DEFAULT, 15, flush_policy::no_flush_then_finish},
    {"raw", header_type::NONE, 15, flush_policy::no_flush_then_finish},
    {"zlib, window 9", header_type::DEFAULT, 9, flush_policy::no_flush_then_finish},
    {"raw, window 8 (9 as zlib writes it)", header_type::NONE, 8,
     flush_policy::no_flush_then_finish},
    {"gzip, flushes", header_type::GZIP, 15, flush_policy::mixed},
    {"raw, window 10, flushes", header_type::NONE, 10, flush_policy::mixed},
};

// Blocks of half the spacing without flushes: every second block end is a point, at exactly
// the spacing's multiples. With flushes the blocks end where the flushes fall, and every read
// still equals the input.
TEST(compress_index_test, parallel_compressor_index_reads_back_every_range) {
  constexpr std::size_t block = spacing / 2;
  // Past a dozen points; in an instrumented run past four, each block and point read around all
  // the same.
  const bytes plain = sample_input(full_or_light<std::size_t>(900'001, 300'001));
  for (const auto& row : parallel_rows) {
    SCOPED_TRACE(row.name);
    zl::parallel_compressor compressor(3);
    compressor.deflate_init({.window_bits = row.window_bits, .header = row.header}, block);
    compressor.record_index(spacing);
    const bool flushes = row.flush != flush_policy::no_flush_then_finish;
    const bytes packed = pump(compressor, plain,
                              {.in_chunk = flushes ? std::size_t{40'000} : std::size_t{70'001},
                               .out_chunk = 9'000,
                               .seed = 11,
                               .flush = row.flush,
                               .flush_chunks = flushes,
                               .counts_framing = true});
    ASSERT_TRUE(compressor.finished());
    const wc::gzip_index index = compressor.index();
    EXPECT_EQ(index.compressed_size(), packed.size());
    EXPECT_EQ(index.uncompressed_size(), plain.size());
    std::vector<std::uint64_t> offsets;
    if (!flushes) {
      EXPECT_EQ(index.points(), 1 + (plain.size() - 1) / spacing);
      for (std::uint64_t at = 0; at < plain.size(); at += block) {
        offsets.insert(offsets.end(), {at, at + 1, at > 0 ? at - 1 : 0});
      }
    } else {
      EXPECT_GE(index.points(), 1 + (plain.size() - 1) / (2 * spacing));
    }
    // Saved and loaded, the index is the same.
    std::istringstream in(saved(index));
    const wc::gzip_index loaded = wc::gzip_index::load(in);
    EXPECT_TRUE(saved(loaded) == saved(index));
    expect_reads_equal(packed, plain, loaded, spacing / 3, offsets);
  }
}

// A stream of one block, or none: the start is the only point (the last block's end is none),
// and with no point inside, the index is build_index's own, to the byte: framing, window, sizes,
// check value and where the deflate data starts, past a header of any length.
TEST(compress_index_test, parallel_compressor_index_of_one_block_is_build_index) {
  struct row {
    const char* name;
    zl::deflate_options options;
  };
  const row rows[] = {
      {"gzip", {.header = header_type::GZIP}},
      {"gzip with fields", {.header = header_type::GZIP, .gzip = {.name = "a", .comment = "bc"}}},
      {"zlib", {.header = header_type::DEFAULT}},
      {"raw, window 12", {.window_bits = 12, .header = header_type::NONE}},
  };
  for (const auto& r : rows) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{100'000}}) {
      SCOPED_TRACE(testing::Message() << r.name << " " << size);
      const bytes plain = size == 0 ? bytes{} : sample(data_shape::text, size);
      zl::parallel_compressor compressor(2);
      compressor.deflate_init(r.options, std::size_t{1} << 20);
      compressor.record_index(spacing);
      const bytes packed = pump(compressor, plain, {.counts_framing = true});
      const wc::gzip_index index = compressor.index();
      EXPECT_EQ(index.points(), 1U);
      const wc::gzip_index built = wc::build_index(
          wc::memory_source(packed),
          {.spacing = std::uint64_t{1} << 20,
           .header = r.options.header == header_type::NONE ? header_type::NONE : header_type::AUTO,
           .window_bits = r.options.window_bits});
      EXPECT_TRUE(saved(index) == saved(built));
      expect_reads_equal(packed, plain, index, 30'000);
    }
  }
}

bytes member_compress(wc::member_compressor& compressor, const bytes& plain,
                      const wc::member_options& options, std::uint64_t index_spacing,
                      bool flushes) {
  compressor.deflate_init(options);
  compressor.record_index(index_spacing);
  return pump(compressor, plain,
              {.in_chunk = flushes ? std::size_t{50'000} : std::size_t{1} << 16,
               .seed = 7,
               .flush = flushes ? flush_policy::mixed : flush_policy::no_flush_then_finish,
               .flush_chunks = flushes});
}

// Every member start is a point, the end-of-file member's included, as build_index records
// them: the saved indexes are the same bytes, on every engine's members, with BGZF or not, and
// members ended by flushes.
TEST(compress_index_test, member_compressor_index_is_build_index_of_its_output) {
  // Many members of the spacing's size; four in an instrumented run.
  const bytes big = sample_input(full_or_light<std::size_t>(700'000, 250'000));
  const bytes small = sample(data_shape::text, 5000);
  for (const auto* engine : built_engines()) {
    for (const bool bgzf : {false, true}) {
      for (const bool flushes : {false, true}) {
        for (const bytes* plain : {&big, &small, static_cast<const bytes*>(nullptr)}) {
          const bytes input = plain != nullptr ? *plain : bytes{};
          SCOPED_TRACE(testing::Message() << engine->name << (bgzf ? " bgzf" : "")
                                          << (flushes ? " flushes" : "") << " " << input.size());
          wc::member_compressor compressor(*engine, 3);
          const bytes packed = member_compress(
              compressor, input, {.block_size = spacing, .bgzf = bgzf}, spacing, flushes);
          const wc::gzip_index index = compressor.index();
          const wc::gzip_index built =
              wc::build_index(wc::memory_source(packed), {.spacing = spacing});
          EXPECT_TRUE(saved(index) == saved(built));
          EXPECT_EQ(index.points(), built.points());
          if (plain == &big) expect_reads_equal(packed, input, index, 20'000);
        }
      }
    }
  }
  // The defaults: 1 MiB members and spacing, members with every header field.
  const bytes plain = sample_input(2'500'000);
  wc::member_compressor compressor(zl::engine(), 2);
  const bytes packed = member_compress(compressor, plain,
                                       {.gzip = {.name = "a", .comment = "b", .header_crc = true}},
                                       std::uint64_t{1} << 20, false);
  const wc::gzip_index index = compressor.index();
  EXPECT_EQ(index.points(), 3U);
  EXPECT_TRUE(saved(index) == saved(wc::build_index(wc::memory_source(packed))));
  expect_reads_equal(packed, plain, index, 300'000);
}

// Misuse, the same on both compressors: recording asked for outside its one place (after the
// init, before any transcode), a spacing too small, an index asked for before the end or of a
// stream that did not record one.
template <class Compressor, class Init>
void expect_misuse_refused(Compressor& compressor, Init init) {
  using refusal = wc::constraint_error;
  const bytes plain = sample(data_shape::text, 3000);
  EXPECT_THAT([&] { compressor.record_index(); },
              ThrowsMessage<refusal>(HasSubstr(": record_index before deflate_init")));
  EXPECT_THAT([&] { static_cast<void>(compressor.index()); },
              ThrowsMessage<refusal>(HasSubstr(": index before the stream is finished")));
  init();
  EXPECT_THAT([&] { compressor.record_index(65535); },
              ThrowsMessage<refusal>(HasSubstr(": spacing 65535 under 65536")));
  compressor.record_index(65536);
  EXPECT_THAT([&] { static_cast<void>(compressor.index()); },
              ThrowsMessage<refusal>(HasSubstr(": index before the stream is finished")));
  const bytes packed = pump(compressor, plain, {.counts_framing = true});
  EXPECT_EQ(compressor.index().compressed_size(), packed.size());
  // A new stream records nothing unless asked again.
  init();
  static_cast<void>(pump(compressor, plain, {.counts_framing = true}));
  EXPECT_THAT([&] { static_cast<void>(compressor.index()); },
              ThrowsMessage<refusal>(HasSubstr(": no index recorded")));
  init();
  bytes room(100'000);
  static_cast<void>(compressor.transcode(plain, room, wc::flush_mode::no_flush));
  EXPECT_THAT([&] { compressor.record_index(); },
              ThrowsMessage<refusal>(HasSubstr(": record_index after the stream has begun")));
  compressor.close();
  EXPECT_THAT([&] { compressor.record_index(); },
              ThrowsMessage<refusal>(HasSubstr(": record_index before deflate_init")));
}

TEST(compress_index_test, misuse_is_refused) {
  {
    SCOPED_TRACE("parallel_compressor");
    zl::parallel_compressor compressor(2);
    expect_misuse_refused(compressor, [&] { compressor.deflate_init(); });
  }
  {
    SCOPED_TRACE("member_compressor");
    wc::member_compressor compressor(zl::engine(), 2);
    expect_misuse_refused(compressor, [&] { compressor.deflate_init(); });
  }
}

}  // namespace
