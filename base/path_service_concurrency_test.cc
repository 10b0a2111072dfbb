#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/at_exit.h"
#include "base/files/file_path.h"
#include "base/path_service.h"
#include "base/test/path_service_test_hook.h"

namespace base {
namespace {

std::atomic<bool> g_provider_running{false};
std::atomic<bool> g_released{false};
std::atomic<bool> g_released_in_time{false};

// Answers one key only once the test releases it (or gives up after ten
// seconds), so the test can look up other keys while it runs.
bool SlowProvider(int key, FilePath* result) {
  if (key != DIR_USER_PROFILE) return false;
  g_provider_running = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!g_released && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  g_released_in_time = g_released.load();
  *result = FilePath(WIDE("C:\\slow"));
  return true;
}

// Threads racing on the first lookups (and so on building the service) all
// get the same answers.
TEST(PathServiceConcurrency, RacingLookupsAgree) {
  AtExitManager exit_manager;
  constexpr int kThreads = 8;
  const int keys[] = {DIR_EXECUTABLE, FILE_EXECUTABLE, DIR_TEMPORARY, DIR_EXECUTABLE_GRANDPARENT,
                      DIR_CURRENT};
  std::vector<std::vector<FilePath>> answers(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int key : keys) {
        FilePath path;
        EXPECT_TRUE(PathService::Get(key, &path)) << key;
        answers[t].push_back(path);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(answers[0], answers[t]);
}

TEST(PathServiceConcurrency, ASlowProviderDoesNotHoldTheLock) {
  AtExitManager exit_manager;
  test::PrependPathProviderForTesting(&SlowProvider);
  FilePath temp;
  ASSERT_TRUE(PathService::Get(DIR_TEMPORARY, &temp));

  std::thread slow([] {
    FilePath profile;
    EXPECT_TRUE(PathService::Get(DIR_USER_PROFILE, &profile));
    EXPECT_EQ(WIDE("C:\\slow"), profile.value());
  });
  while (!g_provider_running) std::this_thread::yield();
  // While the provider waits, cached and uncached keys still answer.
  FilePath again;
  FilePath exe;
  EXPECT_TRUE(PathService::Get(DIR_TEMPORARY, &again));
  EXPECT_TRUE(PathService::Get(FILE_EXECUTABLE, &exe));
  g_released = true;
  slow.join();
  EXPECT_TRUE(g_released_in_time);
  EXPECT_EQ(temp, again);
}

}  // namespace
}  // namespace base
