// The index cases. Building is timed against plain decoding with the same loop (build_index's:
// 256 KiB read from the source and 256 KiB of output room a call), both on ISA-L. The cases read
// the file from memory, where a read never waits, so a read's latency is its thread CPU time,
// which other processes on a busy machine disturb least; one thread against two is on the wall
// clock. --index mode reads the file through a file_source and times everything on the wall
// clock, as the peer programs are timed.
#include "index.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <thread>
#include <wrenfold/gzip-index.hpp>
#include <wrenfold/support/zlib-oracle.hpp>
#ifdef WRENFOLD_BENCH_ISAL
#include <wrenfold/coders-isal.hpp>
#endif

#include "engines.hpp"
#include "timing.hpp"

namespace wrenfold::bench {

// A size that is a whole number of MiB is named in MiB, otherwise in bytes: 67108864 gives "gzip
// text 64M", 1000 gives "gzip text 1000". The order of the three labels is the order of the cases
// that index_cases returns.
std::vector<std::string> index_case_labels(std::size_t size, const index_settings& settings) {
  const std::string name = "gzip text " + (size % (1 << 20) == 0 ? std::to_string(size >> 20) + "M"
                                                                 : std::to_string(size));
  return {"index " + name, "read 4K " + name + " latency",
          "read 4K " + name + " x" + std::to_string(settings.reads_a_round)};
}

#ifdef WRENFOLD_BENCH_ISAL

namespace {

namespace isal = coders::isal;
using coders::flush_mode;
using coders::random_access_source;

// The reads are 4 KiB, index points are set 1 MiB apart, and each decode call gets 256 KiB of
// input and 256 KiB of output room.
constexpr std::size_t read_size = 4096;
constexpr std::uint64_t spacing = std::uint64_t{1} << 20;
constexpr std::size_t chunk = 256 * 1024;

// The uncompressed size, and the number of gzip members that the decoder reports once it is
// finished.
struct decoded_type {
  std::uint64_t size = 0;
  std::int64_t members = 0;
};

// The whole file through isal::member_decoder in build_index's loop, the output dropped.
decoded_type plain_decode(const random_access_source& file) {
  // The source is refilled only when the last chunk is fully used and unread bytes remain. The
  // finish flush is asked for once the whole file has been read. The output buffer is overwritten
  // on each call.
  isal::member_decoder decoder;
  decoder.inflate_init();
  bytes in(chunk), out(chunk);
  const std::uint64_t size = file.size();
  std::uint64_t position = 0, produced = 0;
  std::size_t filled = 0, used = 0;
  while (!decoder.finished()) {
    if (used == filled && position < size) {
      filled = file.read_at(position, in);
      position += filled;
      used = 0;
    }
    const auto [in_last, out_last] =
        decoder.transcode({in.data() + used, filled - used}, out,
                          position >= size ? flush_mode::finish : flush_mode::no_flush);
    // The transcode results are the indices of the last byte used and the last byte produced, so
    // adding 1 turns each into a count.
    used += static_cast<std::size_t>(in_last + 1);
    produced += static_cast<std::uint64_t>(out_last + 1);
  }
  return {produced, decoder.members()};
}

coders::gzip_index build(const random_access_source& file) {
  return coders::build_index(file, {.spacing = spacing}, isal::engine());
}

// The size is found by saving the index into a string stream and taking the stream's length.
std::size_t saved_size(const coders::gzip_index& index) {
  std::ostringstream out;
  index.save(out);
  return out.str().size();
}

// A GZIDX file of the same points: its header, 18 bytes a point, and a whole 32 KiB window for
// every point but a member's first byte (every member's start is a point).
std::size_t gzidx_size(std::size_t points, std::int64_t members) {
  // This subtraction relies on there being at least as many points as members. For 65 points and 1
  // member: 35 + 18·65 + 32768·64 = 2098357 bytes.
  return 35 + 18 * points + 32768 * (points - static_cast<std::size_t>(members));
}

// Read offsets drawn evenly over the data, each with room for a whole read.
class offsets_type {
 public:
  // last_ is the highest offset that still leaves a full 4 KiB read. If the data is no larger than
  // one read, last_ is 0 and every offset is 0.
  offsets_type(std::uint64_t size, std::uint64_t seed)
      : rng_(seed), last_(size > read_size ? size - read_size : 0) {}
  // The modulo keeps each draw in 0..last_ inclusive.
  std::uint64_t next() { return rng_() % (last_ + 1); }

