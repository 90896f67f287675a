// Many coders at once: each thread drives coders of its own through compression and
// decompression in every header mode and checks each result against the input. Distinct coders
// share only the library's read-only tables and the captured zlib version, so a race detector
// must stay silent. Parallel compressors, each with worker threads of its own, run on every
// caller thread too: streams abandoned with blocks in flight, compressors reopened mid-stream and
// destroyed mid-stream must neither race nor hang; so must member compressors, on each engine
// that can run them. One indexed_reader serves many threads at once, its pool of decoding
// contexts passed between them, beside a thread reading it in order through an istream. Parallel
// decompressors, each with worker threads and an in-order thread of its own, decode every kind of
// file on many caller threads at once, sharing one index, through re-inits, closes and
// destruction mid-stream. Failures are collected per thread and reported by the main thread.
#include <gtest/gtest.h>

#include <array>
#include <istream>
#include <latch>
#include <memory>
#include <random>
#include <thread>
#include <wrenfold/coders-member-compressor.hpp>
#include <wrenfold/coders-parallel-decompressor.hpp>
#include <wrenfold/coders-zlib-parallel.hpp>
#include <wrenfold/gzip-index.hpp>

#include "engines.hpp"
#include "interop.hpp"
#include "support.hpp"

#ifdef WRENFOLD_HAVE_ISAL
#include <wrenfold/coders-isal.hpp>
#endif

