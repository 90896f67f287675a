// Index files in the programs that wrote their formats first: Python's indexed_gzip reads
// through an index exported here, and one it exported reads here; bgzip reads ranges through a
// .gzi exported here, which is the one it makes itself, and its own .gzi reads here. Each peer's
// test is skipped where the peer is missing (Debian: python3-indexed-gzip, tabix).
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>
#include <wrenfold/coders-member-compressor.hpp>
#include <wrenfold/gzip-index.hpp>

#include "engines.hpp"
#include "interop.hpp"

namespace {

namespace wc = wrenfold::coders;
using namespace wrenfold::testing;
using wrenfold::support::make_text;
using wrenfold::support::mixed_sample;
using wrenfold::support::random_source;

// The Python that has indexed_gzip: the one the build found, else Debian's, whose package
// installs it; empty when neither has it.
std::string indexed_gzip_python() {
  for (const std::string& candidate : {python(), std::string("/usr/bin/python3")}) {
    if (available(candidate + " -c 'import indexed_gzip'")) return candidate;
  }
  return {};
}

// indexed_gzip, driven from the command line: `read FILE INDEX OUT OFFSET:SIZE...` imports the
// index (and builds no point of its own) and writes each range read to OUT, a negative offset
// counting from the end; `export FILE SPACING INDEX` indexes the whole file and exports it.
constexpr const char* indexed_gzip_script = R"(import sys, indexed_gzip
mode, path = sys.argv[1], sys.argv[2]
if mode == 'read':
    f = indexed_gzip.IndexedGzipFile(path, auto_build=False)
    f.import_index(sys.argv[3])
    with open(sys.argv[4], 'wb') as out:
        for item in sys.argv[5:]:
            offset, size = map(int, item.split(':'))
            f.seek(offset, 2 if offset < 0 else 0)
            out.write(f.read(size))
else:
    f = indexed_gzip.IndexedGzipFile(path, spacing=int(sys.argv[3]))
    f.build_full_index()
    f.export_index(sys.argv[4])
)";

bytes concat(std::initializer_list<const bytes*> parts) {
  bytes all;
  for (const bytes* part : parts) all.insert(all.end(), part->begin(), part->end());
  return all;
}

bytes bgzf_file(const bytes& data) {
  wc::member_compressor compressor(wc::zlib::engine(), 2);
  compressor.deflate_init({.bgzf = true});
  return pump(compressor, data, {});
}

// A file, what it decodes to, and the window its data was made with.
struct sample_file {
  std::string name;
  bytes packed;
  bytes plain;
  int window_bits = 15;
};

