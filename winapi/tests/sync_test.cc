// Contract: mutexes, unnamed and named, within a process and across
// processes.
#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "winapi/tests/child/contract_child.h"
#include "winapi/windows_api.h"

namespace {

// A name no other run uses.
std::string UniqueName(const std::string& prefix) {
  static std::atomic<int> counter{0};
  return prefix + "sync_test_" + std::to_string(GetCurrentProcessId()) + "_" +
         std::to_string(counter++);
}

// Runs `body` on another thread and waits for it.
template <typename Body>
void OnAnotherThread(Body body) {
  std::thread(body).join();
}

TEST(Mutex, OwnerMayTakeItAgainAndMustReleaseAsOften) {
  SetLastError(12345);
  const HANDLE mutex = CreateMutexW(nullptr, TRUE, nullptr);
  ASSERT_NE(nullptr, mutex);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 0));
  EXPECT_TRUE(ReleaseMutex(mutex));
  OnAnotherThread([&] { EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(mutex, 20)); });
  EXPECT_TRUE(ReleaseMutex(mutex));
  OnAnotherThread([&] {
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 0));
    EXPECT_TRUE(ReleaseMutex(mutex));
  });
  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_OWNER), GetLastError());
  EXPECT_TRUE(CloseHandle(mutex));
}

TEST(Mutex, OnlyTheOwnerMayRelease) {
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  ASSERT_NE(nullptr, mutex);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, INFINITE));
  OnAnotherThread([&] {
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_OWNER), GetLastError());
  });
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(CloseHandle(mutex));
}

TEST(Mutex, WaiterIsWokenByTheRelease) {
  const HANDLE mutex = CreateMutexW(nullptr, TRUE, nullptr);
  ASSERT_NE(nullptr, mutex);
  std::atomic<bool> released{false};
  std::thread waiter([&] {
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, INFINITE));
    EXPECT_TRUE(released.load());
    EXPECT_TRUE(ReleaseMutex(mutex));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  released = true;
  EXPECT_TRUE(ReleaseMutex(mutex));
  waiter.join();
  EXPECT_TRUE(CloseHandle(mutex));
}

TEST(Mutex, ThreadEndingAsOwnerAbandonsIt) {
  for (const std::string& name : {std::string(), UniqueName("Local\\")}) {
    const HANDLE mutex =
        CreateMutexW(nullptr, FALSE, name.empty() ? nullptr : text::test::Widen(name).c_str());
    ASSERT_NE(nullptr, mutex);
    OnAnotherThread([&] { EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, INFINITE)); });
    // The next waiter owns it, told that it was abandoned; then it is normal.
    EXPECT_EQ(WAIT_ABANDONED, WaitForSingleObject(mutex, 1000)) << name;
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 0)) << name;
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(CloseHandle(mutex));
  }
}

TEST(NamedMutex, SecondOpenFindsTheSameObject) {
  const contract_child::Text name = text::test::Widen(UniqueName("Global\\"));
  SetLastError(12345);
  const HANDLE first = CreateMutexW(nullptr, FALSE, name.c_str());
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), GetLastError());
  // Initial ownership is not granted through a name that existed.
  const HANDLE second = CreateMutexW(nullptr, TRUE, name.c_str());
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
  OnAnotherThread([&] {
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(first, 0));
    EXPECT_TRUE(ReleaseMutex(first));
  });

  // Ownership taken through one handle holds for the other.
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(first, 0));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(second, 0));
  OnAnotherThread([&] { EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(second, 0)); });
  EXPECT_TRUE(ReleaseMutex(second));
  EXPECT_TRUE(ReleaseMutex(second));
  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(first));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_OWNER), GetLastError());
  EXPECT_TRUE(CloseHandle(first));
  EXPECT_TRUE(CloseHandle(second));
}

TEST(NamedMutex, NamespacesAndTheirPrefix) {
  const std::string base = UniqueName("");
  const HANDLE local = CreateMutexW(nullptr, FALSE, text::test::Widen("Local\\" + base).c_str());
  ASSERT_NE(nullptr, local);
  // A name without prefix is in the local namespace; "Global\" is another.
  const HANDLE bare = CreateMutexW(nullptr, FALSE, text::test::Widen(base).c_str());
  EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
  const HANDLE global = CreateMutexW(nullptr, FALSE, text::test::Widen("Global\\" + base).c_str());
  EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), GetLastError());
  // Names hold no backslash after the namespace; slashes are plain characters.
  SetLastError(0);
  EXPECT_EQ(nullptr, CreateMutexW(nullptr, FALSE, text::test::Widen("Global\\a\\" + base).c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
  const HANDLE slashes =
      CreateMutexW(nullptr, FALSE, text::test::Widen("Global\\C:/a/" + base).c_str());
  EXPECT_NE(nullptr, slashes);
  for (HANDLE h : {local, bare, global, slashes}) EXPECT_TRUE(CloseHandle(h));
}

TEST(NamedMutex, IsOneLockAcrossProcesses) {
  const std::string name = UniqueName("Global\\");
  const HANDLE mutex = CreateMutexW(nullptr, TRUE, text::test::Widen(name).c_str());
  ASSERT_NE(nullptr, mutex);
  // The child finds the name and cannot take the mutex while this process owns it.
  EXPECT_EQ(10 + 2, contract_child::Run("mutex-try " + name));
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(10 + 1, contract_child::Run("mutex-try " + name));
  EXPECT_TRUE(CloseHandle(mutex));
}

// A wait with a time limit ends when the limit runs out, not when the holder
// in another process lets go: here the holder lets go only once the wait has
// answered, or after 20 seconds.
TEST(NamedMutex, WaitHeldInAnotherProcessEndsAtItsTimeLimit) {
  const std::string name = UniqueName("Global\\");
  std::atomic<bool> held{false};
  std::atomic<bool> answered{false};
  std::thread holder([&] {
    const HANDLE mutex = CreateMutexW(nullptr, TRUE, text::test::Widen(name).c_str());
    held = true;
    if (!mutex) return;
    for (int i = 0; i < 2000 && !answered; ++i) Sleep(10);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
  });
  while (!held) Sleep(1);
  EXPECT_EQ(10 + 2, contract_child::Run("mutex-try " + name + " 200"));
  answered = true;
  holder.join();
}

TEST(NamedMutex, ProcessEndingAsOwnerAbandonsIt) {
  const std::string name = UniqueName("Global\\");
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, text::test::Widen(name).c_str());
  ASSERT_NE(nullptr, mutex);
  ASSERT_EQ(0, contract_child::Run("mutex-die " + name));
  EXPECT_EQ(WAIT_ABANDONED, WaitForSingleObject(mutex, 5000));
  EXPECT_TRUE(ReleaseMutex(mutex));
  // Taken over and released properly, it is an ordinary mutex again, for
  // another process too.
  EXPECT_EQ(10 + 1, contract_child::Run("mutex-try " + name));
  EXPECT_TRUE(CloseHandle(mutex));
}

TEST(NamedMutex, EndsWithItsLastUser) {
  // A process that owned the name alone ends holding it: the mutex goes away
  // with it, and opening the name again makes a new, free mutex.
  const std::string name = UniqueName("Global\\");
  ASSERT_EQ(0, contract_child::Run("mutex-die " + name));
  SetLastError(12345);
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, text::test::Widen(name).c_str());
  ASSERT_NE(nullptr, mutex);
  EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), GetLastError());
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 0));
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(CloseHandle(mutex));
  // Nor does closing every handle leave the name behind.
  EXPECT_EQ(1, contract_child::Run("mutex-try " + name));
}

}  // namespace
