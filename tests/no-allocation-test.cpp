// Steady-state transcoding allocates nothing: once a coder is initialised (and, on
// decompression, once zlib has allocated its window on the first call that writes output), a
// series of transcode calls in any direction, framing and flush mode touches no heap. The test
// program counts every heap entry point through heap-hooks.cpp, which takes over operator new and
// interposes malloc, calloc, realloc and the aligned allocators for every library in the process,
// zlib and the coder's library included. The hooks also keep the largest block asked for, so that
// a test can tell that what a stream merely claims (a member's stated length, its trailer's
// length) is never allocated ahead of the bytes that back it.
#include <bit>
#include <cstdlib>
#include <functional>
#include <istream>
#include <memory>
#include <new>
#include <ostream>
#include <string_view>
#include <tuple>
#include <wrenfold/coder-streams.hpp>
#include <wrenfold/coders-engine.hpp>
#include <wrenfold/coders-member-compressor.hpp>
#include <wrenfold/coders-parallel-decompressor.hpp>
#include <wrenfold/coders-zlib-parallel.hpp>
#include <wrenfold/gzip-index.hpp>
#ifdef WRENFOLD_HAVE_ISAL
#include <wrenfold/coders-isal.hpp>
#endif
#ifdef WRENFOLD_HAVE_LIBDEFLATE
#include <wrenfold/coders-libdeflate.hpp>
#endif

#include "engines.hpp"
#include "heap-hooks.hpp"
#include "support.hpp"

// The counts are the library's alone only in a plain build: under a sanitizer runtime a series
// that allocates nothing in a plain build shows a few allocations, so these checks run only there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define WRENFOLD_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define WRENFOLD_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef WRENFOLD_COUNT_ALLOCATIONS
#define WRENFOLD_COUNT_ALLOCATIONS 1
#endif

