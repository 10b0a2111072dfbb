// Contract: critical sections, thread-local storage indexes, Sleep and the
// image's thread-exit callback.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "winapi/windows_api.h"

namespace {

// ---- Critical sections ----

class CriticalSectionTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&section_, 2000)); }
  // A test must have left the section as often as it entered it by now, since a section that is
  // still owned must not be deleted.
  void TearDown() override { DeleteCriticalSection(&section_); }

  // Whether another thread can take the section right now (it leaves it
  // again at once when it could).
  bool FreeForOtherThread() {
    bool entered = false;
    // The probe needs a thread of its own, because the owner would simply re-enter. The join
    // orders the write to `entered` before the read, so a plain bool is enough.
    std::thread other([&] {
      entered = TryEnterCriticalSection(&section_) != FALSE;
      if (entered) LeaveCriticalSection(&section_);
    });
    other.join();
    return entered;
  }

  CRITICAL_SECTION section_;
};

TEST_F(CriticalSectionTest, OwnerReentersAndMustLeaveAsOftenAsItEntered) {
  EnterCriticalSection(&section_);
  EnterCriticalSection(&section_);
  // A successful try counts as an entry too, so three leaves are due. After the first two the
  // count is still one and other threads stay locked out.
  EXPECT_TRUE(TryEnterCriticalSection(&section_));
  EXPECT_FALSE(FreeForOtherThread());
  LeaveCriticalSection(&section_);
  LeaveCriticalSection(&section_);
  EXPECT_FALSE(FreeForOtherThread());
  LeaveCriticalSection(&section_);
  EXPECT_TRUE(FreeForOtherThread());
}

TEST_F(CriticalSectionTest, WaiterEntersOnceTheOwnerLeaves) {
  EnterCriticalSection(&section_);
  std::atomic<bool> waiter_entered{false};
  std::thread waiter([&] {
    EnterCriticalSection(&section_);
    waiter_entered = true;
    LeaveCriticalSection(&section_);
  });
  // Gives the waiter time to block. Should it start late, the check below still holds, because the
  // section is owned until after it.
  Sleep(50);
  EXPECT_FALSE(waiter_entered);
  LeaveCriticalSection(&section_);
  waiter.join();
  EXPECT_TRUE(waiter_entered);
}

// ---- Thread-local storage ----

