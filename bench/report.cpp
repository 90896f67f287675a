// Reading the targets and printing the tables.
#include "report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "engines.hpp"
#include "timing.hpp"

namespace wrenfold::bench {

namespace {

// Returns the engine's position in result.engines, or engines.size() when the name is absent, so
// that has() can test the same lookup.
std::size_t index_of(const case_result& result, const std::string& engine_name) {
  const auto at = std::find(result.engines.begin(), result.engines.end(), engine_name);
  return static_cast<std::size_t>(at - result.engines.begin());
}

bool has(const case_result& result, const std::string& engine_name) {
  return index_of(result, engine_name) < result.engines.size();
}

// Both engines are looked up by index with no presence check; callers reach here only after
// applies() or the compared_with loop has confirmed each name is in the case.
double time_ratio(const case_result& result, const std::string& engine_name,
                  const std::string& baseline) {
  return ratio_of(result.seconds[index_of(result, engine_name)],
                  result.seconds[index_of(result, baseline)]);
}

// Compares the bytes of one pass of output; for example, 1002 bytes over 1000 gives 1.002.
double size_ratio(const case_result& result, const std::string& engine_name,
                  const std::string& baseline) {
  return static_cast<double>(result.sizes[index_of(result, engine_name)]) /
         static_cast<double>(result.sizes[index_of(result, baseline)]);
}

// What a target bounds, as this case measured it.
double pair_ratio(const case_result& result, const target_type& target) {
  // A milliseconds target ignores its baseline and reports the engine's own median, scaled from
  // seconds; a median of 0.0042 s gives 4.2.
  if (target.milliseconds) return 1e3 * median(result.seconds[index_of(result, target.engine)]);
  return target.size ? size_ratio(result, target.engine, target.baseline)
                     : time_ratio(result, target.engine, target.baseline);
}

// A negative level and an empty framing act as wildcards, while op and chunk must match exactly;
// the baseline is required only when the target is not in milliseconds.
bool applies(const target_type& target, const case_result& result) {
  return target.op == result.op && target.chunk == result.chunk &&
         (target.level < 0 || target.level == result.level) &&
         (target.framing.empty() || target.framing == result.framing) &&
         has(result, target.engine) && (target.milliseconds || has(result, target.baseline));
}

// Each compared pair's time ratio per op and level as the geometric mean over the cases from
// 1 KiB chunks up, every corpus and framing together: a summary beside the targets' medians.
void print_geometric_means(const std::vector<case_result>& results) {
  // Accumulates logarithms so that exp(log_sum / count) is the geometric mean; ratios of 0.5 and
  // 2.0 cancel to 1.000.
  struct mean_type {
    std::string pair, op;  // op: "compress L1", "decompress"
    double log_sum = 0;
    std::size_t count = 0;
  };
  std::vector<mean_type> means;
  for (const auto& result : results) {
    // Cases with chunks below 1 KiB are left out of the means.
    if (result.chunk < 1024) continue;
    for (const auto& name : result.engines) {
      // An empty compared_with means the engine has no pair, and a baseline missing from this case
      // is skipped as well.
      const std::string baseline(engine(name).compared_with);
      if (baseline.empty() || !has(result, baseline)) continue;
      const std::string pair = name + "/" + baseline;
      // Only compression splits by level, giving keys such as "compress L6"; decompression keeps
      // one key for all levels.
      const std::string op =
          result.op + (result.op == "compress" ? " L" + std::to_string(result.level) : "");
      // A linear search over the means, so the printed order follows the first case that produced
      // each pair and op.
      auto at = std::find_if(means.begin(), means.end(),
                             [&](const mean_type& m) { return m.pair == pair && m.op == op; });
      // A new entry starts with log_sum 0 and count 0, and the next line increments its count, so
      // the division below never divides by zero.
      if (at == means.end()) at = means.insert(means.end(), {pair, op});
      at->log_sum += std::log(time_ratio(result, name, baseline));
      ++at->count;
    }
  }
  for (const auto& m : means) {
    std::printf("geometric mean %s %s, %zu cases from 1K chunks: %.3f\n", m.pair.c_str(),
                m.op.c_str(), m.count, std::exp(m.log_sum / static_cast<double>(m.count)));
  }
}

}  // namespace

std::vector<target_type> read_targets(const std::string& path) {
  std::ifstream file(path);
  if (!file) fail("cannot read the targets from " + path);
  std::vector<target_type> targets;
  // Blank lines and lines starting with '#' are skipped.
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    target_type target;
    std::string bound, option;
    // Five fields are required, in order: engine, baseline, op, chunk, then the bound with its
    // operator.
    if (!(fields >> target.engine >> target.baseline >> target.op >> target.chunk >> bound)) {
      fail("bad target line: " + line);
    }
    // Strips a "size" or "ms" prefix, so "size<=1.01" sets size and leaves "<=1.01" for the
    // operator check.
    if (bound.rfind("size", 0) == 0) {
      target.size = true;
      bound.erase(0, 4);
    } else if (bound.rfind("ms", 0) == 0) {
      target.milliseconds = true;
      bound.erase(0, 2);
    }
    // Sizes are those of compressed output, or of an index file; only a time in milliseconds
    // stands without a baseline.
    if ((bound.rfind("<=", 0) != 0 && bound.rfind(">=", 0) != 0) ||
        (target.size && target.op != "compress" && target.op != "index") ||
        target.milliseconds != (target.baseline == "-")) {
      fail("bad target line: " + line);
    }
    // Optional, in either order, each once: "L1" limits the target to compression level 1,
    // "gzip" (or "zlib", "raw") to the cases of that framing.
    while (fields >> option) {
      // A level takes exactly one digit, is accepted only on compress targets, and only once,
      // because level is still -1 until it is set.
      if (option.size() == 2 && option[0] == 'L' && option[1] >= '0' && option[1] <= '9' &&
          target.op == "compress" && target.level < 0) {
        target.level = option[1] - '0';
      } else if ((option == "zlib" || option == "raw" || option == "gzip") &&
                 target.framing.empty()) {
        target.framing = option;
      } else {
        fail("bad target line: " + line);
      }
    }
    // The first character selects the direction; the number follows the two-character operator, so
    // "<=0.95" gives at_most with limit 0.95.
    target.at_most = bound[0] == '<';
    target.limit = std::stod(bound.substr(2));
    // A target is skipped before the engine lookups below, so an engine left out of this build
    // does not stop the run.
    if (left_out(target.engine) || (!target.milliseconds && left_out(target.baseline))) {
      std::printf("target skipped, its engine is not in this build: %s\n", line.c_str());
      continue;
    }
    engine(target.engine);  // a name no engine has is fatal
    if (!target.milliseconds) engine(target.baseline);
    targets.push_back(target);
  }
  return targets;
}

