// Every allocation of the coders failing in turn: the zlib and ISA-L coders, the member encoder,
// both member decoders and the index builder, through every init and re-init and transcode calls
// across headers, members, flushes and the end; and the one-shot calls of every engine. At each
// fault point the call throws std::bad_alloc or a zlib_error with MEM_ERROR, and the same object
// then closes, opens again and makes a whole stream.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <wrenfold/coders-engine.hpp>
#include <wrenfold/coders-zlib.hpp>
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

// One stream a coder makes after an init: the init, its input and the pump's plan.
struct job {
  std::function<void(wc::coder_interface&)> open;
  const bytes* input;
  pump_plan plan = {};
};

struct coder_row {
  std::string name;
  std::function<std::unique_ptr<wc::coder_interface>()> make;
  std::vector<job> jobs;  // run in order on one object: the later inits are re-inits
};

// Where a run of a row's jobs stands: the job, whether it is open, its pump, and the length of
// each stream made so far (in room[job]).
struct run_state {
  std::size_t job = 0;
  bool opened = false;
  pump_state at;
  std::vector<std::size_t> made;
};

// Runs the jobs on `coder` from where `run` stands: a run that threw goes on from the init or
// the call that failed.
void run_jobs(wc::coder_interface& coder, const std::vector<job>& jobs, std::vector<bytes>& room,
              run_state& run) {
  for (; run.job != jobs.size(); ++run.job, run.opened = false, run.at = {}) {
    const job& next = jobs[run.job];
    if (!run.opened) {
      next.open(coder);
      run.opened = true;
    }
    run.made.push_back(pump_into(coder, *next.input, room[run.job], next.plan, run.at));
  }
}

// The streams a run made.
std::vector<bytes> streams(const std::vector<bytes>& room, const run_state& run) {
  std::vector<bytes> made;
  for (std::size_t i = 0; i != run.made.size(); ++i) {
    made.emplace_back(room[i].begin(), room[i].begin() + static_cast<std::ptrdiff_t>(run.made[i]));
  }
  return made;
}

std::vector<bytes> run_jobs(wc::coder_interface& coder, const std::vector<job>& jobs,
                            std::vector<bytes>& room) {
  run_state run;
  run_jobs(coder, jobs, room, run);
  return streams(room, run);
}

// The inputs: text, a zlib stream, a raw stream and a file of two gzip members whose headers
// carry every field (the decoders grow the name, comment and extra field as they read them).
struct inputs {
  bytes text = sample(data_shape::text, 40 * 1024, 3);
  bytes zlib_stream = zl::compress(text);
  bytes raw_stream = zl::compress(text, {.header = zl::header_type::NONE});
  zl::gzip_header fields{.name = "notes.txt",
                         .comment = "kept for the sweep",
                         .extra = {'W', 'F', 2, 0, 1, 2},
                         .mtime = 1700000000,
                         .os = 3,
                         .text = true,
                         .header_crc = true};
  bytes members = two_members();

  bytes two_members() const {
    bytes file = zl::compress(text, {.header = zl::header_type::GZIP, .gzip = fields});
    // The second member's fields are longer, so that they grow in the call that ends the first.
    zl::gzip_header longer = fields;
    longer.name.append(300, 'n');
    longer.comment.append(2000, 'c');
    longer.extra.resize(3000, 'x');
    longer.extra[2] = static_cast<wc::element>((longer.extra.size() - 4) & 0xFF);
    longer.extra[3] = static_cast<wc::element>((longer.extra.size() - 4) >> 8);
    const bytes second =
        zl::compress(bytes(text.begin(), text.begin() + 9000),
                     {.level = 1, .header = zl::header_type::GZIP, .gzip = longer});
    file.insert(file.end(), second.begin(), second.end());
    return file;
  }
};

const inputs& data() {
  static const inputs made;
  return made;
}

std::vector<coder_row> coder_rows() {
  const inputs& in = data();
  const pump_plan synced{.sync_midway = true};
  std::vector<coder_row> rows;
  rows.push_back(
      {"zlib coder_type",
       [] { return std::make_unique<zl::coder_type>(); },
       {{[](auto& c) {
           static_cast<zl::coder_type&>(c).deflate_init(6, zl::default_strategy, zl::deflated, 15,
                                                        8, zl::header_type::GZIP);
         },
         &in.text, synced},
        {[](auto& c) { static_cast<zl::coder_type&>(c).inflate_init(15, zl::header_type::AUTO); },
         &in.zlib_stream},
        {[](auto& c) {
           static_cast<zl::coder_type&>(c).deflate_init(1, zl::default_strategy, zl::deflated, 9, 1,
                                                        zl::header_type::NONE);
         },
         &in.text, synced},
        {[](auto& c) { static_cast<zl::coder_type&>(c).inflate_init(15, zl::header_type::NONE); },
         &in.raw_stream}}});
  rows.push_back(
      {"zlib member_encoder",
       [] { return std::make_unique<zl::member_encoder>(); },
       {{[&in](auto& c) {
           static_cast<zl::member_encoder&>(c).deflate_init(
               {.header = zl::header_type::GZIP, .gzip = in.fields});
         },
         &in.text, synced},
        {[](auto& c) { static_cast<zl::member_encoder&>(c).deflate_init(); }, &in.text}}});
  for (const auto* engine : decoding_engines()) {
    rows.push_back(
        {std::string(engine->name) + " member decoder",
         [engine] { return std::make_unique<wc::basic_member_decoder>(*engine); },
         {{[](auto& c) { static_cast<wc::basic_member_decoder&>(c).inflate_init(); }, &in.members},
          {[](auto& c) {
             static_cast<wc::basic_member_decoder&>(c).inflate_init(15, zl::header_type::DEFAULT);
           },
           &in.zlib_stream}}});
    rows.push_back({std::string(engine->name) + " index builder",
                    [engine] { return std::make_unique<wc::index_builder>(*engine); },
                    {{[](auto& c) {
                        auto& builder = static_cast<wc::index_builder&>(c);
                        builder.inflate_init({.spacing = 64 * 1024});
                      },
                      &in.members}}});
  }
#ifdef WRENFOLD_HAVE_ISAL
  rows.push_back(
      {"isal coder_type",
       [] { return std::make_unique<coders::isal::coder_type>(); },
       {{[&in](auto& c) { static_cast<coders::isal::coder_type&>(c).deflate_init(2, in.fields); },
         &in.text, synced},
        {[](auto& c) {
           static_cast<coders::isal::coder_type&>(c).inflate_init(15, zl::header_type::GZIP);
         },
         &in.members},
        {[](auto& c) {
           static_cast<coders::isal::coder_type&>(c).deflate_init(0, zl::header_type::DEFAULT, 12);
         },
         &in.text, synced}}});
#endif
  return rows;
}

