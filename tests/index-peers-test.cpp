// Random access into the files the programs users run write: gzip, pigz (blocks ended by empty
// stored blocks), igzip, bgzip (many members) and our own compressors. Each file is indexed on
// every engine with a streaming decoder, and reads at drawn offsets and around member starts
// equal the plain data.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>
#include <wrenfold/coders-member-compressor.hpp>
#include <wrenfold/coders-zlib-parallel.hpp>
#include <wrenfold/gzip-index.hpp>

#include "engines.hpp"
#include "interop.hpp"

namespace {

namespace wc = wrenfold::coders;
namespace zl = wc::zlib;
using namespace wrenfold::testing;

// Text with a stretch of noise in the middle, so that stored blocks show too.
bytes plain_data() {
  bytes data = sample(data_shape::text, 1'500'000, 3);
  const bytes noise = sample(data_shape::random, 300'000, 4);
  const bytes more = sample(data_shape::text, 700'000, 5);
  data.insert(data.end(), noise.begin(), noise.end());
  data.insert(data.end(), more.begin(), more.end());
  return data;
}

// Reads at the ends, around every 64 KiB and at 40 drawn offsets, of drawn lengths; around
// every 192 KiB and at 15 drawn offsets in an instrumented run.
void expect_reads_equal(const wc::indexed_reader& reader, const bytes& plain) {
  std::vector<std::uint64_t> offsets{0, plain.size() - 1, plain.size(), plain.size() + 7};
  const auto step = full_or_light<std::uint64_t>(65'536, 196'608);
  for (std::uint64_t at = 65'536; at < plain.size(); at += step) {
    offsets.insert(offsets.end(), {at - 1, at, at + 1});
  }
  wrenfold::support::random_source rng(11);
  const int drawn = full_or_light(40, 15);
  for (int i = 0; i != drawn; ++i)
    offsets.push_back(rng.below(static_cast<std::uint32_t>(plain.size())));
  for (const std::uint64_t offset : offsets) {
    bytes out(1 + rng.below(100'000));
    const std::size_t got = reader.read_at(offset, out);
    const std::size_t from = std::min<std::size_t>(offset, plain.size());
    ASSERT_EQ(got, std::min(out.size(), plain.size() - from)) << "at " << offset;
    ASSERT_TRUE(same_bytes(std::span(out).first(got), std::span(plain).subspan(from, got)))
        << "at " << offset;
  }
}

void check_file(const std::filesystem::path& packed, const bytes& plain) {
  const wc::file_source file(packed);
  for (const auto* engine : decoding_engines()) {
    SCOPED_TRACE(engine->name);
    const auto index =
        std::make_shared<const wc::gzip_index>(wc::build_index(file, {.spacing = 65'536}, *engine));
    ASSERT_EQ(index->uncompressed_size(), plain.size());
    const wc::indexed_reader reader(file, index, *engine);
    expect_reads_equal(reader, plain);
  }
}

TEST(index_peers_test, files_of_every_peer_read_equal_from_anywhere) {
  const std::vector<std::string> programs{"gzip -6 -c", "pigz -6 -b 128 -c", "igzip -1 -c",
                                          "igzip -3 -c", "bgzip -c"};
  scratch_dir dir;
  const bytes plain = plain_data();
  write_file(dir / "data", plain);
  for (const auto& program : programs) {
    SCOPED_TRACE(program);
    if (!available("command -v " + program.substr(0, program.find(' ')))) {
      std::cout << "skipped " << program << ": not installed\n";
      continue;
    }
    const auto packed = dir / "data.gz";
    ASSERT_EQ(run(program + " " + shell_word(dir / "data") + " > " + shell_word(packed)).status, 0);
    check_file(packed, plain);
  }
}

TEST(index_peers_test, files_of_our_compressors_read_equal_from_anywhere) {
  scratch_dir dir;
  const bytes plain = plain_data();
  zl::parallel_compressor parallel(2);
  parallel.deflate_init({.header = zl::header_type::GZIP}, 128 * 1024);
  write_file(dir / "parallel.gz", pump(parallel, plain, {.counts_framing = true}));
  check_file(dir / "parallel.gz", plain);
  for (const bool bgzf : {false, true}) {
    wc::member_compressor members(zl::engine(), 2);
    members.deflate_init({.block_size = 100'000, .bgzf = bgzf});
    write_file(dir / "members.gz", pump(members, plain, {}));
    check_file(dir / "members.gz", plain);
  }
}

}  // namespace
