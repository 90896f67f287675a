// The member compressor's files in the programs users run: gzip, pigz, Python and bgzip read
// every member back; on BGZF output bgzip's own check passes, it indexes the file and reads any
// range from the middle through that index.
#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <string>
#include <vector>
#include <wrenfold/coders-member-compressor.hpp>
#include <wrenfold/coders-zlib.hpp>

#include "engines.hpp"
#include "interop.hpp"

namespace {

namespace zl = wrenfold::coders::zlib;
namespace wc = wrenfold::coders;
using namespace wrenfold::testing;

// Three threads and 50,000-byte blocks, below BGZF's 65,280-byte limit: 400,000 bytes give eight
// members and 700,000 give fourteen, with BGZF's end-of-file member after them.
bytes member_file(const wc::engine_type& engine, const bytes& data, bool bgzf) {
  wc::member_compressor compressor(engine, 3);
  compressor.deflate_init({.block_size = 50000, .bgzf = bgzf});
  return pump(compressor, data, {});
}

// Text, then noise, then text again: members of both kinds.
bytes mixed(std::size_t size) {
  // Halves and quarters by integer division: for 700,000 bytes that is 350,000 of text, 175,000 of
  // noise and 175,000 of text, with a distinct seed for each part.
  bytes data = sample(data_shape::text, size / 2, 7);
  const bytes noise = sample(data_shape::random, size / 4, 8);
  const bytes more = sample(data_shape::text, size / 4, 9);
  data.insert(data.end(), noise.begin(), noise.end());
  data.insert(data.end(), more.begin(), more.end());
  return data;
}

TEST(member_interop_test, every_reader_reads_every_member) {
  const std::vector<std::string> readers{
      "gzip -dc", "pigz -dc", "bgzip -dc",
      python() + " -c 'import gzip, sys; sys.stdout.buffer.write(gzip.open(sys.argv[1]).read())'"};
  scratch_dir dir;
  const bytes data = mixed(400000);
  write_file(dir / "data", data);
  for (const auto* engine : built_engines()) {
    for (const bool bgzf : {false, true}) {
      SCOPED_TRACE(testing::Message() << engine->name << " bgzf " << bgzf);
      const auto packed = dir / (std::string(engine->name) + (bgzf ? ".bgzf.gz" : ".gz"));
      write_file(packed, member_file(*engine, data, bgzf));
      for (const auto& reader : readers) {
        // Only the first word is looked up, so a reader counts as installed when its program is
        // found.
        const std::string program = reader.substr(0, reader.find(' '));
        // A missing program is reported and skipped rather than failed, so the test runs with
        // whatever readers the machine has.
        if (!available("command -v " + program)) {
          std::cout << "skipped " << program << ": not installed\n";
          continue;
        }
        EXPECT_TRUE(command_decodes(reader, packed, dir / "data"));
      }
    }
  }
}

TEST(member_interop_test, bgzip_checks_indexes_and_reads_ranges_of_bgzf_output) {
  if (!available("command -v bgzip")) GTEST_SKIP() << "bgzip is missing (Debian: tabix)";
  scratch_dir dir;
  const bytes data = mixed(700000);
  // A fixed seed gives the same ranges on every run; the generator is shared across engines, so
  // each engine is read at different offsets.
  std::mt19937 draw(17);
  for (const auto* engine : built_engines()) {
    SCOPED_TRACE(engine->name);
    const auto packed = dir / (std::string(engine->name) + ".gz");
    write_file(packed, member_file(*engine, data, true));
    // Checks the whole file first; the index built next is what lets the ranged reads below seek.
    const auto test = run("bgzip -t " + shell_word(packed));
    EXPECT_EQ(test.status, 0) << test.output;
    const auto index = run("bgzip -r " + shell_word(packed));
    ASSERT_EQ(index.status, 0) << index.output;
    for (int i = 0; i < 6; ++i) {
      const std::size_t offset = draw() % data.size();
      const std::size_t size = 1 + draw() % 100000;
      // The slice is clipped at the data's end but -s keeps the unclipped size: offset 690,000
      // with size 50,000 must give just the last 10,000 bytes.
      const std::size_t end = std::min(data.size(), offset + size);
      const auto slice = dir / "slice";
      write_file(slice, std::span(data).subspan(offset, end - offset));
      const std::string read = "bgzip -b " + std::to_string(offset) + " -s " +
                               std::to_string(size) + " -c " + shell_word(packed);
      // cmp compares bgzip's output on standard input with the slice and exits 0 only when both
      // are identical.
      const auto result = run(read + " | cmp - " + shell_word(slice));
      EXPECT_EQ(result.status, 0) << read << ": " << result.output;
    }
  }
}

}  // namespace
