// The random access sources: reads at any offset, short only at the end, a file that shrinks
// or cannot be opened refused with its name, and many threads reading one file at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <system_error>
#include <thread>
#include <vector>
#include <wrenfold/random-access-source.hpp>

#include "interop.hpp"

namespace {

namespace wc = wrenfold::coders;
using namespace wrenfold::testing;
using testing::HasSubstr;

// Each source over the same bytes gives the same reads: whole, cut by the end, past the end.
TEST(random_access_source_test, reads_at_any_offset_short_only_at_the_end) {
  scratch_dir dir;
  const bytes data = sample(data_shape::text, 100000);
  write_file(dir / "data", data);
  const wc::file_source file(dir / "data");
  const wc::memory_source memory(data);
  for (const wc::random_access_source* source :
       std::initializer_list<const wc::random_access_source*>{&file, &memory}) {
    EXPECT_EQ(source->size(), data.size());
    struct row {
      std::uint64_t offset;
      std::size_t length;
      std::size_t expected;
    };
    for (const row r :
         {row{0, 4096, 4096}, row{12345, 1, 1}, row{99000, 4096, 1000}, row{99999, 10, 1},
          row{100000, 10, 0}, row{1 << 30, 10, 0}, row{500, 0, 0}}) {
      bytes out(r.length, 0xEE);
      const std::size_t got = source->read_at(r.offset, wc::element_array(out, -7));
      ASSERT_EQ(got, r.expected) << "offset " << r.offset;
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(got),
                             data.begin() + static_cast<std::ptrdiff_t>(r.offset)));
    }
  }
}

TEST(random_access_source_test, a_missing_or_shrunk_file_is_an_error_naming_it) {
  scratch_dir dir;
  try {
    wc::file_source missing(dir / "absent.gz");
    ADD_FAILURE() << "a missing file opened";
  } catch (const std::system_error& error) {
    EXPECT_THAT(error.what(), HasSubstr("absent.gz"));
    EXPECT_EQ(error.code().value(), ENOENT);
  }
  write_file(dir / "shrinks", sample(data_shape::text, 10000));
  const wc::file_source file(dir / "shrinks");
  std::filesystem::resize_file(dir / "shrinks", 4000);
  bytes out(8000);
  bytes head(100);
  EXPECT_EQ(file.read_at(0, head), 100U) << "bytes still there read as before";
  try {
    file.read_at(0, out);
    ADD_FAILURE() << "a read past the shrunk end succeeded";
  } catch (const std::system_error& error) {
    EXPECT_THAT(error.what(), HasSubstr("shrinks"));
    EXPECT_THAT(error.what(), HasSubstr("ends at byte 4000"));
  }
}

// One source, many threads, each reading its own ranges: no shared position to race on.
TEST(random_access_source_test, many_threads_read_one_file_at_once) {
  scratch_dir dir;
  const bytes data = sample(data_shape::random, 1 << 20);
  write_file(dir / "data", data);
  const wc::file_source file(dir / "data");
  std::vector<int> wrong(8, 0);
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&, t] {
      bytes out(777);
      for (std::uint64_t offset = static_cast<std::uint64_t>(t) * 1000; offset < data.size();
           offset += 8 * 1000) {
        const std::size_t got = file.read_at(offset, out);
        if (!std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(got),
                        data.begin() + static_cast<std::ptrdiff_t>(offset))) {
          ++wrong[static_cast<std::size_t>(t)];
        }
      }
    });
  }
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

}  // namespace
