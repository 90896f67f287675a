// The parallel decompressor on files from the programs users run (gzip, pigz, bgzip, igzip),
// plain and through an index: the member decoder's bytes and verdicts.
#include <gtest/gtest.h>

#include <string>

#include "engines.hpp"
#include "interop.hpp"
#include "same-as-member-decoder.hpp"

namespace {

using namespace wrenfold::testing;
using namespace wrenfold::testing::same_as_member_decoder;

// Files from the programs users run, decoded as the member decoder decodes them.
TEST(parallel_decompressor_peers, decodes_what_the_peers_write) {
  scratch_dir dir;
  const auto plain = dir / "data";
  write_file(plain, wrenfold::support::mixed_sample(300'000));
  struct peer_row {
    const char* command;  // writes the compressed file to stdout from the plain one
    const char* probe;
  };
  const peer_row rows[] = {
      {"gzip -6 -c", "gzip --version"},
      {"pigz -p 2 -b 32 -c", "pigz --version"},
      {"bgzip -@ 2 -c", "bgzip --version"},
      {"igzip -1 -c", "igzip --version"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    if (!available(row.probe)) {
      ADD_FAILURE() << row.probe << " is missing; make test installs it";
      continue;
    }
    const auto packed = dir / "packed.gz";
    ASSERT_EQ(
        run(std::string(row.command) + " " + shell_word(plain) + " > " + shell_word(packed)).status,
        0);
    const bytes file = read_file(packed);
    for (const auto* engine : decoding_engines()) {
      expect_same(*engine, file);
      expect_same(*engine, file, header_type::AUTO, index_of(file));
    }
  }
}

}  // namespace