 private:
  std::mt19937_64 rng_;
  std::uint64_t last_;
};

void read_one(const coders::indexed_reader& reader, std::uint64_t offset, bytes& out) {
  // The expected length is clipped at the end of the data. With offsets from offsets_type and data
  // of at least 4 KiB, this always expects a full 4096 bytes.
  if (reader.read_at(offset, out) != std::min<std::uint64_t>(read_size, reader.size() - offset)) {
    fail("an indexed read came short");
  }
}

// `count` reads on one thread, or split between this thread and one more.
void read_many(const coders::indexed_reader& reader, offsets_type& offsets, int count,
               bool two_threads) {
  // All offsets are drawn before any thread starts, so the generator is never used by two threads.
  // Both variants also draw the same number of offsets.
  std::vector<std::uint64_t> at(static_cast<std::size_t>(count));
  for (auto& offset : at) offset = offsets.next();
  // Each thread has its own output buffer and takes every second offset, starting at `first`. Both
  // threads read through the same reader.
  auto some = [&reader, &at](std::size_t first) {
    bytes out(read_size);
    for (std::size_t k = first; k < at.size(); k += 2) read_one(reader, at[k], out);
  };
  if (!two_threads) {
    bytes out(read_size);
    for (const std::uint64_t offset : at) read_one(reader, offset, out);
    return;
  }
  // The second thread takes the odd positions and this thread takes the even ones. This thread
  // then joins the second before the pass counts as done.
  std::thread other(some, 1);
  some(0);
  other.join();
}

// Reads compared with the plain data before anything is timed.
void check_reads(const coders::indexed_reader& reader, std::span<const element> plain) {
  if (reader.size() != plain.size()) fail("the index gives another size than the data's");
  // The seed 99 differs from the timed seeds 1, 2 and 3, so the checked offsets are not the ones
  // that get timed.
  offsets_type offsets(plain.size(), 99);
  bytes out(read_size);
  for (int k = 0; k < 50; ++k) {
    const std::uint64_t offset = offsets.next();
    read_one(reader, offset, out);
    if (!std::equal(out.begin(), out.end(), plain.begin() + static_cast<std::ptrdiff_t>(offset))) {
      fail("an indexed read differs from the plain data");
    }
  }
}

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  // The lower nearest rank is floor(fraction·(n−1)). With 201 samples and 0.9, that is sorted
  // index 180. An empty list gives 0.
  return values.empty()
             ? 0
             : values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

}  // namespace

bool index_cases_built() { return true; }

std::vector<case_result> index_cases(std::span<const element> plain,
                                     const index_settings& settings) {
  // The whole text becomes one gzip member at zlib level 6.
  const bytes packed =
      support::zlib_deflate(plain, 6, support::zlib_window(coders::zlib::header_type::GZIP));
  const coders::memory_source file(packed);
  const auto labels = index_case_labels(plain.size(), settings);

  const auto index = std::make_shared<const coders::gzip_index>(build(file));
  const decoded_type decoded = plain_decode(file);
  // The size is checked before anything is timed, so the decode times cover the full data.
  if (decoded.size != plain.size()) fail("isal-decode gave another size than the data's");
  const std::vector<std::function<void()>> builds{[&file] { plain_decode(file); },
                                                  [&file] { build(file); }};
  // The two closures alternate within each round. With no clock argument, interleave uses thread
  // CPU time, which fits the in-memory reads.
  auto build_seconds = interleave(settings.build_rounds, builds);
  // The empty sample list keeps `seconds` aligned by index with `engines` and `sizes`. gzidx has
  // only a size.
  build_seconds.emplace_back();  // gzidx: a size, not a time
  std::vector<case_result> results;
  results.push_back(
      {.op = "index",
       .level = 0,
       .framing = "gzip",
       .label = labels[0],
       .chunk = chunk,
       .bytes = plain.size(),
       .engines = {"isal-decode", "index-isal", "gzidx"},
       .sizes = {plain.size(), saved_size(*index), gzidx_size(index->points(), decoded.members)},
       .seconds = std::move(build_seconds),
       .threaded = false});

  const coders::indexed_reader reader(file, index, isal::engine());
  check_reads(reader, plain);
  offsets_type single(plain.size(), 1);
  bytes out(read_size);
  // Each sample draws a fresh offset and reuses the same output buffer.
  const std::vector<std::function<void()>> one_read{[&] { read_one(reader, single.next(), out); }};
  results.push_back({.op = "read",
                     .level = 0,
                     .framing = "gzip",
                     .label = labels[1],
                     .chunk = read_size,
                     .bytes = read_size,
                     .engines = {"reader-isal"},
                     .sizes = {read_size},
                     .seconds = interleave(settings.read_samples, one_read),
                     .threaded = false});

  // Separate generators give each pass its own offset sequence. This keeps the one-thread and
  // two-thread draws independent of how the rounds interleave.
  offsets_type first(plain.size(), 2), second(plain.size(), 3);
  const int count = settings.reads_a_round;
  const std::vector<std::function<void()>> passes{[&] { read_many(reader, first, count, false); },
                                                  [&] { read_many(reader, second, count, true); }};
  results.push_back({.op = "read",
                     .level = 0,
                     .framing = "gzip",
                     .label = labels[2],
                     .chunk = read_size,
                     .bytes = read_size * static_cast<std::size_t>(count),
                     .engines = {"reader-isal-1t", "reader-isal-2t"},
                     .sizes = {read_size, read_size},
                     .seconds = interleave(settings.pair_rounds, passes, wall_seconds),
                     .threaded = true});
  return results;
}

int index_file_mode(const std::string& path, const index_settings& settings) {
  const coders::file_source file(path);
  std::vector<double> decode_seconds, build_seconds;
  decoded_type decoded;
  std::shared_ptr<const coders::gzip_index> index;
  // Both on the wall clock here, as the peers are timed.
  for (int round = 0; round < settings.build_rounds; ++round) {
    const bool decode_first = round % 2 == 0;
    for (int k = 0; k < 2; ++k) {
      const double start = wall_seconds();
      if ((k == 0) == decode_first) {
        decoded = plain_decode(file);
        decode_seconds.push_back(wall_seconds() - start);
      } else {
        index = std::make_shared<const coders::gzip_index>(build(file));
        build_seconds.push_back(wall_seconds() - start);
      }
    }
  }
  const coders::indexed_reader reader(file, index, isal::engine());
  // The reader's size comes from the index, so this check compares it with what plain decoding
  // produced.
  if (reader.size() != decoded.size) fail("the index gives another size than decoding");

  // The same seeds as index_cases (1, then 2 and 3) are used.
  offsets_type single(reader.size(), 1);
  bytes out(read_size);
  std::vector<double> latencies;
  // Each read is timed on its own, so the median and p90 describe single 4 KiB reads on the file
  // source.
  for (int k = 0; k < settings.read_samples; ++k) {
    const std::uint64_t offset = single.next();
    const double start = wall_seconds();
    read_one(reader, offset, out);
    latencies.push_back(wall_seconds() - start);
  }
  offsets_type first(reader.size(), 2), second(reader.size(), 3);
  const int count = settings.reads_a_round;
  const std::vector<std::function<void()>> passes{[&] { read_many(reader, first, count, false); },
                                                  [&] { read_many(reader, second, count, true); }};
  const auto pass_seconds = interleave(settings.pair_rounds, passes, wall_seconds);

  const std::size_t index_bytes = saved_size(*index);
  const std::size_t gzidx_bytes = gzidx_size(index->points(), decoded.members);
  // Medians are used for both times. decode/build is the build speed over the decode speed: a
  // decode of 0.5 s and a build of 0.6 s print 0.8333.
  const double build = median(build_seconds), decode = median(decode_seconds);
  std::printf("file %s\n", path.c_str());
  std::printf("compressed_bytes %llu\n", static_cast<unsigned long long>(file.size()));
  std::printf("uncompressed_bytes %llu\n", static_cast<unsigned long long>(decoded.size));
  std::printf("points %zu\nmembers %lld\n", index->points(),
              static_cast<long long>(decoded.members));
  std::printf("decode_seconds %.6f\nbuild_seconds %.6f\nbuild_speed_over_decode %.4f\n", decode,
              build, decode / build);
  std::printf("read_median_ms %.4f\nread_p90_ms %.4f\n", 1e3 * median(latencies),
              1e3 * percentile(latencies, 0.9));
  std::printf("one_thread_reads_per_second %.1f\ntwo_thread_reads_per_second %.1f\n",
              count / median(pass_seconds[0]), count / median(pass_seconds[1]));
  std::printf("two_thread_rate_ratio %.4f\n", ratio_of(pass_seconds[0], pass_seconds[1]));
  std::printf("index_bytes %zu\ngzidx_bytes %zu\nindex_over_gzidx %.4f\n", index_bytes, gzidx_bytes,
              static_cast<double>(index_bytes) / static_cast<double>(gzidx_bytes));
  return 0;
}

#else

// Without ISA-L, no index cases are built, and main prints that they need it.
bool index_cases_built() { return false; }

std::vector<case_result> index_cases(std::span<const element>, const index_settings&) { return {}; }

// --index cannot run without the ISA-L engine, so it goes straight to fail.
int index_file_mode(const std::string&, const index_settings&) {
  fail("--index needs a build with the ISA-L engine (libisal-dev)");
}

#endif

}  // namespace wrenfold::bench