TEST(TlsIndex, ReadsNullWithLastErrorClearedUntilTheThreadStores) {
  const DWORD index = TlsAlloc();
  ASSERT_NE(TLS_OUT_OF_INDEXES, index);
  // A stale error is planted so that the zero below can only come from TlsGetValue. Clearing it is
  // what lets a caller tell a stored null from a failure.
  SetLastError(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(nullptr, TlsGetValue(index));
  EXPECT_EQ(0u, GetLastError());

  int here = 0;
  ASSERT_TRUE(TlsSetValue(index, &here));
  SetLastError(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(&here, TlsGetValue(index));
  EXPECT_EQ(0u, GetLastError());
  EXPECT_TRUE(TlsFree(index));
}

TEST(TlsIndex, ValuesBelongToTheThread) {
  const DWORD index = TlsAlloc();
  ASSERT_NE(TLS_OUT_OF_INDEXES, index);
  int here = 0;
  int there = 0;
  ASSERT_TRUE(TlsSetValue(index, &here));
  // Both start with the opposite of what is expected, so a thread that recorded nothing fails the
  // test.
  void* seen_before_store = &here;
  void* seen_after_store = nullptr;
  std::thread other([&] {
    seen_before_store = TlsGetValue(index);
    TlsSetValue(index, &there);
    seen_after_store = TlsGetValue(index);
  });
  other.join();
  EXPECT_EQ(nullptr, seen_before_store);
  EXPECT_EQ(&there, seen_after_store);
  EXPECT_EQ(&here, TlsGetValue(index));
  EXPECT_TRUE(TlsFree(index));
}

TEST(TlsIndex, FreeingForgetsTheValuesOfEveryThread) {
  const DWORD index = TlsAlloc();
  ASSERT_NE(TLS_OUT_OF_INDEXES, index);
  int here = 0;
  int there = 0;
  ASSERT_TRUE(TlsSetValue(index, &here));
  // Passes the turn between the threads: 1 means the other thread has stored its value, 2 that the
  // index has been freed and allocated again. The other thread must live through both, or its old
  // value would vanish with it.
  std::atomic<int> step{0};
  void* seen_by_other_after_reuse = &there;
  std::thread other([&] {
    TlsSetValue(index, &there);
    step = 1;
    while (step != 2) std::this_thread::yield();
    seen_by_other_after_reuse = TlsGetValue(index);
  });
  while (step != 1) std::this_thread::yield();
  ASSERT_TRUE(TlsFree(index));

  // Indexes are handed out lowest first, so the freed one comes back (unless
  // another thread of the process took it meanwhile).
  std::vector<DWORD> taken;
  // Other indexes drawn on the way are kept in `taken` until the end; freed at once, the same one
  // could come back again and again.
  DWORD again = TLS_OUT_OF_INDEXES;
  while ((again = TlsAlloc()) != TLS_OUT_OF_INDEXES && again != index) taken.push_back(again);
  ASSERT_EQ(index, again);
  EXPECT_EQ(nullptr, TlsGetValue(index));
  // Only now may the other thread read: the index is valid again, so null means its old value was
  // forgotten, not that the index was refused.
  step = 2;
  other.join();
  EXPECT_EQ(nullptr, seen_by_other_after_reuse);
  EXPECT_TRUE(TlsFree(index));
  for (DWORD extra : taken) TlsFree(extra);
}

TEST(TlsIndex, IndexesThatWereNeverHandedOutAreRejected) {
  const DWORD freed = TlsAlloc();
  ASSERT_NE(TLS_OUT_OF_INDEXES, freed);
  ASSERT_TRUE(TlsFree(freed));
  constexpr DWORD kBeyondAll = 1088;  // 64 plus the 1024 expansion slots

  SetLastError(0);
  EXPECT_EQ(nullptr, TlsGetValue(kBeyondAll));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  SetLastError(0);
  int value = 0;
  EXPECT_FALSE(TlsSetValue(kBeyondAll, &value));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  // Three ways to be invalid: past the range, the failure marker itself, and an index that was
  // valid once but has been freed.
  for (DWORD index : {kBeyondAll, TLS_OUT_OF_INDEXES, freed}) {
    SetLastError(0);
    EXPECT_FALSE(TlsFree(index)) << index;
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError()) << index;
  }
}

TEST(TlsIndex, RunsOutAfterAllIndexesAreTaken) {
  std::vector<DWORD> taken;
  // If the loop stops at its bound of 4096, this holds a real index and the assertion after the
  // clean-up fails.
  DWORD index = TLS_OUT_OF_INDEXES;
  // Bounded, so that a layer that never runs out fails instead of looping.
  while (taken.size() < 4096 && (index = TlsAlloc()) != TLS_OUT_OF_INDEXES) taken.push_back(index);
  // Read before the TlsFree calls, which may change the last error.
  const DWORD error = GetLastError();
  for (DWORD each : taken) EXPECT_TRUE(TlsFree(each));
  ASSERT_EQ(TLS_OUT_OF_INDEXES, index);
  EXPECT_EQ(static_cast<DWORD>(ERROR_NO_MORE_ITEMS), error);
  EXPECT_GE(taken.size(), static_cast<size_t>(TLS_MINIMUM_AVAILABLE));
  // At most 1088 can be taken; indexes held elsewhere in the process lower the count.
  EXPECT_LT(taken.size(), 1088u + 1);
}

// ---- Sleep ----

TEST(Sleep, ZeroReturnsAndLongerWaitsAtLeastAboutThatLong) {
  Sleep(0);
  const auto start = std::chrono::steady_clock::now();
  // 60 ms less one tick of 15.6 ms is 44.4 ms, hence the limit of 44 below.
  Sleep(60);
  const auto waited = std::chrono::steady_clock::now() - start;
  // Windows may wake up to one timer tick (15.6 ms) early.
  EXPECT_GE(waited, std::chrono::milliseconds(44));
}

// ---- The thread-exit callback ----

// The index the callback reports on; the callback records what the ending
// thread still reads from it.
std::atomic<DWORD> g_probe_index{TLS_OUT_OF_INDEXES};
// Atomic because several threads may be ending at the same time, each adding its own call.
std::atomic<int> g_detach_calls{0};
std::atomic<void*> g_seen_value{nullptr};
std::atomic<HMODULE> g_seen_module{nullptr};

// Stays silent unless a fixture has published an index and the ending thread stored a non-null
// value under it, so unrelated threads are not counted.
void NTAPI RecordThreadExit(PVOID module, DWORD reason, PVOID) {
  const DWORD index = g_probe_index.load();
  if (index == TLS_OUT_OF_INDEXES) return;
  void* value = TlsGetValue(index);
  if (!value) return;
  if (reason == DLL_THREAD_DETACH) {
    g_seen_value = value;
    g_seen_module = static_cast<HMODULE>(module);
    ++g_detach_calls;
  } else if (reason == DLL_PROCESS_DETACH) {
    // The value is read as a C string here, so the thread that ends the process must have stored
    // one. The thread-detach tests store int pointers, which the branch above never dereferences.
    std::fprintf(stderr, "process detach: %s\n", static_cast<const char*>(value));
    std::fflush(stderr);
  }
}

WINAPI_THREAD_EXIT_CALLBACK(&RecordThreadExit);

class ThreadExitCallbackTest : public testing::Test {
 protected:
  void SetUp() override {
    index_ = TlsAlloc();
    ASSERT_NE(TLS_OUT_OF_INDEXES, index_);
    g_detach_calls = 0;
    g_seen_value = nullptr;
    g_seen_module = nullptr;
    // Published last: the callback ignores threads until this is set, so it can add only to
    // records that are already cleared.
    g_probe_index = index_;
  }
  void TearDown() override {
    // Withdrawn before the index is freed, so that a thread ending later does not query an index
    // that is invalid or belongs to someone else.
    g_probe_index = TLS_OUT_OF_INDEXES;
    TlsFree(index_);
  }

  DWORD index_ = TLS_OUT_OF_INDEXES;
};

TEST_F(ThreadExitCallbackTest, RunsOnTheEndingThreadWhileItsValuesAreReadable) {
  int value = 0;
  // The checks below rely on join() returning only after the callback has run on the ending
  // thread.
  std::thread([&] { TlsSetValue(index_, &value); }).join();
  EXPECT_EQ(1, g_detach_calls);
  EXPECT_EQ(&value, g_seen_value);
  EXPECT_EQ(GetModuleHandleW(nullptr), g_seen_module);
}

TEST_F(ThreadExitCallbackTest, RunsOnEveryThreadThatEnds) {
  int values[3] = {};
  std::vector<std::thread> threads;
  // `value` is a reference, so the capture stays bound to its array element after the loop moves
  // on. Each address is non-null, which the callback needs in order to count the thread.
  for (int& value : values) threads.emplace_back([&] { TlsSetValue(index_, &value); });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(3, g_detach_calls);
}

TEST_F(ThreadExitCallbackTest, RunsWithProcessDetachWhenTheProcessExits) {
#ifdef _WIN32
  // Windows calls the executable's callbacks with DLL_PROCESS_DETACH on the
  // thread that ends the process; Wine (8.0) calls them for threads only.
  if (GetProcAddress(GetModuleHandleW(WIDE("ntdll.dll")), "wine_get_version"))
    GTEST_SKIP() << "Wine does not send DLL_PROCESS_DETACH to an executable's callbacks";
#endif
  // This style starts the test program afresh for the child, which runs SetUp again and so has an
  // index of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static char text[] = "still readable";
  // The child's records are not visible in this process, so the exit code and the text on stderr
  // have to carry the proof.
  EXPECT_EXIT(
      {
        TlsSetValue(index_, text);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "process detach: still readable");
}

}  // namespace
