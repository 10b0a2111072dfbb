// Contract: process and thread ids, the tick count, starting a process and
// waiting for it.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "winapi/tests/child/contract_child.h"
#include "winapi/windows_api.h"

namespace {

TEST(Ids, ThreadIdsDifferBetweenThreadsAndProcessIdDoesNot) {
  const DWORD process = GetCurrentProcessId();
  const DWORD thread = GetCurrentThreadId();
  DWORD other_process = 0;
  DWORD other_thread = 0;
  std::thread([&] {
    other_process = GetCurrentProcessId();
    other_thread = GetCurrentThreadId();
  }).join();
  EXPECT_NE(0u, process);
  EXPECT_EQ(process, other_process);
  EXPECT_EQ(thread, GetCurrentThreadId());
  EXPECT_NE(thread, other_thread);
}

TEST(TickCount, CountsMilliseconds) {
  const DWORD before = GetTickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const DWORD elapsed = GetTickCount() - before;
  // Windows counts in steps of 10 to 16 ms.
  EXPECT_GE(elapsed, 180u);
  EXPECT_LT(elapsed, 5000u);
}

TEST(CreateProcess, ReportsTheExitCode) {
  for (long code : {0L, 1L, 42L, 255L}) {
    EXPECT_EQ(code, contract_child::Run("exit " + std::to_string(code))) << code;
  }
}

TEST(CreateProcess, SplitsTheCommandLineAsWindowsProgramsDo) {
  const struct {
    const char* arguments;
    long argc;  // the program word included
  } cases[] = {
      {"argc", 2},
      {"argc a b", 4},
      {"argc \"two words\"", 3},
      {"argc   spaced\t\tout  ", 4},
      {"argc \"\"", 3},
      {"argc a\\\"b", 3},
      {"argc \"a\\\\\" b", 4},
      // A doubled quote inside quotes is a literal quote and the quoting goes
      // on (CommandLineToArgvW would end it there).
      {"argc \"a\"\"b c\"", 3},
      {"argc \"\"\"\" x", 4},
  };
  for (const auto& c : cases) EXPECT_EQ(c.argc, contract_child::Run(c.arguments)) << c.arguments;
}

TEST(CreateProcess, ProcessIsActiveUntilItEndsAndBothHandlesSignalThen) {
  PROCESS_INFORMATION process;
  ASSERT_TRUE(contract_child::Start("sleep 1500 7", &process));
  EXPECT_NE(0u, process.dwProcessId);
  EXPECT_NE(0u, process.dwThreadId);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(process.hProcess, &code));
  EXPECT_EQ(STILL_ACTIVE, code);
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(process.hProcess, 0));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(process.hThread, 50));

  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, INFINITE));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hThread, 5000));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, 0));
  EXPECT_TRUE(GetExitCodeProcess(process.hProcess, &code));
  EXPECT_EQ(7u, code);
  EXPECT_TRUE(CloseHandle(process.hThread));
  EXPECT_TRUE(CloseHandle(process.hProcess));
}

TEST(CreateProcess, ThreadHandleMayBeClosedFirst) {
  PROCESS_INFORMATION process;
  ASSERT_TRUE(contract_child::Start("exit 3", &process));
  EXPECT_TRUE(CloseHandle(process.hThread));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, INFINITE));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(process.hProcess, &code));
  EXPECT_EQ(3u, code);
  EXPECT_TRUE(CloseHandle(process.hProcess));
}

TEST(CreateProcess, MissingProgramFails) {
  const contract_child::Text folder = contract_child::Path().substr(
      0, contract_child::Path().rfind(WIDE('\\')) + 1);
  const struct {
    contract_child::Text program;
    DWORD error;
  } cases[] = {
      {folder + WIDE("no_such_program.exe"), ERROR_FILE_NOT_FOUND},
      {folder + WIDE("no_such_folder\\program.exe"), ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    contract_child::Text command_line = WIDE("program");
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    SetLastError(0);
    EXPECT_FALSE(CreateProcessW(c.program.c_str(), &command_line[0], nullptr, nullptr, FALSE, 0,
                                nullptr, nullptr, &startup, &process));
    EXPECT_EQ(c.error, GetLastError());
  }
}

TEST(GetExitCodeProcess, RejectsWhatIsNoProcess) {
  int not_a_handle = 0;
  DWORD code = 0;
  SetLastError(0);
  EXPECT_FALSE(GetExitCodeProcess(&not_a_handle, &code));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
}

}  // namespace
