// Boundaries between deflate blocks: inflate_to_boundary() on each engine reports them exactly
// where zlib's own Z_BLOCK loop sees them (zlib at every block, ISA-L where a call happens to end
// at one), and resume() at any of them, on any engine, decodes the rest of the stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>
#include <wrenfold/coders-engine.hpp>

#include "engines.hpp"
#include "support.hpp"

namespace {

namespace wc = wrenfold::coders;
using namespace wrenfold::testing;
using wc::element;
using wrenfold::support::make_text;
using wrenfold::support::mixed_sample;
using wrenfold::support::random_source;

constexpr std::size_t window_size = 32768;

// A boundary as a caller would keep it: input bytes used, unread bits of the last one, output
// before it.
struct point {
  std::size_t in;
  unsigned bits;
  std::size_t out;
  std::size_t place() const { return 8 * in - bits; }  // in bits from the start of the stream
};

struct walk_result {
  bytes output;
  std::vector<point> points;
  std::size_t in_used = 0;
  bool ended = false;
};

// Decodes packed to its end through inflate_to_boundary, in slices of 1..max_slice input bytes
// and output room that is sometimes small, recording every boundary reported (counted from the
// start of packed; the caller adds where packed starts in the stream).
walk_result walk(wc::raw_inflater& inflater, std::span<const element> packed, std::size_t size,
                 std::uint64_t seed, std::size_t max_slice = 64) {
  walk_result walked;
  walked.output.resize(size + 1);  // a byte more than the stream should make
  random_source rng(seed);
  std::size_t out = 0;
  int idle = 0;
  while (!walked.ended && idle < 4) {
    const std::size_t in_size = std::min<std::size_t>(
        1 + rng.below(static_cast<std::uint32_t>(max_slice)), packed.size() - walked.in_used);
    const std::size_t room = walked.output.size() - out;
    const std::size_t out_size =
        rng.one_in(4) ? std::min<std::size_t>(1 + rng.below(300), room) : room;
    const auto step = inflater.inflate_to_boundary(packed.data() + walked.in_used, in_size,
                                                   walked.output.data() + out, out_size);
    EXPECT_LE(step.in_used, in_size);
    EXPECT_LE(step.bits, 7U);
    walked.in_used += step.in_used;
    out += step.out_used;
    walked.ended = step.ended;
    if (step.boundary) {
      EXPECT_FALSE(step.ended);
      walked.points.push_back({walked.in_used, step.bits, out});
    }
    idle = step.in_used == 0 && step.out_used == 0 && !step.boundary ? idle + 1 : 0;
  }
  walked.output.resize(out);
  return walked;
}

// The places of the boundaries zlib's own Z_BLOCK loop stops at, the stream's end not counted.
std::set<std::size_t> zlib_places(const bytes& packed) {
  std::set<std::size_t> places;
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, -15), Z_OK);
  bytes out(1 << 16);
  stream.next_in = const_cast<element*>(packed.data());  // zlib does not write through it
  stream.avail_in = static_cast<uInt>(packed.size());
  for (int code = Z_OK; code == Z_OK;) {
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    code = inflate(&stream, Z_BLOCK);
    if ((stream.data_type & 192) == 128) {
      places.insert(8 * stream.total_in - static_cast<std::size_t>(stream.data_type & 7));
    }
    EXPECT_TRUE(code == Z_OK || code == Z_STREAM_END) << code;
  }
  inflateEnd(&stream);
  return places;
}

// Plain zlib with a sync flush every `every` bytes: empty stored blocks between the others.
bytes zlib_flushed(const bytes& data, int level, std::size_t every) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  bytes out(deflateBound(&stream, static_cast<uLong>(data.size())) + data.size() / every * 8);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  for (std::size_t at = 0; at < data.size(); at += every) {
    const std::size_t n = std::min(every, data.size() - at);
    stream.next_in = const_cast<element*>(data.data() + at);  // zlib does not write through it
    stream.avail_in = static_cast<uInt>(n);
    EXPECT_EQ(deflate(&stream, at + n == data.size() ? Z_FINISH : Z_SYNC_FLUSH),
              at + n == data.size() ? Z_STREAM_END : Z_OK);
  }
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

struct stream_case {
  std::string name;
  bytes data;
  bytes packed;
};

