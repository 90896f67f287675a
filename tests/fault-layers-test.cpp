// The layers over the coders under failing allocations: both streambufs, and the index from
// building to reading (built from a file, saved, loaded, exported and imported in both foreign
// formats, read through indexed_reader and indexed_istreambuf). At each fault point the call
// throws std::bad_alloc or a zlib_error with MEM_ERROR (through a stream: the stream's badbit,
// with the exception rethrown where the stream asks for it), nothing half made is handed out,
// and the objects go on working.
#include <gtest/gtest.h>

#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>
#include <wrenfold/coder-streams.hpp>
#include <wrenfold/coders-member-compressor.hpp>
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

// Two gzip members, each holding the whole 200 KiB text: the first at the default level with a
// name, comment and extra field, the second at level 1 with none.
struct inputs {
  bytes text = sample(data_shape::text, 200 * 1024, 4);
  // Members are initialised in declaration order, so text is already filled when two_members()
  // compresses it.
  bytes file = two_members();

  bytes two_members() const {
    bytes members = zl::compress(text, {.header = zl::header_type::GZIP,
                                        .gzip = {.name = "a", .comment = "b", .extra = {1, 2}}});
    const bytes second = zl::compress(text, {.level = 1, .header = zl::header_type::GZIP});
    members.insert(members.end(), second.begin(), second.end());
    return members;
  }
  // What decompressing file must give: the text twice, 2 × 204800 = 409600 bytes.
  bytes whole() const {
    bytes both = text;
    both.insert(both.end(), text.begin(), text.end());
    return both;
  }
};

// Built on the first call and shared by every test; each test calls it before its first sweep
// starts.
const inputs& data() {
  static const inputs made;
  return made;
}

// Indexes are compared through their saved bytes.
std::string saved(const wc::gzip_index& index) {
  std::ostringstream out;
  index.save(out);
  return out.str();
}

// Writing through coder_ostreambuf and reading back through coder_istreambuf, each from a coder
// opened for the attempt; the coders are then closed, opened again and used for a whole stream.
TEST(allocation_faults, streambufs_fail_cleanly) {
  const inputs& in = data();
  const bytes packed = zl::compress(in.text, {.header = zl::header_type::GZIP});
  fixed_sink sink(packed.size() * 2);
  bytes read_back(in.text.size());
  zl::coder_type compressor;
  zl::member_decoder decompressor;
  // Each call re-inits the compressor and empties the sink. The flush after the first 5000 bytes
  // and the final finish() give the sweep fault points in a sync flush and at the stream's end as
  // well as in plain writes.
  const auto write_all = [&] {
    compressor.deflate_init(6, zl::default_strategy, zl::deflated, 15, 8, zl::header_type::GZIP);
    sink.clear();
    wc::coder_ostreambuf buffer(compressor, sink, 8192);
    std::ostream out(&buffer);
    // With badbit set, a failure inside the streambuf is rethrown out of write and reaches
    // window.attempt, instead of only marking the stream.
    out.exceptions(std::ios::badbit);
    const auto* chars = reinterpret_cast<const char*>(in.text.data());
    out.write(chars, 5000);
    out << std::flush;
    out.write(chars + 5000, static_cast<std::streamsize>(in.text.size() - 5000));
    buffer.finish();
    return bytes(sink.contents().begin(), sink.contents().end());
  };
  const auto read_all = [&] {
    decompressor.inflate_init();
    memory_source source(packed);
    wc::coder_istreambuf buffer(decompressor, source, 4096);
    std::istream stream(&buffer);
    stream.exceptions(std::ios::badbit);
    stream.read(reinterpret_cast<char*>(read_back.data()),
                static_cast<std::streamsize>(read_back.size()));
    // The peek at EOF also checks that nothing follows the text, so a read that gives more than
    // the text counts as wrong.
    return stream.gcount() == static_cast<std::streamsize>(read_back.size()) &&
           stream.peek() == std::char_traits<char>::eof();
  };
  // The reference is made before any fault is injected; every attempt that completes must give
  // exactly these bytes.
  const bytes written = write_all();
  ASSERT_EQ(zl::decompress(written), in.text);
  sweep(fault_kind::allocation, [&](fault_window& window) {
    bytes made;
    if (!window.attempt([&] { made = write_all(); })) {
      EXPECT_EQ(made, written);
    }
    // close() resets a coder that the failure may have left mid-stream; write_all then opens it
    // again with deflate_init.
    compressor.close();
    EXPECT_EQ(write_all(), written) << "after the failure";
  });
  sweep(fault_kind::allocation, [&](fault_window& window) {
    bool whole = false;
    if (!window.attempt([&] { whole = read_all(); })) {
      EXPECT_TRUE(whole);
      EXPECT_EQ(read_back, in.text);
    }
    // As above for the decoder: closed, then opened again by read_all through inflate_init.
    decompressor.close();
    EXPECT_TRUE(read_all()) << "after the failure";
    EXPECT_EQ(read_back, in.text);
  });
}

