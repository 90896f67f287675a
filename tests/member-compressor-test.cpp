// The member compressor on every engine the build has: the same bytes for every thread count and
// any way of handing the input over; members that hold block_size bytes, end at flushes and say
// their own length; BGZF as bgzip frames it; misuse refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>
#include <wrenfold/coders-member-compressor.hpp>
#include <wrenfold/coders-zlib.hpp>

#include "engines.hpp"
#include "support.hpp"

namespace {

namespace zl = wrenfold::coders::zlib;
namespace wc = wrenfold::coders;
using namespace wrenfold::testing;
using testing::HasSubstr;
using wc::element;
using wc::flush_mode;

bytes member_compress(const wc::engine_type& engine, unsigned threads, const bytes& data,
                      const wc::member_options& options, drive_options drive = {}) {
  wc::member_compressor compressor(engine, threads);
  compressor.deflate_init(options);
  return pump(compressor, data, drive);
}

std::uint32_t le(const bytes& file, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i)
    value = value << 8 | file.at(at + static_cast<std::size_t>(i));
  return value;
}

// What a reader learns from the headers alone: each member's length, from its subfield, and its
// input size, from the trailer the length points past. Fails the test where a header is not the
// member compressor's or a length does not lead to the next member.
struct member_info {
  std::size_t length;
  std::size_t input;
};
std::vector<member_info> walk_members(const bytes& file, bool bgzf) {
  std::vector<member_info> members;
  for (std::size_t at = 0; at < file.size();) {
    EXPECT_EQ(le(file, at, 2), 0x8b1fU) << "no member starts at " << at;
    EXPECT_NE(file.at(at + 3) & 4, 0) << "no extra field at " << at;
    EXPECT_EQ(file.at(at + 12), bgzf ? 'B' : 'W');
    EXPECT_EQ(file.at(at + 13), bgzf ? 'C' : 'F');
    EXPECT_EQ(le(file, at + 14, 2), bgzf ? 2U : 4U);
    const std::size_t length = bgzf ? le(file, at + 16, 2) + 1 : le(file, at + 16, 4);
    if (length < 26 || at + length > file.size()) {
      ADD_FAILURE() << "member at " << at << " says " << length << " bytes";
      break;
    }
    if (bgzf) {
      EXPECT_LE(length, 65536U);
    }
    members.push_back({length, le(file, at + length - 4, 4)});
    at += length;
  }
  return members;
}

// ISA-L's choice of matches depends on where its state lies in memory, so only the members (their
// boundaries and contents) are the same from run to run; zlib's and libdeflate's bytes are.
bool deterministic(const wc::engine_type& engine) { return std::string(engine.name) != "isal"; }

std::vector<std::size_t> member_inputs(const bytes& file, bool bgzf) {
  std::vector<std::size_t> inputs;
  for (const auto& member : walk_members(file, bgzf)) inputs.push_back(member.input);
  return inputs;
}

