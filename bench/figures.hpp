// The figures behind the chart: each charted engine's speed and compressed size per level, as a
// data file that bench/chart.gp draws (bench/run.sh runs both).
#pragma once

#include <string>
#include <vector>

#include "report.hpp"

namespace wrenfold::bench {

// Writes, for the cases at `chunk` bytes per call, each charted engine's figures summed over
// those cases (every framing and corpus part): index 0 of the file the compression points (MB/s
// of input and compressed size in % of the input, per engine and level, a data block per
// engine), index 1 decompression's MB/s of output per engine. The threaded engines' compression
// comes from the threaded cases (wall clock), every other engine's from the rest (thread CPU
// time). A file that cannot be written is fatal.
void write_figures(const std::string& path, const std::vector<case_result>& results,
                   std::size_t chunk);

}  // namespace wrenfold::bench