// Several points of indexed_gzip's spacing in each; a third of the size in an instrumented run,
// where our side of every read costs many times more.
std::vector<sample_file> gzip_files() {
  const bytes text = make_text(full_or_light<std::size_t>(3'000'000, 1'000'000));
  const bytes mixed = mixed_sample(full_or_light<std::size_t>(1'000'000, 400'000));
  const bytes a = zlib_deflate(text, 6, 31);
  const bytes b = zlib_deflate(mixed, 9, 31);
  const bytes padding(50, 0);
  const bytes empty = zlib_deflate(bytes{}, 6, 31);
  std::vector<sample_file> files;
  files.push_back({"one member", a, text});
  files.push_back(
      {"members", concat({&a, &empty, &b, &padding, &a}), concat({&text, &mixed, &text})});
  files.push_back({"small window", zlib_deflate(mixed, 6, 16 + 11), mixed, 11});
  files.push_back({"bgzf", bgzf_file(mixed), mixed});
  return files;
}

struct byte_range {
  std::int64_t offset;  ///< from the end when negative
  std::size_t size;
};

// Ranges at the ends, across member boundaries and drawn.
std::vector<byte_range> ranges_of(const bytes& plain) {
  const auto size = static_cast<std::int64_t>(plain.size());
  std::vector<byte_range> ranges{{0, 1000}, {-5000, 5000}, {-1, 1}, {size - 70'000, 100'000}};
  random_source rng(plain.size());
  for (int i = 0; i != 12; ++i) {
    ranges.push_back({rng.below(static_cast<std::uint32_t>(plain.size())), 1 + rng.below(200'000)});
  }
  return ranges;
}

// What the ranges hold, one after the other.
bytes expected_reads(const bytes& plain, const std::vector<byte_range>& ranges) {
  bytes all;
  for (const auto& range : ranges) {
    const auto first = static_cast<std::size_t>(
        range.offset < 0 ? static_cast<std::int64_t>(plain.size()) + range.offset : range.offset);
    const std::size_t last = std::min(plain.size(), first + range.size);
    all.insert(all.end(), plain.begin() + static_cast<std::ptrdiff_t>(first),
               plain.begin() + static_cast<std::ptrdiff_t>(last));
  }
  return all;
}

// The ranges read here through an index, on one engine.
bytes our_reads(const bytes& packed, std::shared_ptr<const wc::gzip_index> index,
                const wc::engine_type& engine, const std::vector<byte_range>& ranges) {
  const wc::memory_source source(packed);
  const wc::indexed_reader reader(source, std::move(index), engine);
  bytes all;
  for (const auto& range : ranges) {
    const auto first = static_cast<std::uint64_t>(
        range.offset < 0 ? static_cast<std::int64_t>(reader.size()) + range.offset : range.offset);
    bytes piece(range.size);
    piece.resize(reader.read_at(first, piece));
    all.insert(all.end(), piece.begin(), piece.end());
  }
  return all;
}

std::shared_ptr<const wc::gzip_index> index_of(const sample_file& file, std::uint64_t spacing) {
  return std::make_shared<const wc::gzip_index>(wc::build_index(
      wc::memory_source(file.packed), {.spacing = spacing, .window_bits = file.window_bits}));
}

void export_to(const wc::gzip_index& index, const std::filesystem::path& path, bool gzi) {
  std::ofstream out(path, std::ios::binary);
  if (gzi) {
    index.export_gzi(out);
  } else {
    index.export_gzidx(out);
  }
}

std::shared_ptr<const wc::gzip_index> import_from(const std::filesystem::path& path,
                                                  const bytes* bgzf) {
  std::ifstream in(path, std::ios::binary);
  return std::make_shared<const wc::gzip_index>(
      bgzf != nullptr ? wc::gzip_index::import_gzi(in, wc::memory_source(*bgzf))
                      : wc::gzip_index::import_gzidx(in));
}

TEST(index_interop_test, indexed_gzip_reads_through_an_exported_gzidx) {
  const std::string py = indexed_gzip_python();
  if (py.empty()) GTEST_SKIP() << "indexed_gzip is missing (Debian: python3-indexed-gzip)";
  scratch_dir dir;
  write_file(dir / "igz.py", indexed_gzip_script);
  for (const auto& file : gzip_files()) {
    SCOPED_TRACE(file.name);
    write_file(dir / "file.gz", file.packed);
    const auto index = index_of(file, 256 * 1024);
    export_to(*index, dir / "file.gzidx", false);
    const auto ranges = ranges_of(file.plain);
    std::string command = py + " " + shell_word(dir / "igz.py") + " read " +
                          shell_word(dir / "file.gz") + " " + shell_word(dir / "file.gzidx") + " " +
                          shell_word(dir / "reads");
    for (const auto& range : ranges) {
      command += " " + std::to_string(range.offset) + ":" + std::to_string(range.size);
    }
    const auto result = run(command);
    ASSERT_EQ(result.status, 0) << result.output;
    const bytes expected = expected_reads(file.plain, ranges);
    EXPECT_TRUE(same_bytes(read_file(dir / "reads"), expected));
    EXPECT_TRUE(same_bytes(our_reads(file.packed, index, wc::zlib::engine(), ranges), expected));
  }
}

TEST(index_interop_test, an_index_indexed_gzip_exported_reads_here) {
  const std::string py = indexed_gzip_python();
  if (py.empty()) GTEST_SKIP() << "indexed_gzip is missing (Debian: python3-indexed-gzip)";
  scratch_dir dir;
  write_file(dir / "igz.py", indexed_gzip_script);
  for (const auto& file : gzip_files()) {
    SCOPED_TRACE(file.name);
    write_file(dir / "file.gz", file.packed);
    const auto result =
        run(py + " " + shell_word(dir / "igz.py") + " export " + shell_word(dir / "file.gz") +
            " 300000 " + shell_word(dir / "file.gzidx"));
    ASSERT_EQ(result.status, 0) << result.output;
    const auto index = import_from(dir / "file.gzidx", nullptr);
    EXPECT_EQ(index->uncompressed_size(), file.plain.size());
    EXPECT_GT(index->points(), file.plain.size() / 400'000);
    const auto ranges = ranges_of(file.plain);
    const bytes expected = expected_reads(file.plain, ranges);
    for (const auto* engine : decoding_engines()) {
      SCOPED_TRACE(engine->name);
      EXPECT_TRUE(same_bytes(our_reads(file.packed, index, *engine, ranges), expected));
    }
  }
}

// A BGZF file of ours and one of bgzip's, with the .gzi bgzip makes for each.
struct bgzf_sample {
  std::string name;
  std::filesystem::path file;
  bytes packed;
};

// The data of the BGZF samples: many members; a third as many in an instrumented run.
std::size_t bgzf_size() { return full_or_light<std::size_t>(3'000'000, 1'000'000); }

std::vector<bgzf_sample> bgzf_samples(const scratch_dir& dir, const bytes& plain) {
  write_file(dir / "plain", plain);
  std::vector<bgzf_sample> samples;
  samples.push_back({"ours", dir / "ours.gz", bgzf_file(plain)});
  write_file(samples.back().file, samples.back().packed);
  EXPECT_EQ(run("bgzip -r " + shell_word(dir / "ours.gz")).status, 0);
  const auto made = run("bgzip -i -c -I " + shell_word(dir / "bgzip.gz.gzi") + " " +
                        shell_word(dir / "plain") + " > " + shell_word(dir / "bgzip.gz"));
  EXPECT_EQ(made.status, 0) << made.output;
  samples.push_back({"bgzip's", dir / "bgzip.gz", read_file(dir / "bgzip.gz")});
  return samples;
}

TEST(index_interop_test, bgzip_reads_through_an_exported_gzi_equal_to_its_own) {
  if (!available("command -v bgzip")) GTEST_SKIP() << "bgzip is missing (Debian: tabix)";
  scratch_dir dir;
  const bytes plain = mixed_sample(bgzf_size());
  for (const auto& sample : bgzf_samples(dir, plain)) {
    SCOPED_TRACE(sample.name);
    const auto index = std::make_shared<const wc::gzip_index>(
        wc::build_index(wc::memory_source(sample.packed), {.spacing = 64 * 1024}));
    const auto ours = dir / "ours.gzi";
    export_to(*index, ours, true);
    EXPECT_TRUE(same_bytes(read_file(ours), read_file(sample.file.string() + ".gzi")));
    random_source rng(11);
    for (int i = 0; i != 8; ++i) {
      const std::size_t offset = rng.below(static_cast<std::uint32_t>(plain.size()));
      const std::size_t size = 1 + rng.below(150'000);
      const auto slice = dir / "slice";
      write_file(slice, std::span(plain).subspan(offset, std::min(size, plain.size() - offset)));
      const std::string read = "bgzip -b " + std::to_string(offset) + " -s " +
                               std::to_string(size) + " -I " + shell_word(ours) + " " +
                               shell_word(sample.file);
      const auto result = run(read + " | cmp - " + shell_word(slice));
      EXPECT_EQ(result.status, 0) << read << ": " << result.output;
    }
  }
}

TEST(index_interop_test, a_gzi_bgzip_made_reads_here) {
  if (!available("command -v bgzip")) GTEST_SKIP() << "bgzip is missing (Debian: tabix)";
  scratch_dir dir;
  const bytes plain = mixed_sample(bgzf_size());
  for (const auto& sample : bgzf_samples(dir, plain)) {
    SCOPED_TRACE(sample.name);
    const auto index = import_from(sample.file.string() + ".gzi", &sample.packed);
    EXPECT_EQ(index->uncompressed_size(), plain.size());
    const auto ranges = ranges_of(plain);
    const bytes expected = expected_reads(plain, ranges);
    for (const auto* engine : decoding_engines()) {
      SCOPED_TRACE(engine->name);
      EXPECT_TRUE(same_bytes(our_reads(sample.packed, index, *engine, ranges), expected));
    }
  }
}

}  // namespace