std::vector<stream_case> streams() {
  const bytes text = make_text(300000);
  const bytes noise = sample(data_shape::random, 200000, 5);
  std::vector<stream_case> cases;
  for (const int level : {1, 6, 9}) {
    cases.push_back(
        {"zlib text level " + std::to_string(level), text, zlib_deflate(text, level, -15)});
  }
  cases.push_back({"zlib text level 6, memory level 2", text,
                   zlib_deflate(text, 6, -15, Z_DEFAULT_STRATEGY, 2)});
  cases.push_back({"zlib random level 6", noise, zlib_deflate(noise, 6, -15)});
  const bytes mixed = mixed_sample(300000);
  cases.push_back({"zlib text and random level 1", mixed, zlib_deflate(mixed, 1, -15)});
  cases.push_back({"zlib text level 6, sync flushes", text, zlib_flushed(text, 6, 40000)});
#ifdef WRENFOLD_HAVE_ISAL
  for (const int level : {1, 3}) {
    auto deflater = wc::isal::engine().open_raw_deflater(level);
    bytes packed(deflater->bound(mixed.size()));
    packed.resize(deflater->compress(mixed.data(), mixed.size(), packed.data(), packed.size()));
    cases.push_back(
        {"ISA-L text and random level " + std::to_string(level), mixed, std::move(packed)});
  }
#endif
  return cases;
}

TEST(InflateBoundary, EveryReportedBoundaryResumesOnEveryEngine) {
  std::size_t isal_found = 0;
  std::size_t isal_blocks = 0;
  for (const auto& stream : streams()) {
    SCOPED_TRACE(stream.name);
    ASSERT_FALSE(stream.packed.empty());
    const std::set<std::size_t> blocks = zlib_places(stream.packed);
    ASSERT_FALSE(blocks.empty());
    for (const auto* finder : decoding_engines()) {
      SCOPED_TRACE(std::string("found on ") + finder->name);
      auto inflater = finder->open_raw_inflater(15);
      const walk_result found = walk(*inflater, stream.packed, stream.data.size(), 1);
      ASSERT_TRUE(found.ended);
      EXPECT_EQ(found.in_used, stream.packed.size());
      ASSERT_EQ(found.output, stream.data);
      std::set<std::size_t> places;
      for (const point& p : found.points) places.insert(p.place());
      EXPECT_EQ(places.size(), found.points.size()) << "a boundary reported twice";
      if (finder == &wc::zlib::engine()) {
        EXPECT_EQ(places, blocks);
      } else {
        EXPECT_TRUE(std::includes(blocks.begin(), blocks.end(), places.begin(), places.end()));
        isal_found += places.size();
        isal_blocks += blocks.size();
      }
      if (found.points.empty()) continue;

      // The first, the last and two drawn between, each resumed on every engine, with the whole
      // output before it as the window or only its last 32 KiB. The walk from there goes on in
      // slices of up to 64 bytes, as the walk that found the boundaries did; in an instrumented
      // run, where each call costs most of a walk's time, in slices of up to 2 KiB.
      const auto tail_slice = full_or_light<std::size_t>(64, 2048);
      random_source rng(found.points.size());
      const auto count = static_cast<std::uint32_t>(found.points.size());
      const std::size_t picks[] = {0, count - 1, rng.below(count), rng.below(count)};
      for (std::size_t k = 0; k < std::size(picks); ++k) {
        const point& p = found.points[picks[k]];
        SCOPED_TRACE("boundary at bit " + std::to_string(p.place()));
        for (const auto* resumer : decoding_engines()) {
          SCOPED_TRACE(std::string("resumed on ") + resumer->name);
          auto resumed = resumer->open_raw_inflater(15);
          const std::size_t from = k % 2 == 0 ? 0 : p.out - std::min(p.out, window_size);
          resumed->resume(stream.data.data() + from, p.out - from, p.bits,
                          p.bits != 0 ? stream.packed[p.in - 1] : element{0});
          const auto rest = std::span(stream.packed).subspan(p.in);
          const walk_result tail =
              walk(*resumed, rest, stream.data.size() - p.out, k + 2, tail_slice);
          ASSERT_TRUE(tail.ended);
          EXPECT_EQ(tail.in_used, rest.size());
          ASSERT_TRUE(std::equal(tail.output.begin(), tail.output.end(),
                                 stream.data.begin() + static_cast<std::ptrdiff_t>(p.out),
                                 stream.data.end()));
          ASSERT_EQ(tail.output.size(), stream.data.size() - p.out);
          // Boundaries found after a resume are the stream's own.
          for (const point& q : tail.points) {
            EXPECT_EQ(blocks.count(8 * p.in + q.place()), 1U);
          }
          if (resumer == &wc::zlib::engine()) {
            EXPECT_EQ(tail.points.size(), static_cast<std::size_t>(std::count_if(
                                              blocks.begin(), blocks.end(),
                                              [&](std::size_t b) { return b > p.place(); })));
          }
        }
      }
    }
  }
  // ISA-L sees a boundary when its input runs out there or in the next header: with slices of
  // 1..64 bytes, most boundaries before a Huffman-coded block (whose header is long), few before
  // a stored one.
  EXPECT_GE(2 * isal_found, isal_blocks);
}

TEST(InflateBoundary, ResumeRefusesMoreThanSevenBits) {
  for (const auto* engine : decoding_engines()) {
    SCOPED_TRACE(engine->name);
    auto inflater = engine->open_raw_inflater(15);
    EXPECT_THROW(inflater->resume(nullptr, 0, 8, 0), wc::constraint_error);
  }
}

}  // namespace
