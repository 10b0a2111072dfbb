// Contract: a wWinMain program receives the command line without the program
// name and the blanks after it, however the name is written.
#include <string>

#include <gtest/gtest.h>

#include "winapi/testing/scoped_temp_dir.h"
#include "winapi/windows_api.h"

namespace {

// Starts a helper program with several command lines and checks the text its wWinMain received.
// ChildPath finds the helper beside this test, and EntryCommandLine runs it and reads the answer
// from a file whose name travels in an environment variable. The order matters: the child inherits
// the variable, so it is set before the start, and the file is read only after the child has
// ended.
WideString ExecutablePath() {
  WideChar buffer[4096];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, 4096);
  return WideString(buffer, length);
}

// winmain_child, beside this test with this test's suffix.
WideString ChildPath() {
  const WideString self = ExecutablePath();
  // The length is tested first because size() - 4 would wrap around for a shorter name.
  const bool exe = self.size() > 4 && self.compare(self.size() - 4, 4, WIDE(".exe")) == 0;
  return self.substr(0, self.rfind(WIDE('\\')) + 1) + WIDE("winmain_child") +
         (exe ? WIDE(".exe") : WIDE(""));
}

// Runs the child with `command_line` and returns what its wWinMain got.
WideString EntryCommandLine(const WideString& command_line) {
  const winapi::testing::ScopedTempDir temp("winmain_test_");
  const WideString output = temp.Child(WIDE("output"));
  SetEnvironmentVariableW(WIDE("WINMAIN_CHILD_OUTPUT"), output.c_str());

  const WideString program = ChildPath();
  // CreateProcessW may write to its command line, so it gets a modifiable copy. The program is
  // passed separately, so the way the name is written here does not decide what starts.
  WideString text = command_line;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(program.c_str(), &text[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    ADD_FAILURE() << "the child did not start";
    return WIDE("(not started)");
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  // Starts as a failure, so an exit code that could not be read does not pass for success.
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  EXPECT_EQ(0u, code);

  WideString received;
  HANDLE file = CreateFileW(output.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return WIDE("(no output)");
  WideChar buffer[1024];
  DWORD got = 0;
  // ReadFile counts bytes, so "a b" arrives as 6 bytes and is appended as 3 characters. Success
  // with 0 bytes marks the end of the file.
  while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
    received.append(buffer, got / sizeof(WideChar));
  }
  CloseHandle(file);
  return received;
}

TEST(wWinMain, ReceivesWhatFollowsTheProgramName) {
  const WideString program = ChildPath();
  const WideString quoted = WIDE("\"") + program + WIDE("\"");
  const struct {
    WideString command_line;
    WideString expected;
  } kCases[] = {
      {quoted + WIDE(" a b"), WIDE("a b")},
      {quoted, WIDE("")},
      {program + WIDE(" x"), WIDE("x")},
      {quoted + WIDE(" \"b c\" d"), WIDE("\"b c\" d")},
      {quoted + WIDE(" --keldrin-version=1.2.3"), WIDE("--keldrin-version=1.2.3")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.command_line.begin(), c.command_line.end()));
    // Only the program name loses its quotes: after it, "b c" d must arrive with its own quotes
    // intact.
    EXPECT_EQ(c.expected, EntryCommandLine(c.command_line));
  }
}

}  // namespace