// Building an index, on every engine with a streaming decoder, and every way of storing one.
TEST(allocation_faults, index_building_saving_and_loading_fail_cleanly) {
  const inputs& in = data();
  const wc::memory_source file(in.file);
  for (const auto* engine : decoding_engines()) {
    SCOPED_TRACE(engine->name);
    // Each engine's own reference; a build that completes under the sweep must save to the same
    // bytes.
    const std::string whole = saved(wc::build_index(file, {.spacing = 64 * 1024}, *engine));
    sweep(fault_kind::allocation, [&](fault_window& window) {
      std::optional<wc::gzip_index> index;
      if (!window.attempt(
              [&] { index = wc::build_index(file, {.spacing = 64 * 1024}, *engine); })) {
        EXPECT_TRUE(saved(*index) == whole);
      }
    });
  }
  // More than two points makes the writers and readers below go through several access points, not
  // just one.
  const wc::gzip_index index = wc::build_index(file, {.spacing = 64 * 1024});
  ASSERT_GT(index.points(), 2U);
  struct format_row {
    std::string name;
    std::function<void(const wc::gzip_index&, std::ostream&)> write;
    std::function<wc::gzip_index(std::istream&)> read;
  };
  // Each row pairs a writer with the reader for the same format: the native save/load, and the
  // GZIDX export/import.
  const format_row formats[] = {
      {"wrenfold", [](const auto& i, auto& out) { i.save(out); },
       [](auto& from) { return wc::gzip_index::load(from); }},
      {"GZIDX", [](const auto& i, auto& out) { i.export_gzidx(out); },
       [](auto& from) { return wc::gzip_index::import_gzidx(from); }},
  };
  for (const auto& format : formats) {
    SCOPED_TRACE(format.name);
    std::ostringstream reference;
    format.write(index, reference);
    const std::string stored = reference.str();
    sweep(fault_kind::allocation, [&](fault_window& window) {
      std::ostringstream out;
      if (!window.attempt([&] { format.write(index, out); })) {
        EXPECT_TRUE(out.str() == stored);
      }
    });
    // Loads under the sweep are compared with a clean load of the same stored bytes, not with the
    // index they were written from.
    const std::string reloaded = [&] {
      std::istringstream from(stored);
      return saved(format.read(from));
    }();
    sweep(fault_kind::allocation, [&](fault_window& window) {
      // A fresh stream for each fault point, since a failed read leaves the previous one partway
      // through.
      std::istringstream from(stored);
      std::optional<wc::gzip_index> loaded;
      if (!window.attempt([&] { loaded = format.read(from); })) {
        EXPECT_TRUE(saved(*loaded) == reloaded);
      }
    });
  }
}

