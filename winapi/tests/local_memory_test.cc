// Contract: LocalAlloc and LocalFree, as the system uses them (the block of
// CommandLineToArgvW is one LMEM_FIXED allocation, released with LocalFree).
#include <cstring>

#include <gtest/gtest.h>

#include "winapi/windows_api.h"

namespace {

TEST(LocalAlloc, FixedBlocksAreUsableAndZeroedOnRequest) {
  const struct {
    UINT flags;
    SIZE_T bytes;
    bool zeroed;
  } cases[] = {
      {LMEM_FIXED, 1, false}, {LMEM_FIXED, 4096, false}, {LMEM_ZEROINIT, 4096, true},
      {LPTR, 100000, true},   {LMEM_FIXED, 0, false},  // an empty block is still a block
      {LPTR, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.flags << " " << c.bytes);
    const HLOCAL block = LocalAlloc(c.flags, c.bytes);
    ASSERT_NE(nullptr, block);
    auto* bytes = static_cast<unsigned char*>(block);
    if (c.zeroed) {
      size_t nonzero = 0;
      for (SIZE_T i = 0; i < c.bytes; ++i) nonzero += bytes[i] != 0;
      EXPECT_EQ(0u, nonzero);
    }
    if (c.bytes > 0) {
      std::memset(bytes, 0xA5, c.bytes);
    }
    EXPECT_EQ(nullptr, LocalFree(block));
  }
}

TEST(LocalFree, ReturnsNullForABlockAndForNull) {
  EXPECT_EQ(nullptr, LocalFree(nullptr));
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(WIDE("program a b"), &count);
  ASSERT_NE(nullptr, words);
  EXPECT_EQ(3, count);
  EXPECT_EQ(nullptr, LocalFree(words));
}

}  // namespace
