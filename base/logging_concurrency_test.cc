// Threads of one process logging at once.
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/logging.h"
#include "base/strings/utf_string_conversions.h"
#include "base/test/logging_test_hook.h"
#include "winapi/testing/scoped_temp_dir.h"
#include "winapi/windows_api.h"

namespace base {
namespace {

namespace fs = std::filesystem;

TEST(LoggingConcurrencyTest, ThreadsWritingAtOnceLoseNoLineAndTearNone) {
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  const winapi::testing::ScopedTempDir temp("logging_concurrency_test_");
  const fs::path folder = temp.path();
  const fs::path log = folder / "debug.log";
  // Set before any thread starts, so all of them log to the same file in the temporary folder.
  test::ResetLogFileForTesting(WideFromUtf8(log.u8string()));

  std::vector<std::thread> threads;
  // Sized up front: each thread writes only its own element, so the vector needs no lock.
  std::vector<DWORD> errors_after(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &errors_after] {
      // Each thread gets its own last-error value, 1002 for thread 2, which must still be there
      // after its 300 messages.
      SetLastError(1000 + t);
      for (int i = 0; i < kLines; ++i) {
        LOG_AT("threads", 7, LOG_INFO) << 't' << t << ' ' << i << ' ' << std::string(100, 'x');
      }
      errors_after[t] = GetLastError();
    });
  }
  for (auto& thread : threads) thread.join();
  test::ResetLogFileForTesting(WideFromUtf8((folder / "closed.log").u8string()));

  std::ifstream in(log, std::ios::binary);
  // regex_match must cover the whole line, so a torn line or two run together fail.
  const std::regex pattern("\\[[0-9]{4}/[0-9]{6}:INFO:threads\\(7\\)\\] t([0-9]) ([0-9]+) x{100}");
  std::map<int, int> next_of_thread;
  int lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, pattern)) << line;
    const int thread = std::stoi(match[1]);
    // A thread's entry starts at 0 and counts up, so a lost, repeated or reordered line fails
    // here; threads may interleave freely.
    EXPECT_EQ(next_of_thread[thread]++, std::stoi(match[2])) << line;
  }
  in.close();
  // Lines missing from a thread's end leave no gap above; only the total, 4 * 300 = 1200, shows
  // them.
  EXPECT_EQ(kThreads * kLines, lines);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(static_cast<DWORD>(1000 + t), errors_after[t]);
}

}  // namespace
}  // namespace base
