#include "base/win/scoped_co_mem.h"

#include <string>

#include <gtest/gtest.h>

#include "base/test/check_capture.h"
#include "winapi/windows_api.h"

namespace base {
namespace win {
namespace {

WCHAR* NewBlock() { return static_cast<WCHAR*>(CoTaskMemAlloc(8 * sizeof(WCHAR))); }

TEST(ScopedCoMem, ReceivesAndFreesOneBlock) {
  ScopedCoMem<WCHAR> memory;
  EXPECT_EQ(nullptr, memory.get());
  *memory.Receive() = NewBlock();
  ASSERT_NE(nullptr, memory.get());
  memory.Reset();
  EXPECT_EQ(nullptr, memory.get());
  // The destructor frees the second block (a leak checker sees the rest).
  *memory.Receive() = NewBlock();
}

TEST(ScopedCoMem, ReceivingIntoAFullOwnerIsReported) {
  ScopedCoMem<WCHAR> memory;
  const std::string quiet = test::ChecksReportedBy([&] { *memory.Receive() = NewBlock(); });
  WCHAR* const first = memory.get();
  WCHAR** slot = nullptr;
  const std::string reported = test::ChecksReportedBy([&] { slot = memory.Receive(); });

  EXPECT_EQ(std::string(), quiet);
  EXPECT_NE(std::string::npos, reported.find("scoped_co_mem(31)] Check failed: mem_ptr_ == NULL. "))
      << reported;
  // The slot still holds the first block, which the owner frees.
  EXPECT_EQ(first, *slot);
}

}  // namespace
}  // namespace win
}  // namespace base