// One call with everything and finish, against several threads with the input and room drawn
// down to single bytes: the bytes are the same, and every gzip reader here reads them as the input.
TEST(member_compressor_test, same_bytes_for_every_thread_count_and_chunking) {
  constexpr std::size_t block = 1024;
  const bytes text = sample(data_shape::text, 9000);
  for (const auto* engine : built_engines()) {
    for (const std::size_t size : {0UL, 1UL, block - 1, block, block + 1, 5 * block + 17}) {
      for (const bool bgzf : {false, true}) {
        SCOPED_TRACE(testing::Message() << engine->name << " size " << size << " bgzf " << bgzf);
        const bytes data(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
        const wc::member_options options{.block_size = block, .bgzf = bgzf};
        const bytes reference = member_compress(*engine, 1, data, options,
                                                {.in_chunk = size + 1, .out_chunk = 1 << 20});
        EXPECT_EQ(zl::decompress(reference), data);
        for (const unsigned threads : {2U, 3U, 8U}) {
          const bytes again = member_compress(*engine, threads, data, options,
                                              {.in_chunk = 3 * block,
                                               .out_chunk = threads == 3 ? 1U : 700U,
                                               .seed = threads,
                                               .draw_first = true});
          if (deterministic(*engine)) {
            EXPECT_EQ(again, reference) << threads << " threads";
          } else {
            EXPECT_EQ(member_inputs(again, bgzf), member_inputs(reference, bgzf));
            EXPECT_EQ(zl::decompress(again), data);
          }
        }
      }
    }
  }
}

// Member boundaries: block_size input bytes each, the last fewer; every length found from the
// headers alone; BGZF ends with its end-of-file member, and holds at most 65,280 input bytes per
// member whatever the block size, even for data no engine can shrink.
TEST(member_compressor_test, members_hold_block_size_bytes_and_say_their_length) {
  const bytes noise = sample(data_shape::random, 200000, 5);
  for (const auto* engine : built_engines()) {
    for (const int level : {engine->levels.first, engine->levels.last}) {
      for (const bool bgzf : {false, true}) {
        SCOPED_TRACE(testing::Message() << engine->name << " level " << level << " bgzf " << bgzf);
        // Without BGZF, members longer than 65,535 bytes: the 32-bit length matters.
        const std::size_t block = bgzf ? 65280 : 100000;
        const bytes file = member_compress(*engine, 2, noise,
                                           {.level = level, .block_size = 1 << 20, .bgzf = bgzf});
        const bytes small = member_compress(*engine, 2, noise,
                                            {.level = level, .block_size = 100000, .bgzf = bgzf});
        const auto& used = bgzf ? file : small;
        auto members = walk_members(used, bgzf);
        if (bgzf) {
          ASSERT_FALSE(members.empty());
          EXPECT_EQ(members.back().length, 28U);
          EXPECT_EQ(members.back().input, 0U);
          members.pop_back();
        }
        ASSERT_EQ(members.size(), (noise.size() + block - 1) / block);
        for (std::size_t i = 0; i + 1 < members.size(); ++i) EXPECT_EQ(members[i].input, block);
        EXPECT_EQ(members.back().input, noise.size() - (members.size() - 1) * block);
        EXPECT_EQ(zl::decompress(used), noise);
      }
    }
  }
}

// Empty input: one empty member, or with BGZF exactly the 28 bytes bgzip writes.
TEST(member_compressor_test, empty_input_is_one_empty_member) {
  for (const auto* engine : built_engines()) {
    SCOPED_TRACE(engine->name);
    const bytes plain = member_compress(*engine, 2, {}, {});
    ASSERT_EQ(walk_members(plain, false).size(), 1U);
    EXPECT_EQ(zl::decompress(plain), bytes{});
    const bytes bgzf = member_compress(*engine, 2, {}, {.bgzf = true});
    const bytes end_of_file{0x1f, 0x8b, 8,  4, 0, 0, 0, 0, 0, 0xff, 6, 0, 'B', 'C',
                            2,    0,    27, 0, 3, 0, 0, 0, 0, 0,    0, 0, 0,   0};
    EXPECT_EQ(bgzf, end_of_file);
  }
}

// sync_flush and full_flush end the member being filled (a flush with nothing new adds none);
// finish ends the last. The first member carries the header fields, the others none.
TEST(member_compressor_test, flushes_end_members_and_the_first_carries_the_fields) {
  const bytes data = sample(data_shape::text, 700);
  const zl::gzip_header fields{.name = "notes.txt",
                               .comment = "kept",
                               .extra = {'x', 'y', 0, 0},
                               .mtime = 1700000000,
                               .os = 3,
                               .header_crc = true};
  wc::member_compressor compressor(zl::engine(), 2);
  compressor.deflate_init({.block_size = 1024, .gzip = fields});
  bytes file(4096);
  std::size_t written = 0;
  const auto call = [&](std::size_t from, std::size_t to, flush_mode flush) {
    const auto in = wc::const_element_array(data.data() + from, to - from);
    const auto [in_last, out_last] = compressor.transcode(
        in, wc::element_array(file.data() + written, file.size() - written), flush);
    EXPECT_EQ(in_last, static_cast<wc::element_index>(to - from) - 1);
    written += static_cast<std::size_t>(out_last + 1);
  };
  call(0, 100, flush_mode::sync_flush);
  call(100, 100, flush_mode::sync_flush);
  call(100, 400, flush_mode::full_flush);
  call(400, 700, flush_mode::finish);
  ASSERT_TRUE(compressor.finished());
  EXPECT_EQ(compressor.total_in(), 700);
  EXPECT_EQ(compressor.total_out(), static_cast<wc::element_count>(written));
  file.resize(written);
  const auto members = walk_members(file, false);
  ASSERT_EQ(members.size(), 3U);
  EXPECT_EQ(members[0].input, 100U);
  EXPECT_EQ(members[1].input, 300U);
  EXPECT_EQ(members[2].input, 300U);

  zl::member_decoder decoder;
  decoder.inflate_init();
  bytes out(1000);
  const auto [in_last, out_last] = decoder.transcode(
      wc::const_element_array(file.data(), members[0].length), out, flush_mode::no_flush);
  EXPECT_EQ(out_last, 99);
  zl::gzip_header expected = fields;
  expected.extra = {'W', 'F', 4, 0, static_cast<element>(members[0].length), 0, 0, 0,
                    'x', 'y', 0, 0};
  EXPECT_EQ(decoder.header(), expected);
  EXPECT_EQ(zl::decompress(file), data);
  EXPECT_EQ(le(file, members[0].length + 3, 1), 4U) << "a later member carries only its length";
}

TEST(member_compressor_test, misuse_is_refused) {
  for (const auto* engine : built_engines()) {
    wc::member_compressor compressor(*engine, 2);
    const int above = engine->levels.last + 1;
    try {
      compressor.deflate_init({.level = above});
      ADD_FAILURE() << "level " << above << " taken";
    } catch (const wc::constraint_error& error) {
      EXPECT_THAT(error.what(), HasSubstr(std::string(engine->name) + "'s range " +
                                          std::to_string(engine->levels.first) + ".." +
                                          std::to_string(engine->levels.last)));
    }
  }
  wc::member_compressor compressor;
  EXPECT_THROW(compressor.deflate_init({.level = -2}), wc::constraint_error);
  EXPECT_THROW(compressor.deflate_init({.block_size = 1023}), wc::constraint_error);
  EXPECT_THROW(compressor.deflate_init({.block_size = (std::size_t{64} << 20) + 1}),
               wc::constraint_error);
  EXPECT_THROW(compressor.deflate_init({.bgzf = true, .gzip = {.name = "x"}}),
               wc::constraint_error);
  EXPECT_THROW(compressor.deflate_init({.gzip = {.extra = bytes(65530)}}), wc::constraint_error);
  EXPECT_THROW(wc::member_compressor(zl::engine(), 1025), wc::constraint_error);
  // An engine that decodes only.
  wc::engine_type decoder_only = zl::engine();
  decoder_only.open_raw_deflater = nullptr;
  wc::member_compressor without(decoder_only, 1);
  EXPECT_THROW(without.deflate_init(), wc::constraint_error);
  EXPECT_FALSE(compressor.is_open());

  compressor.deflate_init();
  bytes room(100);
  const bytes one{1};
  compressor.transcode({}, room, flush_mode::finish);
  try {
    compressor.transcode(one, room, flush_mode::finish);
    ADD_FAILURE() << "input after finish taken";
  } catch (const zl::zlib_error& error) {
    EXPECT_EQ(error.code(), zl::return_code_enum::STREAM_ERROR);
  }
}

// An engine whose block compressor refuses any block with data, as one out of memory would.
class refusing_deflater final : public wc::raw_deflater {
 public:
  std::size_t bound(std::size_t size) const noexcept override { return size + 64; }
  std::size_t compress(const element*, std::size_t in_size, element* out, std::size_t) override {
    if (in_size != 0) throw zl::zlib_error(zl::return_code_enum::MEM_ERROR, "MEM_ERROR: refused");
    out[0] = 3;  // an empty final block with fixed codes
    out[1] = 0;
    return 2;
  }
};

// A worker's failure is raised by a later call with its code, repeated by every call after, and
// cleared by deflate_init.
TEST(member_compressor_test, a_workers_failure_is_raised_with_its_code_and_sticks) {
  wc::engine_type refusing = zl::engine();
  refusing.open_raw_deflater = [](int) -> std::unique_ptr<wc::raw_deflater> {
    return std::make_unique<refusing_deflater>();
  };
  wc::member_compressor compressor(refusing, 2);
  compressor.deflate_init({.block_size = 1024});
  const bytes data = sample(data_shape::text, 5000);
  bytes room(20000);
  for (int call = 0; call < 2; ++call) {
    try {
      compressor.transcode(data, room, flush_mode::finish);
      ADD_FAILURE() << "the failure was not raised";
    } catch (const zl::zlib_error& error) {
      EXPECT_EQ(error.code(), zl::return_code_enum::MEM_ERROR);
      EXPECT_THAT(error.what(), HasSubstr("refused"));
    }
  }
  compressor.deflate_init();
  EXPECT_EQ(zl::decompress(pump(compressor, {}, {})), bytes{});
}

// Destroyed with blocks on the workers and output unreturned, it joins its threads and returns.
TEST(member_compressor_test, destruction_mid_stream_joins_the_workers) {
  const bytes data = sample(data_shape::text, 300000);
  for (const auto* engine : built_engines()) {
    wc::member_compressor compressor(*engine, 3);
    compressor.deflate_init({.block_size = 4096});
    bytes room(10);
    compressor.transcode(data, room, flush_mode::no_flush);
  }
}

}  // namespace
