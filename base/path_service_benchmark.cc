// A cached lookup of the path service against its floor: one lookup in a
// mutex-guarded hash map and a copy of the path. The ratio printed at the end
// is path-service CPU time over that baseline, both measured in this run.
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/at_exit.h"
#include "base/files/file_path.h"
#include "base/path_service.h"
#include "benchmark/benchmark.h"

namespace {

// Keeps the fastest time per iteration of each benchmark.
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

  double Time(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? -1.0 : it->second;
  }

 private:
  std::map<std::string, double> times_;
};

void BM_LockedMapCopy(benchmark::State& state) {
  std::mutex lock;
  std::unordered_map<int, base::FilePath> cache;
  base::FilePath exe_dir;
  base::PathService::Get(base::DIR_EXECUTABLE, &exe_dir);
  for (int key = 2; key < 10; ++key) cache[key] = exe_dir;
  for (auto _ : state) {
    base::FilePath path;
    {
      std::lock_guard<std::mutex> hold(lock);
      path = cache.find(base::DIR_EXECUTABLE)->second;
    }
    benchmark::DoNotOptimize(path.value().data());
  }
}

void BM_CachedGet(benchmark::State& state) {
  for (auto _ : state) {
    base::FilePath path;
    base::PathService::Get(base::DIR_EXECUTABLE, &path);
    benchmark::DoNotOptimize(path.value().data());
  }
}

}  // namespace

BENCHMARK(BM_LockedMapCopy);
BENCHMARK(BM_CachedGet);

int main(int argc, char** argv) {
  base::AtExitManager exit_manager;
  base::FilePath warm;
  base::PathService::Get(base::DIR_EXECUTABLE, &warm);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double baseline = reporter.Time("BM_LockedMapCopy");
  const double cached = reporter.Time("BM_CachedGet");
  if (baseline > 0 && cached > 0)
    std::printf("\ncached Get / locked map lookup and copy: %.2f\n", cached / baseline);
  benchmark::Shutdown();
  return 0;
}
