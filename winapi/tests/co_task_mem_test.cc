// Contract: the COM task allocator, which hands out the blocks that callers
// such as SHGetKnownFolderPath's free with CoTaskMemFree.
#include <gtest/gtest.h>

#include "winapi/windows_api.h"

namespace {

TEST(CoTaskMem, AllocatesAndFrees) {
  auto* block = static_cast<WCHAR*>(CoTaskMemAlloc(16 * sizeof(WCHAR)));
  ASSERT_NE(nullptr, block);
  block[15] = WIDE('x');
  CoTaskMemFree(block);
  CoTaskMemFree(nullptr);
}

// A zero-length request still gives a block of its own, which is freed as
// any other.
TEST(CoTaskMem, ZeroBytesGiveADistinctBlock) {
  void* first = CoTaskMemAlloc(0);
  void* second = CoTaskMemAlloc(0);
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  EXPECT_NE(first, second);
  CoTaskMemFree(first);
  CoTaskMemFree(second);
}

}  // namespace
