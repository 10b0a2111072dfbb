// Contract: the thread's last-error value.
#include <atomic>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "winapi/windows_api.h"

namespace {

TEST(LastError, IsWhatWasSetLast) {
  SetLastError(ERROR_MORE_DATA);
  EXPECT_EQ(static_cast<DWORD>(ERROR_MORE_DATA), GetLastError());
  SetLastError(0);
  EXPECT_EQ(0u, GetLastError());
}

TEST(LastError, BelongsToTheThread) {
  std::atomic<int> step{0};
  DWORD seen_by_other = 1;
  std::thread other([&] {
    SetLastError(ERROR_FILE_NOT_FOUND);
    step = 1;
    while (step != 2) std::this_thread::yield();
    seen_by_other = GetLastError();
  });
  while (step != 1) std::this_thread::yield();
  SetLastError(ERROR_ACCESS_DENIED);
  step = 2;
  // Read before join(): the thread library may change the value itself.
  const DWORD seen_here = GetLastError();
  other.join();
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), seen_by_other);
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), seen_here);
}

TEST(Handles, ClosingAnUnknownHandleFails) {
  SetLastError(0);
  int not_a_handle = 0;
  EXPECT_FALSE(CloseHandle(&not_a_handle));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
}

// A live handle of another kind is as invalid to a call as no handle at all.
TEST(Handles, CallsOnAHandleOfAnotherKindFail) {
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  ASSERT_NE(nullptr, mutex);
  WCHAR self[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  const HANDLE file =
      CreateFileW(self, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  char byte = 0;
  DWORD count = 0;
  DWORD code = 0;
  const struct {
    const char* call;
    std::function<BOOL()> run;
  } cases[] = {
      {"ReadFile on a mutex", [&] { return ReadFile(mutex, &byte, 1, &count, nullptr); }},
      {"WriteFile on a mutex", [&] { return WriteFile(mutex, &byte, 1, &count, nullptr); }},
      {"GetExitCodeProcess on a mutex", [&] { return GetExitCodeProcess(mutex, &code); }},
      {"ReleaseMutex on a file", [&] { return ReleaseMutex(file); }},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(c.run()) << c.call;
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError()) << c.call;
  }
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_TRUE(CloseHandle(mutex));
}

}  // namespace
