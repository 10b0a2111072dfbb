// A cached lookup of the path service against its floor: one lookup in a
// mutex-guarded hash map and a copy of the path. The ratio printed at the end
// is path-service CPU time over that baseline, both measured in this run.
#include <mutex>
#include <unordered_map>

#include "base/at_exit.h"
#include "base/files/file_path.h"
#include "base/path_service.h"
#include "base/test/benchmark_ratio.h"
#include "benchmark/benchmark.h"

namespace {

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
  base::test::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios({{"BM_CachedGet", "BM_LockedMapCopy"}});
  benchmark::Shutdown();
  return 0;
}