// bgzip's .gzi of a BGZF file, written and read back with the file it indexes.
TEST(allocation_faults, gzi_files_fail_cleanly) {
  const inputs& in = data();
  wc::member_compressor compressor(zl::engine(), 1);
  // BGZF blocks of 16 KiB. record_index() makes the compressor keep the index that index() hands
  // over once pump_into has finished the stream.
  compressor.deflate_init({.block_size = 16 * 1024, .bgzf = true});
  compressor.record_index();
  // The text's size plus 64 KiB of room for block headers and trailers; the vector is then cut to
  // the length pump_into reports.
  bytes bgzf(in.text.size() + 65536);
  bgzf.resize(pump_into(compressor, in.text, bgzf));
  const wc::memory_source file(bgzf);
  const wc::gzip_index index = compressor.index();
  std::ostringstream reference;
  index.export_gzi(reference);
  const std::string stored = reference.str();
  const std::string reloaded = [&] {
    std::istringstream from(stored);
    // Reading a .gzi needs the file it indexes as well as the stored bytes.
    return saved(wc::gzip_index::import_gzi(from, file));
  }();
  sweep(fault_kind::allocation, [&](fault_window& window) {
    std::ostringstream out;
    if (!window.attempt([&] { index.export_gzi(out); })) {
      EXPECT_TRUE(out.str() == stored);
    }
  });
  sweep(fault_kind::allocation, [&](fault_window& window) {
    std::istringstream from(stored);
    std::optional<wc::gzip_index> loaded;
    if (!window.attempt([&] { loaded = wc::gzip_index::import_gzi(from, file); })) {
      EXPECT_TRUE(saved(*loaded) == reloaded);
    }
  });
}

// Reads through an index: the reader's construction, reads at access points and between them,
// and an istream over it; after a failure the same reader reads everything right.
TEST(allocation_faults, indexed_reads_fail_cleanly) {
  const inputs& in = data();
  const bytes whole = in.whole();
  const wc::memory_source file(in.file);
  const auto index =
      std::make_shared<const wc::gzip_index>(wc::build_index(file, {.spacing = 64 * 1024}));
  bytes got(whole.size());
  // Offsets: the start; inside the first member; 10 bytes before its end (204790), so a 30000-byte
  // read crosses into the second member; inside the second member; and the last 100 bytes, where
  // the min below cuts the length to 100.
  const std::uint64_t offsets[] = {0, 70000, 200 * 1024 - 10, 300000, whole.size() - 100};
  for (const auto* engine : decoding_engines()) {
    SCOPED_TRACE(engine->name);
    // Each read lands in got at its own offset and is checked against whole. Only the n bytes
    // returned are compared, and the first mismatch returns false.
    const auto read_all = [&](const wc::indexed_reader& reader) {
      for (const auto offset : offsets) {
        const std::size_t n = reader.read_at(
            offset, wc::element_array(got.data() + offset,
                                      std::min<std::size_t>(30000, whole.size() - offset)));
        if (!std::equal(got.begin() + static_cast<std::ptrdiff_t>(offset),
                        got.begin() + static_cast<std::ptrdiff_t>(offset + n),
                        whole.begin() + static_cast<std::ptrdiff_t>(offset)))
          return false;
      }
      return true;
    };
    sweep(fault_kind::allocation, [&](fault_window& window) {
      std::optional<wc::indexed_reader> reader;
      bool right = false;
      // The reader is constructed inside the attempt so that its constructor's allocations are
      // swept too. If it threw, reader stays empty and is built fresh below.
      if (!window.attempt([&] {
            reader.emplace(file, index, *engine);
            right = read_all(*reader);
          })) {
        EXPECT_TRUE(right);
      }
      if (!reader) reader.emplace(file, index, *engine);
      EXPECT_TRUE(read_all(*reader)) << "after the failure";
    });
    // One reader is shared by every fault point of this sweep, so the check at the end shows that
    // a failure inside an istreambuf does not spoil the reader under it.
    const wc::indexed_reader reader(file, index, *engine);
    sweep(fault_kind::allocation, [&](fault_window& window) {
      bool right = false;
      if (!window.attempt([&] {
            wc::indexed_istreambuf buffer(reader, 16 * 1024);
            std::istream stream(&buffer);
            stream.exceptions(std::ios::badbit);
            // The 100000 bytes from 150000 run to 250000, across the member boundary at 204800.
            stream.seekg(150000);
            stream.read(reinterpret_cast<char*>(got.data()), 100000);
            right = stream.gcount() == 100000 &&
                    std::equal(got.begin(), got.begin() + 100000, whole.begin() + 150000);
          })) {
        EXPECT_TRUE(right);
      }
      EXPECT_TRUE(read_all(reader)) << "after the failure";
    });
  }
}

}  // namespace
}  // namespace wrenfold::testing
