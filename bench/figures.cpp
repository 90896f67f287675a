// Summing the cases into the chart's points.
#include "figures.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "engines.hpp"
#include "timing.hpp"

namespace wrenfold::bench {

namespace {

// One point: an engine at one of its own levels (0 on decompression).
struct point_type {
  std::string_view name;  // the engine's chart name
  int level;
  std::size_t colour;  // the chart name's place among the table's, the same in both panels
  // Totals over the cases, so MB/s and size are ratios of sums. Example: 50e6 bytes in 0.5 s gives
  // 100.00 MB/s, and 18e6 compressed bytes gives 36.000%.
  double bytes = 0, seconds = 0, compressed = 0;
  std::size_t cases = 0;
};

}  // namespace

// Only the results at this chunk size are used. Each engine's chart name becomes one point per own
// level and operation, summing over the cases; the points are sorted and written as a compression
// panel and a decompression panel, and a failure to open or close the file is fatal.
void write_figures(const std::string& path, const std::vector<case_result>& results,
                   std::size_t chunk) {
  std::vector<std::string_view> names;  // chart names in the table's order
  for (const auto& row : engines()) {
    // Rows can share a chart name (libdeflate and libdeflate-12), so each name is kept once and
    // gets one colour.
    if (!row.chart_name.empty() &&
        std::find(names.begin(), names.end(), row.chart_name) == names.end()) {
      names.push_back(row.chart_name);
    }
  }
  std::vector<point_type> compress, decompress;
  for (const auto& result : results) {
    if (result.chunk != chunk) continue;
    const bool compressing = result.op == "compress";
    for (std::size_t e = 0; e < result.engines.size(); ++e) {
      const engine_type& row = engine(result.engines[e]);
      // On compression a row counts only in cases whose threaded flag matches its own;
      // decompression points take every case.
      if (row.chart_name.empty() || (compressing && row.threaded != result.threaded)) continue;
      // The isal row in a zlib level 6 case lands at isal_level(6), ISA-L's best level. Every
      // decompression point has level 0, so each engine gets one.
      const int level = !compressing               ? 0
                        : row.own_level != nullptr ? row.own_level(result.level)
                                                   : result.level;
      auto& points = compressing ? compress : decompress;
      auto at = std::find_if(points.begin(), points.end(), [&](const point_type& p) {
        return p.name == row.chart_name && p.level == level;
      });
      if (at == points.end()) {
        // The name is always in names, since names was built from the same table.
        const auto colour = static_cast<std::size_t>(
            std::find(names.begin(), names.end(), row.chart_name) - names.begin());
        at = points.insert(points.end(), {row.chart_name, level, colour, 0, 0, 0, 0});
      }
      at->bytes += static_cast<double>(result.bytes);
      // Each engine's seconds in a case are the median of its repeated timings.
      at->seconds += median(result.seconds[e]);
      at->compressed += static_cast<double>(result.sizes[e]);
      ++at->cases;
    }
  }
  // Each engine's points in a block of their own, by level, so that the chart joins them.
  auto order = [](const point_type& a, const point_type& b) {
    return a.colour != b.colour ? a.colour < b.colour : a.level < b.level;
  };
  std::sort(compress.begin(), compress.end(), order);
  std::sort(decompress.begin(), decompress.end(), order);

  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) fail("cannot write the figures to " + path);
  std::fprintf(file,
               "# wrenfold-bench figures for bench/chart.gp, the cases at %zu bytes per call\n"
               "# compression: colour engine level MB/s size(%% of input) cases\n",
               chunk);
  for (std::size_t i = 0; i < compress.size(); ++i) {
    const point_type& p = compress[i];
    // A blank line between colour blocks keeps the chart from joining different engines.
    if (i > 0 && compress[i - 1].colour != p.colour) std::fprintf(file, "\n");
    std::fprintf(file, "%zu \"%.*s\" %d %.2f %.3f %zu\n", p.colour, static_cast<int>(p.name.size()),
                 p.name.data(), p.level, p.bytes / 1e6 / p.seconds, 100 * p.compressed / p.bytes,
                 p.cases);
  }
  // Two blank lines end the compression data set before the decompression one.
  std::fprintf(file, "\n\n# decompression: colour engine MB/s cases\n");
  for (const point_type& p : decompress) {
    std::fprintf(file, "%zu \"%.*s\" %.2f %zu\n", p.colour, static_cast<int>(p.name.size()),
                 p.name.data(), p.bytes / 1e6 / p.seconds, p.cases);
  }
  if (std::fclose(file) != 0) fail("cannot write the figures to " + path);
}

}  // namespace wrenfold::bench
