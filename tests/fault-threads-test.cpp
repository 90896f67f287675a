// The threaded coders under failing allocations and failing thread starts: the parallel and
// member compressors and the parallel decompressor, through construction, init, transcode and
// destruction in the middle of a stream. At each fault point the call throws what the failure
// may raise (std::bad_alloc or a zlib_error with MEM_ERROR; std::system_error from a thread
// start), no thread outlives its coder, and the same coder then closes, opens again and makes a
// whole stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <wrenfold/coders-member-compressor.hpp>
#include <wrenfold/coders-parallel-decompressor.hpp>
#include <wrenfold/coders-zlib-parallel.hpp>
#include <wrenfold/gzip-index.hpp>

#include "engines.hpp"
#include "fault-pump.hpp"
#include "fault-sweep.hpp"
#include "support.hpp"

namespace wrenfold::testing {
namespace {

namespace wc = coders;
namespace zl = coders::zlib;
using heap::fault_kind;

constexpr unsigned threads = 2;

// Threads of this process, as the kernel lists them, once those that were just joined are gone
// (a joined thread may stay listed for a moment while the kernel releases it); waits up to a
// second for the count to come down to `expected` (the largest size_t: read once).
std::size_t live_threads(std::size_t expected) {
  std::size_t count = 0;
  for (int tries = 0; tries < 1000; ++tries) {
    count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task")) {
      ++count;
    }
    if (count <= expected) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return count;
}

// A threaded coder: how it is made and opened, what it is given and what it makes whole.
struct threaded_row {
  std::string name;
  std::function<std::unique_ptr<wc::coder_interface>()> make;
  std::function<void(wc::coder_interface&)> open;
  const bytes* input;
  pump_plan plan = {};
  // Asked of the coder once its stream is finished, under the sweep too (an index, say).
  std::function<void(wc::coder_interface&)> after = [](wc::coder_interface&) {};
  bool compresses = false;
};

struct inputs {
  bytes text = sample(data_shape::text, 160 * 1024, 9);
  zl::gzip_header fields{.name = "threads.txt", .comment = "swept", .extra = {'W', 'F', 1, 0, 7}};
  bytes bgzf;     // lengths in every member's header: decoded on the workers
  bytes members;  // gzip members without lengths: decoded in order
  std::shared_ptr<const wc::gzip_index> index;

  inputs() {
    wc::member_compressor compressor(zl::engine(), threads);
    compressor.deflate_init({.level = 6, .block_size = 16 * 1024, .bgzf = true});
    bgzf = drive(compressor, text);
    members = zl::compress(text, {.header = zl::header_type::GZIP, .gzip = fields});
    members.insert(members.end(), bgzf.begin(), bgzf.end());
    index = std::make_shared<const wc::gzip_index>(
        wc::build_index(wc::memory_source(members), {.spacing = 64 * 1024}));
  }

