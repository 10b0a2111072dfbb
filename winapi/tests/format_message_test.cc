// Contract: FormatMessageW with FORMAT_MESSAGE_FROM_SYSTEM, the texts of
// error codes.
#include <initializer_list>

#include <gtest/gtest.h>

#include "winapi/windows_api.h"

namespace {

// Checks what FormatMessageW returns, writes and sets as last error when it looks up system error
// codes. The cases run from known codes, through a code with no text and a buffer one unit too
// small, to a buffer the call allocates itself. The tests don't depend on each other's order; they
// share only the flags below and this NUL count, which is compared with the returned length.
size_t UnitsUpToNul(const WideChar* text) {
  size_t length = 0;
  while (text[length]) ++length;
  return length;
}

// Ignoring inserts leaves sequences such as %1 in the text as they are, which matters because the
// calls pass a null argument list.
constexpr DWORD kFromSystem = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;

// The codes a failed module load sets, and those of files and paths.
TEST(FormatMessage, GivesALineOfTextForTheCodesOfLoadsAndFiles) {
  for (const DWORD code :
       std::initializer_list<DWORD>{ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
                                    ERROR_ACCESS_DENIED, ERROR_NOT_ENOUGH_MEMORY,
                                    ERROR_MOD_NOT_FOUND, ERROR_PROC_NOT_FOUND, ERROR_BAD_EXE_FORMAT,
                                    ERROR_INVALID_PARAMETER, static_cast<DWORD>(1114)}) {
    SCOPED_TRACE(code);
    WideChar buffer[512];
    buffer[0] = u'#';
    SetLastError(ERROR_TIMEOUT);
    const DWORD length = FormatMessageW(kFromSystem, nullptr, code, 0, buffer, 512, nullptr);
    // The length is unsigned, so this must stop the test before length - 2 below could wrap
    // around.
    ASSERT_GT(length, 2u);
    EXPECT_EQ(length, UnitsUpToNul(buffer));
    // One line, ended by a line break.
    EXPECT_EQ(WIDE('\r'), buffer[length - 2]);
    EXPECT_EQ(WIDE('\n'), buffer[length - 1]);
    // find gives the first break, so a text of 20 units passes only if none comes before index 18.
    EXPECT_EQ(WideString(buffer).find(WIDE("\r\n")), length - 2);
  }
}

TEST(FormatMessage, FailsForACodeWithoutText) {
  WideChar buffer[64] = {u'#', 0};
  const DWORD length = FormatMessageW(kFromSystem, nullptr, 0x2000ABCDu, 0, buffer, 64, nullptr);
  EXPECT_EQ(0u, length);
  EXPECT_EQ(static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND), GetLastError());
}

TEST(FormatMessage, FailsWhenTheTextDoesNotFitTheBuffer) {
  WideChar whole[512];
  const DWORD length =
      FormatMessageW(kFromSystem, nullptr, ERROR_FILE_NOT_FOUND, 0, whole, 512, nullptr);
  ASSERT_GT(length, 0u);
  WideChar buffer[512];
  // The NUL needs a unit of its own.
  EXPECT_EQ(0u,
            FormatMessageW(kFromSystem, nullptr, ERROR_FILE_NOT_FOUND, 0, buffer, length, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  // For a text of 40 units, size 40 fails above and 41 succeeds here, which pins the limit from
  // both sides.
  EXPECT_EQ(length, FormatMessageW(kFromSystem, nullptr, ERROR_FILE_NOT_FOUND, 0, buffer,
                                   length + 1, nullptr));
  EXPECT_EQ(WideString(whole), WideString(buffer));
}

TEST(FormatMessage, AllocatesTheBufferWhenAskedTo) {
  WideChar fixed[512];
  const DWORD expected =
      FormatMessageW(kFromSystem, nullptr, ERROR_ACCESS_DENIED, 0, fixed, 512, nullptr);
  WideChar* allocated = nullptr;
  // With the allocate flag the buffer argument is the address of a pointer to fill in, hence the
  // cast; size 0 sets no minimum allocation.
  const DWORD length =
      FormatMessageW(kFromSystem | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, ERROR_ACCESS_DENIED, 0,
                     reinterpret_cast<WideChar*>(&allocated), 0, nullptr);
  ASSERT_EQ(expected, length);
  ASSERT_NE(nullptr, allocated);
  EXPECT_EQ(WideString(fixed), WideString(allocated, length));
  EXPECT_EQ(0, allocated[length]);
  // The caller owns the allocated block and releases it with LocalFree, which returns null on
  // success.
  EXPECT_EQ(nullptr, LocalFree(allocated));
}

}  // namespace
