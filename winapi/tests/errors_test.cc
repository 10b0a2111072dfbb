// Contract: the thread's last-error value.
#include <atomic>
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

}  // namespace
