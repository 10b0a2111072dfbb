#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/at_exit.h"
#include "base/lazy_instance.h"
#include "winapi/windows_api.h"

namespace base {
namespace {

std::atomic<int> g_built{0};
std::atomic<int> g_destroyed{0};

// Slow to build, so that the other threads find the instance being built.
struct SlowToBuild {
  SlowToBuild() {
    Sleep(5);
    value = ++g_built;
  }
  ~SlowToBuild() { ++g_destroyed; }
  int value;
};

TEST(LazyInstanceRace, ManyThreadsGetOneInstanceBuiltOnceAndDeletedOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    g_built = 0;
    g_destroyed = 0;
    std::vector<SlowToBuild*> seen(kThreads, nullptr);
    std::vector<int> values(kThreads, 0);
    {
      // Declared before the manager, so it outlives the deleter's run.
      LazyInstance<SlowToBuild> lazy;
      AtExitManager manager;
      std::atomic<bool> go{false};
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
          seen[t] = lazy.GetOrCreate();
          values[t] = seen[t]->value;  // the finished object is visible
        });
      }
      go.store(true, std::memory_order_release);
      for (std::thread& thread : threads) thread.join();
      EXPECT_EQ(1, g_built.load());
    }
    // One registered deleter, so one destruction.
    EXPECT_EQ(1, g_destroyed.load()) << "round " << round;
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(seen[0], seen[t]) << "round " << round;
      EXPECT_EQ(1, values[t]) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace base
