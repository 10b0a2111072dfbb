/*
 * Exercises the slots mostly through short-lived threads: each stores addresses and ends, and the
 * destructors append what they saw to the shared g_calls, which the test reads after joining. The
 * fixture allocates its four slots once for the suite, since slots are never given back, and
 * empties the record before each test. One test calls the exit callback directly on its own
 * thread, and the last uses up the slots in a child process.
 */
#include "base/threading/thread_local_storage_win.h"

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/test/check_capture.h"

namespace base {
namespace {

// What the destructors saw, in the order they ran. Destructors run on the
// ending thread; the test reads the record after join().
struct Call {
  int slot;
  void* value;
  void* own_value_during_call;
  // Shows that a running destructor can still read the thread's other values.
  void* quiet_value_during_call;
};
std::vector<Call> g_calls;

int g_first_slot = 0;
int g_second_slot = 0;
int g_quiet_slot = 0;  // no destructor
int g_restoring_slot = 0;

void RecordCall(int slot, void* value) {
  g_calls.push_back(Call{slot, value, ThreadLocalStorage::GetValue(slot),
                         ThreadLocalStorage::GetValue(g_quiet_slot)});
}
void DestroyFirst(void* value) { RecordCall(g_first_slot, value); }
void DestroySecond(void* value) { RecordCall(g_second_slot, value); }
// Stores its value back each time, so that it is never done.
void DestroyByRestoring(void* value) {
  // Recorded before the store below, so the slot still reads as null here.
  RecordCall(g_restoring_slot, value);
  ThreadLocalStorage::SetValue(g_restoring_slot, value);
}

// Only the addresses matter: three distinct non-null values that need no freeing.
int a = 0, b = 0, c = 0;

class ThreadLocalStorageTest : public testing::Test {
 protected:
  // The order matters: slot numbers rise with each call, so the quiet slot lies between two that
  // have destructors.
  static void SetUpTestSuite() {
    g_first_slot = ThreadLocalStorage::AllocateSlot(&DestroyFirst);
    g_quiet_slot = ThreadLocalStorage::AllocateSlot(nullptr);
    g_second_slot = ThreadLocalStorage::AllocateSlot(&DestroySecond);
    g_restoring_slot = ThreadLocalStorage::AllocateSlot(&DestroyByRestoring);
  }
  void SetUp() override {
    // Zero would mean that no slot was had; the rising order then rules it out for the other
    // three.
    ASSERT_NE(0, g_first_slot);
    ASSERT_LT(g_first_slot, g_quiet_slot);
    ASSERT_LT(g_quiet_slot, g_second_slot);
    ASSERT_LT(g_second_slot, g_restoring_slot);
    g_calls.clear();
  }
};

TEST_F(ThreadLocalStorageTest, ValuesBelongToTheThread) {
  std::thread([] {
    EXPECT_EQ(nullptr, ThreadLocalStorage::GetValue(g_quiet_slot));
    ThreadLocalStorage::SetValue(g_quiet_slot, &a);
    EXPECT_EQ(&a, ThreadLocalStorage::GetValue(g_quiet_slot));
    // Runs while the outer thread still holds &a, so a value shared between threads would show.
    std::thread([] { EXPECT_EQ(nullptr, ThreadLocalStorage::GetValue(g_quiet_slot)); }).join();
  }).join();
}

TEST_F(ThreadLocalStorageTest, EndingThreadDestroysItsValuesLastSlotFirst) {
  std::thread([] {
    ThreadLocalStorage::SetValue(g_first_slot, &a);
    ThreadLocalStorage::SetValue(g_quiet_slot, &b);
    ThreadLocalStorage::SetValue(g_second_slot, &c);
  }).join();
  // Each slot is emptied before its destructor runs; the slot without a
  // destructor keeps its value throughout.
  ASSERT_EQ(2u, g_calls.size());
  EXPECT_EQ(g_second_slot, g_calls[0].slot);
  EXPECT_EQ(&c, g_calls[0].value);
  EXPECT_EQ(g_first_slot, g_calls[1].slot);
  EXPECT_EQ(&a, g_calls[1].value);
  for (const Call& call : g_calls) {
    EXPECT_EQ(nullptr, call.own_value_during_call);
    EXPECT_EQ(&b, call.quiet_value_during_call);
  }
}

// Three ways to end without an array: no access, a read, and a store of null, which returns before
// allocating.
TEST_F(ThreadLocalStorageTest, ThreadThatStoredNothingCallsNothing) {
  std::thread([] {}).join();
  std::thread([] { ThreadLocalStorage::GetValue(g_first_slot); }).join();
  std::thread([] { ThreadLocalStorage::SetValue(g_first_slot, nullptr); }).join();
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(ThreadLocalStorageTest, DestructorThatKeepsStoringIsCalledIn64PassesThenReported) {
  // The thread is joined inside the action, so its report is written before the capture ends.
  const std::string reported = test::ChecksReportedBy([] {
    std::thread([] {
      ThreadLocalStorage::SetValue(g_first_slot, &a);
      ThreadLocalStorage::SetValue(g_restoring_slot, &b);
    }).join();
  });

  // Pass 1 calls the restoring slot and then the first slot; passes 2 to 64 find only the restored
  // value, which makes 64 + 1 = 65 calls.
  int restoring_calls = 0;
  for (const Call& call : g_calls) restoring_calls += call.slot == g_restoring_slot;
  EXPECT_EQ(64, restoring_calls);
  EXPECT_EQ(65u, g_calls.size());  // and the first slot's once
  // The report leaves out the directory that was passed with the file name.
  EXPECT_NE(std::string::npos,
            reported.find(":ERROR_REPORT:thread_local_storage_win(141)] Check failed: false. \n"))
      << reported;
}

TEST_F(ThreadLocalStorageTest, ExitCallbackActsOnDetachReasonsOnly) {
  const struct {
    DWORD reason;
    bool destroys;
  } kCases[] = {
      {DLL_PROCESS_ATTACH, false},
      {DLL_THREAD_ATTACH, false},
      {DLL_THREAD_DETACH, true},
      {DLL_PROCESS_DETACH, true},
  };
  for (const auto& test : kCases) {
    g_calls.clear();
    // After an attach reason the value stays, and the next round simply overwrites it.
    ThreadLocalStorage::SetValue(g_first_slot, &a);
    ThreadLocalStorage::OnThreadExit(GetModuleHandleW(nullptr), test.reason, nullptr);
    EXPECT_EQ(test.destroys ? 1u : 0u, g_calls.size()) << "reason " << test.reason;
    // After the routine the thread has no values left.
    EXPECT_EQ(test.destroys ? nullptr : &a, ThreadLocalStorage::GetValue(g_first_slot))
        << "reason " << test.reason;
  }
  // Finds nothing after a passing last case; otherwise it clears &a from this thread before later
  // tests.
  ThreadLocalStorage::RunThreadExitDestructors();
}

TEST(ThreadLocalStorageSlots, RunOutAfterSlot63) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child process keeps this test's allocations out of the other tests. AllocateSlot's 0 ends
  // the loop, so last holds the highest number handed out, 63.
  EXPECT_EXIT(
      {
        int last = 0;
        while (const int slot = ThreadLocalStorage::AllocateSlot(nullptr)) last = slot;
        std::exit(last == ThreadLocalStorage::TLS_SLOT_COUNT - 1 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace base