void print_case(const case_result& result, const std::vector<target_type>& targets) {
  std::printf("%-34s", result.label.c_str());
  for (std::size_t e = 0; e < result.engines.size(); ++e) {
    if (result.seconds[e].empty()) continue;  // a size only
    // MB/s is uncompressed bytes over the median seconds; 4,000,000 bytes in 0.01 s prints 400.0.
    const double seconds = median(result.seconds[e]);
    std::printf("  %s %7.1f", result.engines[e].c_str(),
                static_cast<double>(result.bytes) / 1e6 / seconds);
  }
  std::vector<std::string> printed;  // each pair once
  // Records each pair it prints, so a pair named by a target and again by compared_with appears
  // only once on the line.
  auto print_pair = [&](const std::string& engine_name, const std::string& baseline) {
    const std::string pair = engine_name + "/" + baseline;
    if (std::find(printed.begin(), printed.end(), pair) != printed.end()) return;
    printed.push_back(pair);
    std::printf("  %s %.3f", pair.c_str(), time_ratio(result, engine_name, baseline));
  };
  for (const auto& target : targets) {
    if (!applies(target, result)) continue;
    if (target.milliseconds) {
      std::printf("  %s %.3f ms", target.engine.c_str(), pair_ratio(result, target));
    } else if (!target.size) {
      print_pair(target.engine, target.baseline);
    } else if (result.op != "compress") {  // compression's sizes follow with their pairs
      std::printf("  size %s/%s %.3f", target.engine.c_str(), target.baseline.c_str(),
                  pair_ratio(result, target));
    }
  }
  // The compared_with pairs are printed after the target columns; on compression each pair is
  // followed by its size ratio, which is why size targets were skipped above.
  for (const auto& name : result.engines) {
    const std::string baseline(engine(name).compared_with);
    if (baseline.empty() || !has(result, baseline)) continue;
    print_pair(name, baseline);
    if (result.op == "compress") {
      std::printf("  size %s/%s %.3f", name.c_str(), baseline.c_str(),
                  size_ratio(result, name, baseline));
    }
  }
  std::printf("\n");
  // Flushing makes each case's line appear as soon as the case finishes.
  std::fflush(stdout);
}

std::size_t print_targets(const std::vector<case_result>& results,
                          const std::vector<target_type>& targets) {
  std::printf("\n%-16s %-12s %-16s %7s %8s %8s %8s  %s\n", "engine", "baseline", "op", "chunk",
              "target", "median", "worst", "met");
  // A target of one level or framing names it after its op, a size target too:
  // "compress/L1 size", "decompress/gzip".
  auto op_of = [](const target_type& target) {
    // Builds the op label, so a compress target at level 1 with a size bound reads "compress/L1
    // size".
    return target.op + (target.level < 0 ? "" : "/L" + std::to_string(target.level)) +
           (target.framing.empty() ? "" : "/" + target.framing) + (target.size ? " size" : "") +
           (target.milliseconds ? " ms" : "");
  };
  std::size_t met = 0;
  for (const auto& target : targets) {
    // Collects one ratio from each case the target applies to; the decision is based on these
    // values.
    std::vector<double> ratios;
    for (const auto& result : results) {
      if (applies(target, result)) ratios.push_back(pair_ratio(result, target));
    }
    // A target with no matching case prints only its bound and does not count toward met.
    if (ratios.empty()) {
      std::printf("%-16s %-12s %-16s %7zu %s%-6.3f  (no case ran)\n", target.engine.c_str(),
                  target.baseline.c_str(), op_of(target).c_str(), target.chunk,
                  target.at_most ? "<=" : ">=", target.limit);
      continue;
    }
    // Only the median decides whether a target is met; worst is the maximum for a "<=" bound and
    // the minimum for ">=".
    const double middle = median(ratios);
    const double worst = target.at_most ? *std::max_element(ratios.begin(), ratios.end())
                                        : *std::min_element(ratios.begin(), ratios.end());
    // With "<=1.05" and a median of 1.03 the target is met even when its worst case is 1.20.
    const bool ok = target.at_most ? middle <= target.limit : middle >= target.limit;
    met += ok ? 1 : 0;
    std::printf("%-16s %-12s %-16s %7zu %s%-6.3f %8.3f %8.3f  %s\n", target.engine.c_str(),
                target.baseline.c_str(), op_of(target).c_str(), target.chunk,
                target.at_most ? "<=" : ">=", target.limit, middle, worst, ok ? "yes" : "NO");
  }
  // The geometric means are printed after the table, and they do not affect the count returned.
  print_geometric_means(results);
  return met;
}

}  // namespace wrenfold::bench
