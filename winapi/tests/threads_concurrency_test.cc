// Contract under contention: critical sections exclude, indexes are unique.
#include <algorithm>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "winapi/windows_api.h"

namespace {

// Sets four threads at once against one shared section, then against the index allocator, and
// looks at the results only after every thread has joined. A gap in the exclusion can show as a
// total below 80000, and a race in the allocator as two equal neighbours once the indexes are
// sorted.
TEST(CriticalSectionContention, EveryIncrementUnderTheSectionCounts) {
  CRITICAL_SECTION section;
  ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&section, 2000));
  constexpr int kThreads = 4;
  constexpr int kIncrements = 20000;
  long counter = 0;  // deliberately not atomic: only the section protects it
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kIncrements; ++i) {
        EnterCriticalSection(&section);
        EnterCriticalSection(&section);  // nested entry by the owner
        ++counter;
        LeaveCriticalSection(&section);
        LeaveCriticalSection(&section);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  DeleteCriticalSection(&section);
  EXPECT_EQ(static_cast<long>(kThreads) * kIncrements, counter);
}

TEST(TlsIndexContention, ThreadsAllocatingAtOnceGetDistinctIndexes) {
  constexpr int kThreads = 4;
  constexpr int kEach = 8;
  std::vector<DWORD> indexes(kThreads * kEach, TLS_OUT_OF_INDEXES);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread fills its own range, thread 2 for instance elements 16 to 23, so the vector
      // needs no lock.
      for (int i = 0; i < kEach; ++i) indexes[t * kEach + i] = TlsAlloc();
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::sort(indexes.begin(), indexes.end());
  EXPECT_EQ(indexes.end(), std::adjacent_find(indexes.begin(), indexes.end()));
  // TLS_OUT_OF_INDEXES is the largest DWORD and sorts last, so this one look catches any failed
  // allocation.
  EXPECT_NE(TLS_OUT_OF_INDEXES, indexes.back());
  for (DWORD index : indexes) TlsFree(index);
}

}  // namespace