// Every coder, every allocation of its inits and streams failing in turn.
TEST(allocation_faults, coders_fail_cleanly_and_stay_usable) {
  for (const auto& row : coder_rows()) {
    SCOPED_TRACE(row.name);
    std::vector<bytes> room(row.jobs.size(), bytes(256 * 1024));
    const auto whole = [&] {
      auto coder = row.make();
      return run_jobs(*coder, row.jobs, room);
    }();
    sweep(fault_kind::allocation, [&](fault_window& window) {
      auto coder = row.make();
      run_state run;
      run.made.reserve(row.jobs.size());
      if (!window.attempt([&] { run_jobs(*coder, row.jobs, room, run); })) {
        EXPECT_EQ(streams(room, run), whole);
      } else {
        // Going on without closing, from the call that failed: it fails again, or what comes out
        // is whole. Nothing is lost behind a call that seems to succeed.
        try {
          run_jobs(*coder, row.jobs, room, run);
          EXPECT_EQ(streams(room, run), whole) << "going on after the failure";
        } catch (const pump_fault& e) {
          ADD_FAILURE() << "going on after the failure: " << e.what();
        } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): a refusal is right
        }
      }
      coder->close();
      EXPECT_EQ(run_jobs(*coder, row.jobs, room), whole) << "after the failure";
    });
  }
}

// The index a builder made, asked for under the sweep: it allocates the index's copy.
TEST(allocation_faults, index_builder_hands_over_its_index_or_throws) {
  const inputs& in = data();
  for (const auto* engine : decoding_engines()) {
    SCOPED_TRACE(engine->name);
    wc::index_builder builder(*engine);
    builder.inflate_init({.spacing = 64 * 1024});
    bytes room(256 * 1024);
    pump_into(builder, in.members, room);
    const std::size_t points = builder.index().points();
    sweep(fault_kind::allocation, [&](fault_window& window) {
      std::optional<wc::gzip_index> index;
      if (!window.attempt([&] { index = builder.index(); })) {
        EXPECT_EQ(index->points(), points);
      }
    });
  }
}

// The one-shot calls of every engine, each a whole round trip under the sweep.
TEST(allocation_faults, one_shot_calls_fail_cleanly) {
  const inputs& in = data();
  struct one_shot_row {
    std::string name;
    std::function<bytes()> round_trip;
  };
  std::vector<one_shot_row> rows{
      {"zlib",
       [&] {
         return zl::decompress(
             zl::compress(in.text, {.header = zl::header_type::GZIP, .gzip = in.fields}));
       }},
      {"zlib members", [&] { return zl::decompress(in.members); }},
  };
  for (const auto* engine : decoding_engines()) {
    rows.push_back({std::string("decompress_with ") + engine->name,
                    [&in, engine] { return wc::decompress_with(*engine, in.members, {}); }});
  }
  rows.push_back({"compress_with zlib", [&] {
                    zl::coder_type coder;
                    coder.deflate_init();
                    return zl::decompress(wc::compress_with(coder, in.text, 1024));
                  }});
#ifdef WRENFOLD_HAVE_ISAL
  rows.push_back({"isal", [&] {
                    return coders::isal::decompress(coders::isal::compress(
                        in.text, {.header = zl::header_type::GZIP, .gzip = in.fields}));
                  }});
#endif
#ifdef WRENFOLD_HAVE_LIBDEFLATE
  rows.push_back({"libdeflate", [&] {
                    return coders::libdeflate::decompress(coders::libdeflate::compress(
                        in.text, {.header = zl::header_type::GZIP, .gzip = in.fields}));
                  }});
  rows.push_back(
      {"libdeflate members", [&] { return coders::libdeflate::decompress(in.members); }});
#endif
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const bytes whole = row.round_trip();
    sweep(fault_kind::allocation, [&](fault_window& window) {
      bytes got;
      if (!window.attempt([&] { got = row.round_trip(); })) {
        EXPECT_EQ(got, whole);
      }
    });
  }
}

}  // namespace
}  // namespace wrenfold::testing