namespace {

namespace zl = wrenfold::coders::zlib;
namespace wc = wrenfold::coders;
using namespace wrenfold::testing;
using wrenfold::coders::const_element_array;
using zl::coder_type;
using zl::header_type;

constexpr int thread_count = 8;
constexpr int rounds = 4;
constexpr header_type all_headers[] = {header_type::NONE, header_type::AUTO, header_type::DEFAULT,
                                       header_type::GZIP};

// Drives coder over the whole input with random input pieces and output room (1 .. limit bytes),
// no_flush until the input is used up, then finish. Positions and totals are checked on every
// call (total_out leaves out gzip framing on compression); a coder that stops making progress is
// a failure (drive_fault).
bytes run(coder_type& coder, const bytes& input, std::size_t limit, std::mt19937& rng,
          bool counts_framing = false) {
  return pump(coder, input,
              {.in_chunk = limit,
               .out_chunk = limit,
               .seed = static_cast<std::uint32_t>(rng()),
               .first = -3,
               .counts_framing = counts_framing});
}

// One thread's work; returns what went wrong, one line per fault.
std::vector<std::string> work(int id, const bytes& shared_input, std::uint32_t shared_crc) {
  std::vector<std::string> faults;
  std::mt19937 rng(static_cast<std::uint32_t>(100 + id));
  const auto own_input =
      sample(id % 2 == 0 ? data_shape::random : data_shape::zeros,
             20000 + static_cast<std::size_t>(id) * 997, static_cast<std::uint32_t>(id));
  coder_type compressor;  // both reused across rounds: every init restarts them
  coder_type decompressor;
  for (int round = 0; round < rounds; ++round) {
    for (const auto header : all_headers) {
      for (const bytes* input : {&shared_input, &own_input}) {
        const std::string where = "thread " + std::to_string(id) + " round " +
                                  std::to_string(round) + " " + std::string(zl::image(header)) +
                                  (input == &shared_input ? " shared" : " own") + ": ";
        try {
          const int level = (id + round) % 10;
          compressor.deflate_init(level, zl::default_strategy, zl::deflated,
                                  zl::default_window_bits, zl::default_memory_level, header);
          const auto packed =
              run(compressor, *input, 1 + rng() % 5000, rng, header == header_type::GZIP);
          if (compressor.total_in() != static_cast<std::int64_t>(input->size())) {
            faults.push_back(where + "compressor total_in");
          }
          // A zlib or gzip stream also decodes with detection.
          const auto decoder =
              round % 2 == 1 && header != header_type::NONE ? header_type::AUTO : header;
          decompressor.inflate_init(zl::default_window_bits, decoder);
          if (run(decompressor, packed, 1 + rng() % 5000, rng) != *input) {
            faults.push_back(where + "round trip differs");
          }
          if (decompressor.total_out() != static_cast<std::int64_t>(input->size())) {
            faults.push_back(where + "decompressor total_out");
          }
        } catch (const std::exception& e) {
          faults.push_back(where + e.what());
        }
      }
    }
    if (zl::crc32(0, const_element_array(shared_input.data(), shared_input.size())) != shared_crc) {
      faults.push_back("thread " + std::to_string(id) + ": crc32 differs");
    }
    if (zl::version() != zlibVersion()) {
      faults.push_back("thread " + std::to_string(id) + ": version differs");
    }
  }
  return faults;
}

// Parallel compressors with 2 or 3 workers each: every framing with drawn block sizes, slices and
// flushes, each stream begun over one abandoned mid-way (with blocks on the workers), sometimes
// closed first, and read back by plain zlib; between rounds one more compressor is destroyed with
// blocks in flight.
std::vector<std::string> parallel_work(int id, const bytes& shared_input) {
  std::vector<std::string> faults;
  std::mt19937 rng(static_cast<std::uint32_t>(300 + id));
  for (int round = 0; round < rounds; ++round) {
    const unsigned workers = 2 + static_cast<unsigned>(id + round) % 2;
    zl::parallel_compressor compressor(workers);
    for (const auto header : all_headers) {
      const std::string where = "parallel thread " + std::to_string(id) + " round " +
                                std::to_string(round) + " " + std::string(zl::image(header)) + ": ";
      try {
        const std::size_t block_size = std::size_t{1024} << rng() % 4;
        // The abandoned stream: other options, part of the input, room for a few bytes.
        compressor.deflate_init({.level = 1, .header = header_type::GZIP}, 1024);
        bytes scratch(1 + rng() % 64);
        compressor.transcode(const_element_array(shared_input.data(), 1 + rng() % 20000), scratch,
                             wrenfold::coders::flush_mode::no_flush);
        if (rng() % 2 == 0) compressor.close();
        compressor.deflate_init({.level = (id + round) % 10, .header = header}, block_size);
        const auto packed = pump(compressor, shared_input,
                                 {.in_chunk = 1 + rng() % 9000,
                                  .out_chunk = 1 + rng() % 9000,
                                  .seed = static_cast<std::uint32_t>(rng()),
                                  .flush = wrenfold::support::flush_policy::mixed,
                                  .flush_chunks = true,
                                  .counts_framing = header == header_type::GZIP});
        if (compressor.total_in() != static_cast<std::int64_t>(shared_input.size())) {
          faults.push_back(where + "total_in");
        }
        const auto read = header == header_type::AUTO ? header_type::DEFAULT : header;
        const auto result = zlib_inflate(packed, zlib_window(read));
        if (!result.complete() || result.consumed != packed.size() ||
            result.output != shared_input) {
          faults.push_back(where + "round trip differs");
        }
      } catch (const std::exception& e) {
        faults.push_back(where + e.what());
      }
    }
    try {
      zl::parallel_compressor dropped(workers);
      dropped.deflate_init({.header = header_type::DEFAULT}, 1024);
      bytes scratch(16);
      dropped.transcode(const_element_array(shared_input.data(), 8 * 1024), scratch,
                        wrenfold::coders::flush_mode::sync_flush);
    } catch (const std::exception& e) {
      faults.push_back("parallel thread " + std::to_string(id) + " dropped: " + e.what());
    }
  }
  return faults;
}

// Member compressors with 2 or 3 workers each, on zlib and on ISA-L when it is built: plain and
// BGZF with drawn levels, block sizes, slices and flushes, each stream begun over one of the other
// kind abandoned mid-way (with members on the workers), sometimes closed first, and read back by
// the member decoder; between rounds one more compressor is destroyed with members in flight.
std::vector<std::string> member_work(int id, const bytes& shared_input) {
  std::vector<const wc::engine_type*> engines{&zl::engine()};
#ifdef WRENFOLD_HAVE_ISAL
  engines.push_back(&wc::isal::engine());
#endif
  std::vector<std::string> faults;
  std::mt19937 rng(static_cast<std::uint32_t>(400 + id));
  for (int round = 0; round < rounds; ++round) {
    const unsigned workers = 2 + static_cast<unsigned>(id + round) % 2;
    for (const auto* engine : engines) {
      wc::member_compressor compressor(*engine, workers);
      for (const bool bgzf : {false, true}) {
        const std::string where = "member thread " + std::to_string(id) + " round " +
                                  std::to_string(round) + " " + engine->name +
                                  (bgzf ? " BGZF: " : ": ");
        try {
          const wc::level_range levels = engine->levels;
          compressor.deflate_init({.block_size = 1024, .bgzf = !bgzf});
          bytes scratch(1 + rng() % 64);
          compressor.transcode(const_element_array(shared_input.data(), 1 + rng() % 20000), scratch,
                               wc::flush_mode::no_flush);
          if (rng() % 2 == 0) compressor.close();
          compressor.deflate_init(
              {.level = levels.first + (id + round) % (levels.last - levels.first + 1),
               .block_size = std::size_t{1024} << rng() % 4,
               .bgzf = bgzf});
          const auto packed = pump(compressor, shared_input,
                                   {.in_chunk = 1 + rng() % 9000,
                                    .out_chunk = 1 + rng() % 9000,
                                    .seed = static_cast<std::uint32_t>(rng()),
                                    .flush = wrenfold::support::flush_policy::mixed,
                                    .flush_chunks = true});
          if (compressor.total_in() != static_cast<std::int64_t>(shared_input.size()) ||
              compressor.total_out() != static_cast<std::int64_t>(packed.size())) {
            faults.push_back(where + "totals");
          }
          if (zl::decompress(packed, {.header = header_type::GZIP}) != shared_input) {
            faults.push_back(where + "round trip differs");
          }
        } catch (const std::exception& e) {
          faults.push_back(where + e.what());
        }
      }
      try {
        wc::member_compressor dropped(*engine, workers);
        dropped.deflate_init({.block_size = 1024});
        bytes scratch(16);
        dropped.transcode(const_element_array(shared_input.data(), 8 * 1024), scratch,
                          wc::flush_mode::sync_flush);
      } catch (const std::exception& e) {
        faults.push_back("member thread " + std::to_string(id) + " dropped: " + e.what());
      }
    }
  }
  return faults;
}

#ifdef WRENFOLD_HAVE_ISAL
// The same for ISA-L coders: each thread compresses and decompresses with coders of its own, and
// the one-shot calls and member decoder on ISA-L run beside them.
std::vector<std::string> isal_work(int id, const bytes& shared_input) {
  namespace is = wrenfold::coders::isal;
  std::vector<std::string> faults;
  std::mt19937 rng(static_cast<std::uint32_t>(200 + id));
  is::coder_type compressor;
  is::coder_type decompressor;
  for (int round = 0; round < rounds; ++round) {
    for (const auto header : all_headers) {
      const std::string where = "ISA-L thread " + std::to_string(id) + " round " +
                                std::to_string(round) + " " + std::string(zl::image(header)) + ": ";
      try {
        compressor.deflate_init((id + round) % 4, header);
        const auto packed = pump(compressor, shared_input,
                                 {.in_chunk = 1 + rng() % 5000,
                                  .out_chunk = 1 + rng() % 5000,
                                  .seed = static_cast<std::uint32_t>(rng()),
                                  .counts_framing = header == header_type::GZIP});
        decompressor.inflate_init(zl::default_window_bits, header);
        const auto unpacked = pump(decompressor, packed,
                                   {.in_chunk = 1 + rng() % 5000,
                                    .out_chunk = 1 + rng() % 5000,
                                    .seed = static_cast<std::uint32_t>(rng())});
        const auto reading = header == header_type::NONE ? header : header_type::AUTO;
        if (unpacked != shared_input || is::decompress(packed, {.header = reading}) != unpacked) {
          faults.push_back(where + "round trip differs");
        }
      } catch (const std::exception& e) {
        faults.push_back(where + e.what());
      }
    }
  }
  return faults;
}
#endif

TEST(thread_stress_test, coders_in_many_threads_at_once_round_trip) {
  const auto shared_input = sample(data_shape::text, 60000, 17);
  const auto shared_crc =
      zl::crc32(0, const_element_array(shared_input.data(), shared_input.size()));
  std::vector<std::vector<std::string>> faults(thread_count);
  std::latch start(thread_count);
  {
    std::vector<std::jthread> threads;
    for (int id = 0; id < thread_count; ++id) {
      threads.emplace_back([&, id] {
        start.arrive_and_wait();  // all threads begin together
        auto& mine = faults[static_cast<std::size_t>(id)];
        mine = work(id, shared_input, shared_crc);
        const auto parallel = parallel_work(id, shared_input);
        mine.insert(mine.end(), parallel.begin(), parallel.end());
        const auto members = member_work(id, shared_input);
        mine.insert(mine.end(), members.begin(), members.end());
#ifdef WRENFOLD_HAVE_ISAL
        const auto more = isal_work(id, shared_input);
        mine.insert(mine.end(), more.begin(), more.end());
#endif
      });
    }
  }
  for (const auto& list : faults) {
    for (const auto& fault : list) ADD_FAILURE() << fault;
  }
}

// The files the parallel decompressors read, made once and shared by every thread: members that
// state their length (the member compressor's, BGZF), a plain gzip member (decoded in order), and
// two plain members read through one index shared by all, with access points inside the first.
struct decompressor_file {
  const char* name;
  bytes file;
  const bytes* plain;
  std::shared_ptr<const wc::gzip_index> index;
};

std::vector<decompressor_file> decompressor_files(const bytes& shared_input,
                                                  const bytes& long_input) {
  const auto members = [&](const wc::member_options& options) {
    wc::member_compressor compressor(zl::engine(), 2);
    compressor.deflate_init(options);
    return pump(compressor, shared_input, {.counts_framing = true});
  };
  const std::span<const wc::element> all(long_input);
  bytes two = zlib_deflate(all.first(150'000), 6, 31);
  const bytes second = zlib_deflate(all.subspan(150'000), 1, 31);
  two.insert(two.end(), second.begin(), second.end());
  const wc::memory_source source(two);
  auto index = std::make_shared<const wc::gzip_index>(
      wc::build_index(source, {.spacing = std::uint64_t{64} * 1024}));
  std::vector<decompressor_file> files;
  files.push_back({"sized members", members({.block_size = 4096}), &shared_input, nullptr});
  files.push_back({"BGZF", members({.bgzf = true}), &shared_input, nullptr});
  files.push_back({"plain member", zlib_deflate(shared_input, 6, 31), &shared_input, nullptr});
  files.push_back({"indexed", std::move(two), &long_input, std::move(index)});
  return files;
}

void open_for(wc::parallel_decompressor& decoder, const decompressor_file& f) {
  if (f.index) {
    decoder.inflate_init(f.index);
  } else {
    decoder.inflate_init();
  }
}

// Hands over part of a file with a little output room, leaving the stream mid-way.
void begin_part(wc::parallel_decompressor& decoder, const decompressor_file& f, std::mt19937& rng) {
  bytes room(1 + rng() % 64);
  const std::size_t part = 1 + rng() % f.file.size();
  decoder.transcode(const_element_array(f.file.data(), part), room,
                    wrenfold::coders::flush_mode::no_flush);
}

// Parallel decompressors with 1 to 3 workers each (every count in three rounds), on every decoding
// engine: each file decoded in drawn slices, first over a stream of another file dropped mid-way
// (sometimes closed first), and checked against its data; between rounds one more decoder is
// destroyed mid-stream.
std::vector<std::string> decompressor_work(int id, const std::vector<decompressor_file>& files) {
  const auto engines = decoding_engines();
  std::vector<std::string> faults;
  std::mt19937 rng(static_cast<std::uint32_t>(700 + id));
  for (int round = 0; round < 3; ++round) {
    const auto& engine = *engines[static_cast<std::size_t>(id + round) % engines.size()];
    const unsigned workers = 1 + static_cast<unsigned>(id + round) % 3;
    wc::parallel_decompressor decoder(engine, workers);
    for (std::size_t k = 0; k < files.size(); ++k) {
      const auto& f = files[(k + static_cast<std::size_t>(id)) % files.size()];
      const std::string where = "decompressor thread " + std::to_string(id) + " round " +
                                std::to_string(round) + " " + engine.name + " " + f.name + ": ";
      try {
        open_for(decoder, files[(k + 1 + static_cast<std::size_t>(id)) % files.size()]);
        begin_part(decoder, files[(k + 1 + static_cast<std::size_t>(id)) % files.size()], rng);
        if (rng() % 2 == 0) decoder.close();
        open_for(decoder, f);
        // Chunks each ended by a drawn flush, then finish: a decoder ends only with finish.
        const auto out = pump(decoder, f.file,
                              {.in_chunk = 1 + rng() % 9000,
                               .out_chunk = 1 + rng() % 9000,
                               .seed = static_cast<std::uint32_t>(rng()),
                               .flush = wrenfold::support::flush_policy::mixed,
                               .flush_chunks = true});
        if (out != *f.plain || !decoder.finished() ||
            decoder.total_in() != static_cast<std::int64_t>(f.file.size())) {
          faults.push_back(where + "the output or the totals differ");
        }
      } catch (const std::exception& e) {
        faults.push_back(where + e.what());
      }
    }
    try {
      const auto& f = files[static_cast<std::size_t>(id + round) % files.size()];
      wc::parallel_decompressor dropped(engine, workers + 1);
      open_for(dropped, f);
      begin_part(dropped, f, rng);
    } catch (const std::exception& e) {
      faults.push_back("decompressor thread " + std::to_string(id) + " dropped: " + e.what());
    }
  }
  return faults;
}

TEST(thread_stress_test, parallel_decompressors_in_many_threads_at_once) {
  const auto shared_input = sample(data_shape::text, 60000, 17);
  const auto long_input = wrenfold::support::make_text(200'000);
  const auto files = decompressor_files(shared_input, long_input);
  std::vector<std::vector<std::string>> faults(thread_count);
  std::latch start(thread_count);
  {
    std::vector<std::jthread> threads;
    threads.reserve(thread_count);
    for (int id = 0; id < thread_count; ++id) {
      threads.emplace_back([&, id] {
        start.arrive_and_wait();
        faults[static_cast<std::size_t>(id)] = decompressor_work(id, files);
      });
    }
  }
  for (const auto& list : faults) {
    for (const auto& fault : list) ADD_FAILURE() << fault;
  }
}

// Drawn ranges through the shared reader, each compared with the plain data: a third go straight
// on from where the thread's last read stopped, so that a context another thread left there may
// be taken up; most are a few KB, some run past several access points or the end.
std::vector<std::string> index_reads(int id, const wc::indexed_reader& reader, const bytes& plain) {
  std::vector<std::string> faults;
  std::mt19937 rng(static_cast<std::uint32_t>(500 + id));
  std::uint64_t next = 0;
  bytes out;
  for (int read = 0; read < 60; ++read) {
    const std::uint64_t offset = rng() % 3 == 0 ? next : rng() % (plain.size() + 10);
    const std::size_t length = 1 + rng() % (rng() % 4 == 0 ? 150'000 : 5'000);
    const std::string where = "index reader thread " + std::to_string(id) + " read at " +
                              std::to_string(offset) + " of " + std::to_string(length) + ": ";
    out.assign(length, 0);
    try {
      const std::size_t got = reader.read_at(offset, out);
      const std::size_t first = std::min<std::size_t>(offset, plain.size());
      const std::size_t expected = std::min(length, plain.size() - first);
      if (got != expected ||
          !std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(got),
                      plain.begin() + static_cast<std::ptrdiff_t>(first))) {
        faults.push_back(where + "differs from the plain data");
      }
      next = offset + got;
    } catch (const std::exception& e) {
      faults.push_back(where + e.what());
    }
  }
  return faults;
}

// The whole data in order through an istream over the shared reader, in drawn pieces, with a
// seek back now and then.
std::vector<std::string> index_stream(const wc::indexed_reader& reader, const bytes& plain) {
  std::vector<std::string> faults;
  std::mt19937 rng(600);
  try {
    wc::indexed_istreambuf buffer(reader, 16 * 1024);
    std::istream in(&buffer);
    in.exceptions(std::ios_base::badbit);
    bytes got(plain.size());
    std::size_t at = 0;
    while (at < plain.size()) {
      if (rng() % 16 == 0) {
        at -= std::min<std::size_t>(at, rng() % 100'000);
        in.seekg(static_cast<std::streamoff>(at));
      }
      const std::size_t length = std::min<std::size_t>(1 + rng() % 40'000, plain.size() - at);
      in.read(reinterpret_cast<char*>(got.data() + at), static_cast<std::streamsize>(length));
      if (static_cast<std::size_t>(in.gcount()) != length) {
        faults.push_back("index stream: a short read at " + std::to_string(at));
        return faults;
      }
      at += length;
    }
    if (got != plain) faults.push_back("index stream: the data read in order differs");
    if (in.get() != std::istream::traits_type::eof()) faults.push_back("index stream: no end");
  } catch (const std::exception& e) {
    faults.push_back(std::string("index stream: ") + e.what());
  }
  return faults;
}

TEST(thread_stress_test, one_indexed_reader_serves_many_threads_at_once) {
  // Two gzip members, so that reads cross a member start as well as points inside a member.
  const bytes plain = wrenfold::support::make_text(900'000);
  const std::span<const wc::element> all(plain);
  bytes packed = zlib_deflate(all.first(700'000), 6, 31);
  const bytes second = zlib_deflate(all.subspan(700'000), 1, 31);
  packed.insert(packed.end(), second.begin(), second.end());
  scratch_dir dir;
  write_file(dir / "data.gz", packed);
  const wc::file_source file(dir / "data.gz");
  const wc::memory_source memory(packed);

  for (const auto* engine : decoding_engines()) {
    const std::array<const wc::random_access_source*, 2> sources{&file, &memory};
    for (const auto* source : sources) {
      SCOPED_TRACE(std::string(engine->name) + (source == &file ? " file" : " memory"));
      const auto index = std::make_shared<const wc::gzip_index>(
          wc::build_index(*source, {.spacing = 64 * 1024}, *engine));
      const wc::indexed_reader reader(*source, index, *engine);
      std::vector<std::vector<std::string>> faults(thread_count + 1);
      std::latch start(thread_count + 1);
      {
        std::vector<std::jthread> threads;
        for (int id = 0; id <= thread_count; ++id) {
          threads.emplace_back([&, id] {
            start.arrive_and_wait();
            faults[static_cast<std::size_t>(id)] =
                id == thread_count ? index_stream(reader, plain) : index_reads(id, reader, plain);
          });
        }
      }
      for (const auto& list : faults) {
        for (const auto& fault : list) ADD_FAILURE() << fault;
      }
    }
  }
}

}  // namespace
