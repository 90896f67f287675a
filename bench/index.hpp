// Random access through an index on ISA-L: building the index against plain decoding of the same
// file, random 4 KiB reads at 1 MiB spacing, two threads reading through one reader against one,
// and the saved index's size against a GZIDX file of the same points. The cases the targets judge
// run on generated text; --index=FILE measures a file of the caller's, for bench/index-peers.sh.
#pragma once

#include <span>
#include <string>
#include <vector>
#include <wrenfold/coders.hpp>

#include "report.hpp"

namespace wrenfold::bench {

struct index_settings {
  int build_rounds;   // index builds and plain decodings, interleaved
  int read_samples;   // single reads timed one by one, for the latency
  int reads_a_round;  // reads per round of the one- and two-thread comparison
  int pair_rounds;    // its rounds
};

// Whether this build can run them (they need the ISA-L engine).
bool index_cases_built();

// The cases on plain data, compressed here as one gzip member at zlib level 6: "index" (build and
// decode times, index and GZIDX sizes) and two "read" cases (latency; one thread against two).
std::vector<case_result> index_cases(std::span<const coders::element> plain,
                                     const index_settings& settings);

// Their labels, in order, for `size` bytes of plain data: what --filter matches.
std::vector<std::string> index_case_labels(std::size_t size, const index_settings& settings);

// One pass over a gzip file: build and decode times, read latency median and p90, the two-thread
// read rate over one thread's, and the sizes, one "name value" line each.
int index_file_mode(const std::string& path, const index_settings& settings);

}  // namespace wrenfold::bench