namespace wrenfold::coders::zlib {
namespace {

using testing::bytes;

// Keeps the optimiser from removing an allocation made on purpose.
void escape(void* block) { asm volatile("" : : "g"(block) : "memory"); }

struct series_result {
  std::size_t written = 0;
  std::size_t calls = 0;
  long allocations = 0;
  bool threw = false;
};

// Drives coder over input, in_chunk bytes a call with `flush` (finish with the last), into
// output in place, arrays numbered from `first`; counts allocations from the first call, or from
// the call after the first output when count_from_start is false (zlib allocates its inflate
// window then). Hand-written: the support drive grows its output and room on the heap, which
// would be counted.
series_result steady_series(coder_interface& coder, const bytes& input, bytes& output,
                            std::size_t in_chunk, std::size_t out_chunk, flush_mode flush,
                            element_index first, bool count_from_start) {
  series_result series;
  std::size_t at = 0;
  bool counting = count_from_start;
  long before = testing::heap::allocations();
  try {
    while (!coder.finished() && series.calls < 100000 &&
           series.written + out_chunk <= output.size()) {
      const std::size_t in_size = std::min(in_chunk, input.size() - at);
      const flush_mode this_flush = at + in_size < input.size() ? flush : flush_mode::finish;
      const auto [in_last, out_last] = coder.transcode(
          const_element_array(input.data() + at, in_size, first),
          element_array(output.data() + series.written, out_chunk, first), this_flush);
      at += static_cast<std::size_t>(in_last - first + 1);
      series.written += static_cast<std::size_t>(out_last - first + 1);
      ++series.calls;
      if (!counting && series.written != 0) {
        counting = true;
        before = testing::heap::allocations();
      }
    }
  } catch (...) {
    series.threw = true;
  }
  series.allocations = testing::heap::allocations() - before;
  return series;
}

void expect_no_allocation(const coder_interface& coder, const series_result& series) {
  ASSERT_FALSE(series.threw);
  ASSERT_TRUE(coder.finished());
  EXPECT_GT(series.calls, 10u) << "too short a series to be a steady state";
  EXPECT_EQ(series.allocations, 0)
      << "heap allocations during " << series.calls << " transcode calls";
}

TEST(no_allocation_test, counter_sees_every_heap_entry_point) {
  if (!WRENFOLD_COUNT_ALLOCATIONS) GTEST_SKIP() << "counted only in a plain build";
  struct probe_row {
    std::string_view name;
    std::function<void()> allocate;
  };
  const probe_row rows[] = {
      {"operator new",
       [] {
         int* p = new int(1);
         escape(p);
         delete p;
       }},
      {"malloc",
       [] {
         void* p = std::malloc(16);
         escape(p);
         std::free(p);
       }},
      {"calloc",
       [] {
         void* p = std::calloc(4, 4);
         escape(p);
         std::free(p);
       }},
      {"realloc",
       [] {
         void* p = std::realloc(nullptr, 16);
         escape(p);
         std::free(p);
       }},
      // zlib allocates through its default allocator, in its own library.
      {"zlib's init, inside libz",
       [] {
         coder_type coder;
         coder.deflate_init();
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const long before = testing::heap::allocations();
    row.allocate();
    EXPECT_GT(testing::heap::allocations(), before);
  }
}

enum class direction { compress, decompress };

struct mode_row {
  direction way;
  header_type header;
  flush_mode flush;  // used on every call while input remains; finish hands all input at once
};

constexpr header_type headers[] = {header_type::NONE, header_type::AUTO, header_type::DEFAULT,
                                   header_type::GZIP};

std::vector<mode_row> mode_rows() {
  std::vector<mode_row> rows;
  for (const auto header : headers) {
    for (const auto flush : {flush_mode::no_flush, flush_mode::sync_flush, flush_mode::full_flush,
                             flush_mode::finish}) {
      rows.push_back({direction::compress, header, flush});
    }
    for (const auto flush : {flush_mode::no_flush, flush_mode::sync_flush, flush_mode::finish}) {
      rows.push_back({direction::decompress, header, flush});
    }
  }
  return rows;
}

TEST(no_allocation_test, steady_state_transcoding_allocates_nothing) {
  if (!WRENFOLD_COUNT_ALLOCATIONS) GTEST_SKIP() << "counted only in a plain build";
  const bytes plain = testing::sample(testing::data_shape::text, 48 * 1024, 5);
  for (const auto& row : mode_rows()) {
    SCOPED_TRACE(::testing::Message()
                 << (row.way == direction::compress ? "compress " : "decompress ") << row.header
                 << " flush " << static_cast<int>(row.flush));
    // zlib's window bits of the stream the coder writes, or is given to read: gzip for AUTO.
    const bool reads_gzip = row.way == direction::decompress && row.header == header_type::AUTO;
    const int bits = testing::zlib_window(reads_gzip ? header_type::GZIP : row.header, 15,
                                          testing::coding::compress);
    const bytes input =
        row.way == direction::compress ? plain : testing::zlib_deflate(plain, 6, bits);
    bytes output(2 * plain.size() + 4096);  // written in place: no growth while counting
    coder_type coder;
    if (row.way == direction::compress) {
      coder.deflate_init(best_speed, default_strategy, deflated, default_window_bits,
                         default_memory_level, row.header);
    } else {
      coder.inflate_init(default_window_bits, row.header);
    }

    const std::size_t in_chunk = row.flush == flush_mode::finish ? input.size() : 700;
    // Decompression counts from the call after the first output: zlib allocates the window then.
    const auto series = steady_series(coder, input, output, in_chunk, 300, row.flush, -3,
                                      row.way == direction::compress);
    const std::size_t written = series.written;
    expect_no_allocation(coder, series);

    output.resize(written);
    if (row.way == direction::compress) {
      EXPECT_EQ(testing::inflate_whole(output, bits), plain);
    } else {
      EXPECT_EQ(output, plain);
    }
  }
}

// The parallel compressor makes its blocks, streams and threads at init; neither its transcode
// nor its workers allocate afterwards, across many blocks, flushes and the stream's end.
TEST(no_allocation_test, parallel_compressor_allocates_nothing_after_init) {
  if (!WRENFOLD_COUNT_ALLOCATIONS) GTEST_SKIP() << "counted only in a plain build";
  const bytes plain = testing::sample(testing::data_shape::text, 48 * 1024, 5);
  for (const flush_mode flush :
       {flush_mode::no_flush, flush_mode::sync_flush, flush_mode::full_flush, flush_mode::finish}) {
    SCOPED_TRACE(static_cast<int>(flush));
    parallel_compressor compressor(2);
    compressor.deflate_init({.header = header_type::GZIP}, 4096);
    bytes output(2 * plain.size() + 4096);
    const std::size_t in_chunk = flush == flush_mode::finish ? plain.size() : 700;
    const auto series = steady_series(compressor, plain, output, in_chunk, 300, flush, 5, true);
    expect_no_allocation(compressor, series);
    output.resize(series.written);
    EXPECT_EQ(testing::inflate_whole(output, 31), plain);
  }
}

// The member compressor likewise, on every engine: each worker's engine state and every block's
// room are made by deflate_init, whatever the engine, the members and the flushes.
TEST(no_allocation_test, member_compressor_allocates_nothing_after_init) {
  if (!WRENFOLD_COUNT_ALLOCATIONS) GTEST_SKIP() << "counted only in a plain build";
  const bytes plain = testing::sample(testing::data_shape::text, 48 * 1024, 5);
  const auto engines = testing::built_engines();
  for (const auto* engine : engines) {
    for (const flush_mode flush :
         {flush_mode::no_flush, flush_mode::sync_flush, flush_mode::finish}) {
      SCOPED_TRACE(::testing::Message() << engine->name << " " << static_cast<int>(flush));
      wrenfold::coders::member_compressor compressor(*engine, 2);
      compressor.deflate_init({.block_size = 4096, .bgzf = flush == flush_mode::finish});
      bytes output(2 * plain.size() + 4096);
      const std::size_t in_chunk = flush == flush_mode::finish ? plain.size() : 700;
      const auto series = steady_series(compressor, plain, output, in_chunk, 300, flush, 5, true);
      expect_no_allocation(compressor, series);
      output.resize(series.written);
      EXPECT_EQ(zlib::decompress(output), plain);
    }
  }
}

// Recording an index allocates only as points are made, and then amortised room (the points and
// their windows grow geometrically): the count stays logarithmic in the points, not one or more
// per point or per call.
TEST(no_allocation_test, recording_an_index_allocates_only_amortised_room_for_points) {
  if (!WRENFOLD_COUNT_ALLOCATIONS) GTEST_SKIP() << "counted only in a plain build";
  const bytes plain = testing::sample(testing::data_shape::text, 2'000'000, 5);
  auto expect_amortised = [&](coder_interface& compressor, auto points) {
    bytes output(2 * plain.size() + 4096);
    const auto series =
        steady_series(compressor, plain, output, 700, 300, flush_mode::no_flush, 5, true);
    ASSERT_FALSE(series.threw);
    ASSERT_TRUE(compressor.finished());
    const std::size_t made = points();
    EXPECT_GT(made, 30U);
    EXPECT_LE(series.allocations, 2 * static_cast<long>(std::bit_width(made) + 1))
        << made << " points in " << series.calls << " calls";
  };
  {
    SCOPED_TRACE("parallel_compressor");
    parallel_compressor compressor(2);
    compressor.deflate_init({.header = header_type::GZIP}, 4096);
    compressor.record_index(64 * 1024);
    expect_amortised(compressor, [&] { return compressor.index().points(); });
  }
  for (const auto* engine : testing::built_engines()) {
    SCOPED_TRACE(engine->name);
    wrenfold::coders::member_compressor compressor(*engine, 2);
    compressor.deflate_init({.block_size = 16 * 1024});
    compressor.record_index();
    expect_amortised(compressor, [&] { return compressor.index().points(); });
  }
}

// The streambuf adapters in steady state add no allocation of their own: once constructed and
// warmed up (a first write and flush, a first read that gave output), a series of writes of
// every size, flushes, and reads of every size through std::ostream and std::istream touches no
// heap. Both ends are memory the test made up front, so the sink and source allocate nothing.
TEST(no_allocation_test, steady_state_stream_writes_and_reads_allocate_nothing) {
  if (!WRENFOLD_COUNT_ALLOCATIONS) GTEST_SKIP() << "counted only in a plain build";
  const bytes plain = testing::sample(testing::data_shape::text, 48 * 1024 + 7, 9);
  // Sizes below and above buffer_size: the put and get areas, and the direct path.
  constexpr std::size_t buffer_size = 1000;
  constexpr std::size_t pieces[] = {1, 333, 2501, 77, 1000, 13};
  for (const auto header : {header_type::NONE, header_type::DEFAULT, header_type::GZIP}) {
    SCOPED_TRACE(::testing::Message() << header);
    testing::fixed_sink sink(2 * plain.size() + 4096);
    coder_type compressor;
    testing::open_compressor(compressor, header, best_speed);
    coders::coder_ostreambuf writer(compressor, sink, buffer_size);
    std::ostream out(&writer);
    const char* const text = reinterpret_cast<const char*>(plain.data());
    std::size_t at = 500, calls = 0;
    out.write(text, static_cast<std::streamsize>(at));
    out.flush();
    long before = testing::heap::allocations();
    for (; at < plain.size() && out; ++calls) {
      const std::size_t n = std::min(pieces[calls % std::size(pieces)], plain.size() - at);
      out.write(text + at, static_cast<std::streamsize>(n));
      if (calls % 3 == 2) out.flush();
      at += n;
    }
    long during = testing::heap::allocations() - before;
    ASSERT_TRUE(out.good());
    EXPECT_GT(calls, 10u) << "too short a series to be a steady state";
    EXPECT_EQ(during, 0) << "heap allocations during " << calls << " writes and flushes";
    writer.finish();
    const bytes packed(sink.contents().begin(), sink.contents().end());
    ASSERT_EQ(
        testing::inflate_whole(packed, testing::zlib_window(header, 15, testing::coding::compress)),
        plain);

    testing::memory_source source(packed);
    coder_type decompressor;
    decompressor.inflate_init(default_window_bits, header);
    coders::coder_istreambuf reader(decompressor, source, buffer_size);
    std::istream in(&reader);
    bytes got(plain.size() + 1);  // read in place: no growth while counting
    char* const room = reinterpret_cast<char*>(got.data());
    in.read(room, 1);  // zlib allocates its window on the first output
    at = static_cast<std::size_t>(in.gcount());
    before = testing::heap::allocations();
    for (calls = 0; in && at < got.size(); ++calls) {
      const std::size_t n = std::min(pieces[calls % std::size(pieces)], got.size() - at);
      in.read(room + at, static_cast<std::streamsize>(n));
      at += static_cast<std::size_t>(in.gcount());
    }
    during = testing::heap::allocations() - before;
    EXPECT_TRUE(in.eof());
    EXPECT_FALSE(in.bad());
    EXPECT_GT(calls, 10u) << "too short a series to be a steady state";
    EXPECT_EQ(during, 0) << "heap allocations during " << calls << " reads";
    got.resize(at);
    EXPECT_EQ(got, plain);
  }
}

// Member decoding allocates nothing between inflate_init and the end, however many members: the
// engine's raw decoder is opened by the init and reset at each member, on every engine and in
// every framing it reads, from the first call on.
TEST(no_allocation_test, member_decoding_allocates_nothing_after_init_across_members) {
  if (!WRENFOLD_COUNT_ALLOCATIONS) GTEST_SKIP() << "counted only in a plain build";
  const bytes plain = testing::sample(testing::data_shape::text, 48 * 1024 + 3, 10);
  // Twenty gzip members of about 2.4 KB of output each, as log rotation or BGZF cut a file.
  constexpr element_count member_count = 20;
  const std::size_t part = plain.size() / member_count + 1;
  bytes members;
  for (std::size_t at = 0; at < plain.size(); at += part) {
    const auto from = plain.begin() + static_cast<std::ptrdiff_t>(at);
    const bytes piece(from, from + static_cast<std::ptrdiff_t>(std::min(part, plain.size() - at)));
    const bytes member = testing::zlib_deflate(piece, 6, 31);
    members.insert(members.end(), member.begin(), member.end());
  }
  struct engine_row {
    const char* name;
    const engine_type& engine;
  };
  const engine_row engines[] = {
      {"zlib", engine()},
#ifdef WRENFOLD_HAVE_ISAL
      {"isal", isal::engine()},
#endif
  };
  struct row_type {
    header_type mode;     // the decoder's
    int bits;             // the stream's, as zlib takes them; 0: the twenty gzip members
    element_count count;  // members the decoder must find
  };
  const row_type rows[] = {
      {header_type::AUTO, 0, member_count}, {header_type::GZIP, 0, member_count},
      {header_type::AUTO, 31, 1},           {header_type::AUTO, 15, 1},
      {header_type::DEFAULT, 15, 1},        {header_type::NONE, -15, 1}};
  for (const auto& with : engines) {
    for (const auto& row : rows) {
      SCOPED_TRACE(::testing::Message()
                   << with.name << " decoder " << row.mode << ", stream window " << row.bits);
      const bytes input = row.bits == 0 ? members : testing::zlib_deflate(plain, 6, row.bits);
      bytes output(plain.size() + 4096);
      basic_member_decoder decoder(with.engine);
      decoder.inflate_init(default_window_bits, row.mode);
      const auto series =
          steady_series(decoder, input, output, 701, 307, flush_mode::no_flush, 5, true);
      const std::size_t written = series.written;
      expect_no_allocation(decoder, series);
      EXPECT_EQ(decoder.members(), row.count);
      output.resize(written);
      EXPECT_EQ(output, plain);
    }
  }
}

// What a member merely claims is never allocated: a header's stated length (up to 80 MiB) before
// the bytes arrive, nor a trailer's length (up to 64 MiB) that its compressed bytes could not hold,
// however many such members are in flight. A few hundred bytes of input must not take GiBs; the
// verdicts stay the member decoder's.
TEST(no_allocation_test, parallel_decompressor_allocates_no_claim_ahead_of_its_bytes) {
  if (!WRENFOLD_COUNT_ALLOCATIONS) GTEST_SKIP() << "counted only in a plain build";
  // A member with the WF subfield stating `stated` bytes, an empty fixed block, and a trailer
  // with the CRC-32 of nothing and the length `length`.
  const auto member = [](std::uint32_t stated, std::uint32_t length) {
    bytes m{0x1F, 0x8B, 8, 4, 0, 0, 0, 0, 0, 0xFF, 8, 0, 'W', 'F', 4, 0};
    for (const std::uint32_t value : {stated, 3u, 0u, length}) {
      for (int k = 0; k < 4; ++k) m.push_back(static_cast<element>(value >> (8 * k)));
    }
    m.erase(m.end() - 10, m.end() - 8);  // the block is two bytes: 03 00
    return m;
  };
  constexpr unsigned threads = 8;
  bytes claims_output;
  for (unsigned i = 0; i < 2 * threads; ++i) {
    const bytes m = member(30, (std::uint32_t{64} << 20) - 1);
    claims_output.insert(claims_output.end(), m.begin(), m.end());
  }
  bytes claims_input = member(std::uint32_t{80} << 20, 0);
  claims_input.resize(24);  // cut inside its trailer
  struct claim_row {
    const char* name;
    const bytes& input;
  };
  const claim_row rows[] = {{"trailers that claim 64 MiB", claims_output},
                            {"a header that claims 80 MiB", claims_input}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string expected;
    try {
      decompress_with(engine(), row.input, {});
    } catch (const zlib_error& e) {
      expected = e.what();
    }
    ASSERT_FALSE(expected.empty());
    parallel_decompressor decoder(engine(), threads);
    decoder.inflate_init();
    bytes room(std::size_t{1} << 16);
    std::string got;
    testing::heap::reset_largest();
    try {
      std::size_t at = 0;
      for (int call = 0; call < 100 && !decoder.finished(); ++call) {
        const auto [in_last, out_last] =
            decoder.transcode(const_element_array(row.input.data() + at, row.input.size() - at),
                              room, flush_mode::finish);
        at += static_cast<std::size_t>(in_last + 1);
      }
    } catch (const zlib_error& e) {
      got = e.what();
    }
    EXPECT_LT(testing::heap::largest(), std::size_t{1} << 20)
        << "the largest block asked for while decoding";
    EXPECT_EQ(got, expected);
  }
}

// Decoding to block boundaries and resuming at one allocate nothing once the engine's raw
// decoder is open.
TEST(no_allocation_test, boundaries_and_resume_allocate_nothing) {
  if (!WRENFOLD_COUNT_ALLOCATIONS) GTEST_SKIP() << "counted only in a plain build";
  const bytes plain = testing::sample(testing::data_shape::text, std::size_t{96} * 1024, 11);
  const bytes packed = testing::zlib_deflate(plain, 6, -15, Z_DEFAULT_STRATEGY, 1);
  const auto engines = testing::decoding_engines();
  for (const auto* with : engines) {
    SCOPED_TRACE(with->name);
    bytes output(plain.size());
    auto inflater = with->open_raw_inflater(default_window_bits);
    const long before = testing::heap::allocations();
    // Small slices, so that ISA-L too ends calls between blocks; the last boundary is kept.
    std::size_t in = 0, out = 0, point_in = 0, point_out = 0;
    unsigned point_bits = 0;
    for (bool ended = false; !ended && in < packed.size();) {
      const std::size_t in_size = std::min<std::size_t>(1 + in % 61, packed.size() - in);
      const auto step = inflater->inflate_to_boundary(packed.data() + in, in_size,
                                                      output.data() + out, output.size() - out);
      in += step.in_used;
      out += step.out_used;
      ended = step.ended;
      if (step.boundary) std::tie(point_in, point_bits, point_out) = std::tuple(in, step.bits, out);
    }
    ASSERT_NE(point_out, 0U);
    inflater->resume(output.data(), point_out, point_bits,
                     point_bits != 0 ? packed[point_in - 1] : element{0});
    const auto step = inflater->inflate(packed.data() + point_in, packed.size() - point_in,
                                        output.data() + point_out, output.size() - point_out);
    EXPECT_EQ(testing::heap::allocations(), before);
    EXPECT_TRUE(step.ended);
    EXPECT_EQ(output, plain);
  }
}

// Reads through an index that go on where the last one stopped allocate nothing once the
// reader's decoding context exists: it is taken from the pool and given back each time, and goes
// on through access points and into the next member without starting again.
TEST(no_allocation_test, sequential_indexed_reads_allocate_nothing_after_warm_up) {
  if (!WRENFOLD_COUNT_ALLOCATIONS) GTEST_SKIP() << "counted only in a plain build";
  const bytes plain = support::make_text(400 * 1024 + 5);
  const std::span<const element> all(plain);
  bytes packed = testing::zlib_deflate(all.first(300 * 1024), 6, 31);
  const bytes second = testing::zlib_deflate(all.subspan(300 * 1024), 6, 31);
  packed.insert(packed.end(), second.begin(), second.end());
  constexpr std::size_t pieces[] = {1, 333, 2501, 77, 4096, 13, 20000};
  for (const auto* with : testing::decoding_engines()) {
    SCOPED_TRACE(with->name);
    const coders::memory_source source(packed);
    const auto index =
        std::make_shared<const gzip_index>(build_index(source, {.spacing = 64 * 1024}, *with));
    ASSERT_GT(index->points(), 3U);
    const indexed_reader reader(source, index, *with);
    bytes got(plain.size());
    std::size_t at = reader.read_at(0, element_array(got.data(), 1000));
    const long before = testing::heap::allocations();
    std::size_t calls = 0;
    for (; at < plain.size(); ++calls) {
      const std::size_t n = std::min(pieces[calls % std::size(pieces)], plain.size() - at);
      const std::size_t read = reader.read_at(at, element_array(got.data() + at, n));
      at += read;
      if (read != n) break;
    }
    const long during = testing::heap::allocations() - before;
    ASSERT_EQ(at, plain.size()) << "a read gave fewer bytes than asked";
    EXPECT_GT(calls, 10U) << "too short a series to be a steady state";
    EXPECT_EQ(during, 0) << "heap allocations during " << calls << " reads";
    EXPECT_EQ(got, plain);
  }
}

}  // namespace
}  // namespace wrenfold::coders::zlib
