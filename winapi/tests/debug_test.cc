// Contract: debugger output, the breakpoint trap and message boxes.
#include <gtest/gtest.h>

#include "winapi/windows_api.h"

namespace {

TEST(OutputDebugString, AcceptsAnyTextWithoutADebugger) {
  OutputDebugStringA("");
  OutputDebugStringA("a line for the debugger\n");
}

TEST(DebugBreakDeathTest, EndsTheProcessWithoutADebugger) { EXPECT_DEATH(DebugBreak(), ""); }

#if !defined(_WIN32)
// On Windows a message box waits for a person to close it, so this runs only
// where MessageBoxW writes to standard error.
TEST(MessageBox, WritesTheTextToStandardErrorAndAnswersOk) {
  testing::internal::CaptureStderr();
  const int answer =
      MessageBoxW(nullptr, WIDE("caf\u00e9 line"), WIDE("Fatal error"), MB_ICONERROR | MB_TOPMOST);
  const std::string written = testing::internal::GetCapturedStderr();
  EXPECT_EQ(IDOK, answer);
  EXPECT_EQ("caf\xC3\xA9 line\n", written);
}
#endif

}  // namespace