  static bytes drive(wc::coder_interface& coder, const bytes& input) {
    bytes out(input.size() * 2 + 4096);
    out.resize(pump_into(coder, input, out));
    return out;
  }
};

const inputs& data() {
  static const inputs made;
  return made;
}

std::vector<threaded_row> threaded_rows() {
  const inputs& in = data();
  const pump_plan synced{.sync_midway = true};
  std::vector<threaded_row> rows;
  rows.push_back(
      {"parallel_compressor", [] { return std::make_unique<zl::parallel_compressor>(threads); },
       [&in](auto& c) {
         auto& compressor = static_cast<zl::parallel_compressor&>(c);
         compressor.deflate_init({.header = zl::header_type::GZIP, .gzip = in.fields}, 16 * 1024);
         compressor.record_index(64 * 1024);
       },
       &in.text, synced, [](auto& c) { static_cast<zl::parallel_compressor&>(c).index(); }});
  for (const auto* engine : built_engines()) {
    if (engine->open_raw_deflater == nullptr) continue;
    rows.push_back({std::string("member_compressor, BGZF, ") + engine->name,
                    [engine] { return std::make_unique<wc::member_compressor>(*engine, threads); },
                    [](auto& c) {
                      auto& compressor = static_cast<wc::member_compressor&>(c);
                      compressor.deflate_init({.block_size = 16 * 1024, .bgzf = true});
                      compressor.record_index(64 * 1024);
                    },
                    &in.text, synced,
                    [](auto& c) { static_cast<wc::member_compressor&>(c).index(); }});
    rows.push_back({std::string("member_compressor, header fields, ") + engine->name,
                    [engine] { return std::make_unique<wc::member_compressor>(*engine, threads); },
                    [&in](auto& c) {
                      static_cast<wc::member_compressor&>(c).deflate_init(
                          {.level = 1, .block_size = 32 * 1024, .gzip = in.fields});
                    },
                    &in.text, synced});
  }
  for (auto& row : rows) row.compresses = true;  // all so far
  for (const auto* engine : decoding_engines()) {
    const auto make = [engine] {
      return std::make_unique<wc::parallel_decompressor>(*engine, threads);
    };
    rows.push_back({std::string("parallel_decompressor, BGZF, ") + engine->name, make,
                    [](auto& c) { static_cast<wc::parallel_decompressor&>(c).inflate_init(); },
                    &in.bgzf});
    rows.push_back({std::string("parallel_decompressor, members, ") + engine->name, make,
                    [](auto& c) { static_cast<wc::parallel_decompressor&>(c).inflate_init(); },
                    &in.members});
    rows.push_back(
        {std::string("parallel_decompressor, indexed, ") + engine->name, make,
         [&in](auto& c) { static_cast<wc::parallel_decompressor&>(c).inflate_init(in.index); },
         &in.members});
  }
  return rows;
}

// Where a run of a row stands: whether the coder is open for it, and its pump; a run that threw
// goes on from the init or the call that failed. Returns the length of the stream in room.
struct run_state {
  bool opened = false;
  pump_state at;
};

std::size_t run_from(const threaded_row& row, wc::coder_interface& coder, bytes& room,
                     run_state& run) {
  if (!run.opened) {
    row.open(coder);
    run.opened = true;
  }
  const std::size_t n = pump_into(coder, *row.input, room, row.plan, run.at);
  row.after(coder);
  return n;
}

bytes run_whole(const threaded_row& row, wc::coder_interface& coder, bytes& room) {
  run_state run;
  const std::size_t n = run_from(row, coder, room, run);
  return {room.begin(), room.begin() + static_cast<std::ptrdiff_t>(n)};
}

// Whether room[0 .. n) is the row's whole stream: the bytes of `whole` from a decoder; from a
// compressor, a gzip stream of the row's input. (A compressor's bytes are held to another thread
// count's elsewhere; here what matters is that nothing was lost or changed.)
bool is_whole(const threaded_row& row, const bytes& room, std::size_t n, const bytes& whole) {
  if (!row.compresses) {
    return n == whole.size() && std::equal(whole.begin(), whole.end(), room.begin());
  }
  try {
    return zl::decompress(wc::const_element_array(room.data(), n)) == *row.input;
  } catch (const std::exception&) {
    return false;
  }
}

void sweep_threaded(fault_kind kind) {
  const std::size_t threads_before = live_threads(std::numeric_limits<std::size_t>::max());
  for (const auto& row : threaded_rows()) {
    SCOPED_TRACE(row.name);
    bytes room(std::size_t{1} << 20), second_room(room.size());
    const bytes whole = [&] {
      auto coder = row.make();
      return run_whole(row, *coder, room);
    }();
    const bytes half(row.input->begin(),
                     row.input->begin() + static_cast<std::ptrdiff_t>(row.input->size() / 2));
    // Two whole streams, made by a coder that is built, opened, run and opened again under the
    // sweep; after a failure, the run that failed goes on without closing: the call that failed
    // fails again, or the stream comes out whole.
    sweep(kind, [&](fault_window& window) {
      std::unique_ptr<wc::coder_interface> coder;
      run_state first, second;
      std::size_t first_made = 0, second_made = 0;
      bool first_done = false;
      const auto both = [&] {
        if (!first_done) {
          first_made = run_from(row, *coder, room, first);
          first_done = true;
        }
        second_made = run_from(row, *coder, second_room, second);
      };
      if (!window.attempt([&] {
            coder = row.make();
            both();
          })) {
        EXPECT_TRUE(is_whole(row, room, first_made, whole));
        EXPECT_TRUE(is_whole(row, second_room, second_made, whole));
      } else if (coder) {
        try {
          both();
          EXPECT_TRUE(is_whole(row, room, first_made, whole) &&
                      is_whole(row, second_room, second_made, whole))
              << "going on after the failure: streams of " << first_made << " and " << second_made
              << " bytes, whole " << whole.size();
        } catch (const pump_fault& e) {
          ADD_FAILURE() << "going on after the failure: " << e.what();
        } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): a refusal is right
        }
      }
      if (!coder) coder = row.make();
      coder->close();
      run_state again;
      EXPECT_TRUE(is_whole(row, room, run_from(row, *coder, room, again), whole))
          << "after the failure";
      coder.reset();
      EXPECT_EQ(live_threads(threads_before), threads_before) << "threads left running";
    });
    // A coder destroyed in the middle of its stream, with units in flight.
    sweep(kind, [&](fault_window& window) {
      window.attempt([&] {
        auto coder = row.make();
        row.open(*coder);
        for (std::size_t at = 0; at < half.size();) {
          const auto [in_last, out_last] =
              coder->transcode(wc::const_element_array(
                                   half.data() + at, std::min<std::size_t>(8192, half.size() - at)),
                               room, wc::flush_mode::no_flush);
          at += static_cast<std::size_t>(in_last + 1);
        }
      });
      EXPECT_EQ(live_threads(threads_before), threads_before) << "threads left running";
    });
  }
}

TEST(allocation_faults, threaded_coders_fail_cleanly_and_stay_usable) {
  sweep_threaded(fault_kind::allocation);
}

TEST(thread_start_faults, threaded_coders_refuse_to_start_and_stay_usable) {
  sweep_threaded(fault_kind::thread_start);
}

}  // namespace
}  // namespace wrenfold::testing
