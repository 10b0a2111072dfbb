/*
 * Registers callbacks from several threads at once and checks that the run count equals the number
 * of registrations once the manager is gone.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/at_exit.h"

namespace base {
namespace {

std::atomic<int> g_ran{0};

void Count(void*) { ++g_ran; }

TEST(AtExitRace, RegistrationsFromManyThreadsAreAllKept) {
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  {
    AtExitManager manager;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([] {
        for (int i = 0; i < kEach; ++i) AtExitManager::RegisterCallback(&Count, nullptr);
      });
    }
    for (std::thread& thread : threads) thread.join();
    // Callbacks wait for the manager's destruction, which comes at the end of this block.
    EXPECT_EQ(0, g_ran.load());
  }
  EXPECT_EQ(kThreads * kEach, g_ran.load());
}

}  // namespace
}  // namespace base
