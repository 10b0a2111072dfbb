// For benchmarks: print each measurement against a baseline measured in the
// same run, so that the figures compare across machines.
#ifndef BASE_TEST_BENCHMARK_RATIO_H_
#define BASE_TEST_BENCHMARK_RATIO_H_

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "benchmark/benchmark.h"

namespace base {
namespace test {

// Prints as the console reporter does and keeps the fastest CPU time per
// iteration of each benchmark (over repetitions, where asked for).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const double time = run.GetAdjustedCPUTime();
      auto [it, inserted] = times_.emplace(run.benchmark_name(), time);
      if (!inserted && time < it->second) it->second = time;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Time of `name`, or a negative value when it did not run.
  double Time(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? -1.0 : it->second;
  }

  // Prints one row per {measured, baseline} pair: both times and their
  // ratio. Pairs of which either side did not run (filtered out, or failed)
  // are left out.
  void PrintRatios(const std::vector<std::pair<std::string, std::string>>& pairs) const {
    std::printf("\n%-24s %-24s %12s %14s %8s\n", "benchmark", "baseline", "time", "baseline time",
                "ratio");
    for (const auto& [measured, baseline] : pairs) {
      const double time = Time(measured);
      const double baseline_time = Time(baseline);
      if (time < 0 || baseline_time <= 0) continue;
      std::printf("%-24s %-24s %12.1f %14.1f %7.2fx\n", measured.c_str(), baseline.c_str(), time,
                  baseline_time, time / baseline_time);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace test
}  // namespace base

#endif  // BASE_TEST_BENCHMARK_RATIO_H_
