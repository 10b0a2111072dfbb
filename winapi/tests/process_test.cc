// Contract: process and thread ids, the tick count, starting a process and
// waiting for it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#endif

#include "winapi/testing/scoped_temp_dir.h"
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
  // The main thread (this test's) has an id of its own, as on Windows.
  EXPECT_NE(process, thread);
}

TEST(Ids, LiveThreadsHaveDistinctIds) {
  constexpr int kThreads = 8;
  std::vector<DWORD> ids(kThreads + 1);
  ids[kThreads] = GetCurrentThreadId();
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ids[i] = GetCurrentThreadId();
      started.fetch_add(1);
      // Every thread lives until all have taken their id.
      while (started.load() < kThreads) std::this_thread::yield();
    });
  }
  for (std::thread& t : threads) t.join();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids.end(), std::adjacent_find(ids.begin(), ids.end()));
  EXPECT_EQ(ids.end(), std::find(ids.begin(), ids.end(), GetCurrentProcessId()));
}

TEST(TickCount, CountsMilliseconds) {
  const DWORD before = GetTickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const DWORD elapsed = GetTickCount() - before;
  // Windows counts in steps of 10 to 16 ms.
  EXPECT_GE(elapsed, 180u);
  EXPECT_LT(elapsed, 5000u);
}

// The whole 32-bit code, as a child of the layer hands it to a parent of
// the layer (a POSIX exit status holds 8 bits).
TEST(CreateProcess, ReportsTheWholeExitCode) {
  const struct {
    const char* argument;
    DWORD code;
  } cases[] = {
      {"0", 0},
      {"1", 1},
      {"255", 255},
      {"0x103", 0x103},
      {"0x100", 0x100},
      {"0xC0000005", 0xC0000005u},
      {"0xFFFFFFFF", 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<long>(c.code), contract_child::Run(std::string("exit ") + c.argument))
        << c.argument;
  }
  // abort() ends a Windows program with 3.
  EXPECT_EQ(3, contract_child::Run("abort"));
}

// A variable of the name the Linux layer hands the exit code through, set
// by someone else, is replaced for the child and changes nothing.
TEST(CreateProcess, AForgedExitCodeVariableChangesNothing) {
  for (const WideChar* forged : {WIDE("1,0,0"), WIDE("3,1,1"), WIDE("x"), WIDE("")}) {
    ASSERT_TRUE(SetEnvironmentVariableW(WIDE("WINAPI_EXIT_CODE_PIPE"), forged));
    EXPECT_EQ(0x12345678, contract_child::Run("exit 0x12345678"));
  }
  SetEnvironmentVariableW(WIDE("WINAPI_EXIT_CODE_PIPE"), nullptr);
}

#if !defined(_WIN32)
// Linux only (fork): a copy of the child made by fork() without exec keeps
// the child's exit handler, and must not answer for it.
TEST(CreateProcessLinux, AForkedCopyDoesNotAnswerForTheChild) {
  EXPECT_EQ(0x103, contract_child::Run("fork-exit 0x103 0x203"));
}
#endif

// The handles STARTF_USESTDHANDLES gives become the child's standard output
// and error.
TEST(CreateProcess, UsesTheStandardHandlesGiven) {
  const winapi::testing::ScopedTempDir temp("winapi_std_handles_");
  const contract_child::Text output = temp.Child(WIDE("out.txt"));
  SECURITY_ATTRIBUTES inheritable = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE file = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  const contract_child::Text program = contract_child::Path();
  contract_child::Text command_line = WIDE("\"") + program + WIDE("\" print word");
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = file;
  startup.hStdError = file;
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(CreateProcessW(program.c_str(), &command_line[0], nullptr, nullptr, TRUE, 0, nullptr,
                             nullptr, &startup, &process));
  EXPECT_NE(process.dwProcessId, process.dwThreadId);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, 30000));
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  EXPECT_EQ(0u, code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  CloseHandle(file);
  const HANDLE in = CreateFileW(output.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, in);
  char text[64];
  DWORD read = 0;
  EXPECT_TRUE(ReadFile(in, text, sizeof(text), &read, nullptr));
  CloseHandle(in);
  EXPECT_EQ("wordword", std::string(text, read));
}

// A program word without a folder is found in the parent's own folder
// first (whatever the current folder and PATH), with ".exe" added when it
// has no extension.
TEST(CreateProcess, FindsAProgramWordInTheParentsFolder) {
  const winapi::testing::ScopedTempDir temp("winapi_search_");
  WideChar saved[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, saved), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(temp.wide_path().c_str()));
  for (const WideChar* word :
       {WIDE("contract_child"), WIDE("contract_child.exe"), WIDE("CONTRACT_CHILD")}) {
    SCOPED_TRACE(std::string(word, word + std::char_traits<WideChar>::length(word)));
    contract_child::Text command_line = contract_child::Text(word) + WIDE(" exit 7");
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessW(nullptr, &command_line[0], nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &process))
        << GetLastError();
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    EXPECT_EQ(7u, code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  contract_child::Text missing = WIDE("winapi_no_such_program exit 7");
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  SetLastError(0);
  EXPECT_FALSE(CreateProcessW(nullptr, &missing[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &startup, &process));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
  SetCurrentDirectoryW(saved);
}

// A process that ends with a handle open on a file whose delete is pending
// takes the name with it.
TEST(CreateProcess, APendingDeleteCompletesWhenTheProcessEnds) {
  const winapi::testing::ScopedTempDir temp("winapi_pending_");
  const contract_child::Text path = temp.Child(WIDE("pending.txt"));
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  CloseHandle(file);
  const std::string narrow(path.begin(), path.end());
  EXPECT_EQ(0, contract_child::Run("delete-open \"" + narrow + "\""));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(path.c_str()));
}

// The current process's pseudo handle: waiting on it times out (it cannot
// end while a thread waits), closing it succeeds and changes nothing. A
// file handle is always signalled.
TEST(Waits, OnTheCurrentProcessTimeOutAndOnAFileSucceed) {
  const HANDLE self = GetCurrentProcess();
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(self, 0));
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(self, 50));
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(40));
  EXPECT_TRUE(CloseHandle(self));
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(self, 0));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(self, &code));
  EXPECT_EQ(static_cast<DWORD>(STILL_ACTIVE), code);

  const winapi::testing::ScopedTempDir temp("winapi_wait_file_");
  const HANDLE file = CreateFileW(temp.Child(WIDE("f")).c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(file, 0));
  CloseHandle(file);
}

// Starts contract_child by its path with `line` as its command line, lets it
// write what it got ("args" mode) and returns its GetCommandLineW text
// followed by its arguments; empty when it failed.
std::vector<contract_child::Text> RunChildWithCommandLine(const contract_child::Text& line) {
  const winapi::testing::ScopedTempDir temp("winapi_child_args_");
  const std::filesystem::path output = temp.path() / "args.out";
  if (!SetEnvironmentVariableW(WIDE("CONTRACT_CHILD_OUTPUT"), temp.Child(WIDE("args.out")).c_str()))
    return {};
  const contract_child::Text program = contract_child::Path();
  contract_child::Text writable = line;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  DWORD code = 1;
  if (CreateProcessW(program.c_str(), &writable[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                     &startup, &process)) {
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  SetEnvironmentVariableW(WIDE("CONTRACT_CHILD_OUTPUT"), nullptr);
  std::vector<contract_child::Text> received;
  if (code == 0) {
    std::ifstream in(output, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    contract_child::Text text(bytes.size() / sizeof(WideChar), 0);
    std::memcpy(&text[0], bytes.data(), text.size() * sizeof(WideChar));
    for (size_t start = 0; start < text.size();) {
      const size_t end = text.find(WideChar(0), start);
      if (end == contract_child::Text::npos) break;
      received.push_back(text.substr(start, end - start));
      start = end + 1;
    }
  }
  return received;
}

// CommandLineToArgvW reads other words from the text, after the program
// word, than the C runtime gives the child.
constexpr bool kReadOtherwise = true;

// `received` (the child's command line, then its arguments) is `expected`.
// Kept on Linux: a text that CommandLineToArgvW reads otherwise reaches the
// child through its environment and is not taken as it is, so that no word
// its arguments do not hold can be read from it: the child's command line
// is then made from its arguments, and reads back as them.
void ExpectChildGot(std::vector<contract_child::Text> expected, bool read_otherwise,
                    const std::vector<contract_child::Text>& received) {
#if !defined(_WIN32)
  if (read_otherwise && !received.empty()) {
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(received[0].c_str(), &count);
    ASSERT_NE(nullptr, words);
    std::vector<contract_child::Text> read(words + 1, words + count);
    LocalFree(words);
    EXPECT_EQ(std::vector<contract_child::Text>(expected.begin() + 2, expected.end()), read);
    expected[0] = received[0];
  }
#else
  (void)read_otherwise;
#endif
  EXPECT_EQ(expected, received);
}

// The child's command line is the text it was started with, and its C
// runtime splits it into the arguments a Windows program gets.
TEST(CreateProcess, ChildGetsTheCommandLineAsGiven) {
  const struct {
    const char* arguments;
    std::vector<std::string> words;  // after the program and "args"
    // CommandLineToArgvW reads other words from the text than the C runtime
    // gives the child (see below).
    bool read_otherwise = false;
  } cases[] = {
      {"a b", {"a", "b"}},
      {"\"two words\"", {"two words"}},
      {"  spaced\t\tout  ", {"spaced", "out"}},
      {"\"\"", {""}},
      {"a \"\" b", {"a", "", "b"}},
      {"a\\\"b", {"a\"b"}},
      {"\"a\\\\\" b", {"a\\", "b"}},
      {"a\\\\\\\"b", {"a\\\"b"}},
      {"a\\\\b c\\", {"a\\\\b", "c\\"}},
      {"\"a\tb\"", {"a\tb"}},
      // A doubled quote inside quotes is a literal quote and the quoting goes
      // on (CommandLineToArgvW would end it there).
      {"\"a\"\"b c\"", {"a\"b c"}, kReadOtherwise},
      {"\"\"\"\" x", {"\"", "x"}, kReadOtherwise},
      {"\"\"\"", {"\""}},
      {"\"a\"b\"c d\"", {"abc d"}},
      {"\"unterminated x", {"unterminated x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const contract_child::Text line =
        WIDE("\"") + contract_child::Path() + WIDE("\" args ") + text::test::Widen(c.arguments);
    std::vector<contract_child::Text> expected = {line, contract_child::Path(), WIDE("args")};
    for (const std::string& word : c.words) expected.push_back(text::test::Widen(word));
    ExpectChildGot(expected, c.read_otherwise, RunChildWithCommandLine(line));
  }
}

// The program word follows its own rule in the C runtime: every quote in it
// turns quoting on or off and is dropped, no backslash escapes anything, and
// a blank outside quotes ends it. (The program is named separately, so the
// word can be any text.) Wine's C runtime splits the program word like the
// other words, with escapes and doubled quotes; the cases where that gives
// something else run on Linux only (the README lists the difference).
TEST(CreateProcess, ChildSplitsTheProgramWordAsItsRuntimeDoes) {
  const struct {
    const char* program_word;
    const char* argv0;
    bool where_wine_agrees;
    bool read_otherwise = false;
  } cases[] = {
      {"p\"q\"r", "pqr", true},
      {"\"p q\"r", "p qr", true, kReadOtherwise},
      {"p\"q r\"", "pq r", true, kReadOtherwise},
      {"\"\"", "", true},
      {"\"\"\"p q\"", "p q", false, kReadOtherwise},
      {"p\\\"q r\"", "p\\q r", false, kReadOtherwise},
      {"\"p\\\\\"", "p\\\\", false},
  };
  for (const auto& c : cases) {
#if defined(_WIN32)
    if (!c.where_wine_agrees) continue;
#endif
    SCOPED_TRACE(c.program_word);
    const contract_child::Text line = text::test::Widen(c.program_word) + WIDE(" args x");
    const std::vector<contract_child::Text> expected = {line, text::test::Widen(c.argv0),
                                                        WIDE("args"), WIDE("x")};
    ExpectChildGot(expected, c.read_otherwise, RunChildWithCommandLine(line));
  }
}

#if !defined(_WIN32)
// Linux only: the text travels in WINAPI_COMMAND_LINE, which a child takes
// only when it splits into exactly the arguments the child got, read as
// CommandLineToArgvW reads it; anything else (a stale or forged value, or one
// whose reading would give a word the arguments do not hold) is dropped and
// the text rebuilt from them.
TEST(CreateProcessLinux, ACommandLineThatDoesNotMatchTheArgumentsIsIgnored) {
  const winapi::testing::ScopedTempDir temp("winapi_child_args_");
  const std::string output = (temp.path() / "args.out").string();
  const contract_child::Text program = contract_child::Path();
  std::string posix_program(program.begin(), program.end());
  std::replace(posix_program.begin(), posix_program.end(), '\\', '/');
  const struct {
    const char* variable;
    const char* command_line;       // what the child reports
    const char* argument = "a\"b";  // the child's one argument after "args"
  } cases[] = {
      {"WINAPI_COMMAND_LINE=x args", "PROGRAM args \"a\\\"b\""},
      {"WINAPI_COMMAND_LINE=PROGRAM args a\"b", "PROGRAM args \"a\\\"b\""},
      {"WINAPI_COMMAND_LINE=PROGRAM args \"a\"\"b\" c", "PROGRAM args \"a\\\"b\""},
      {"WINAPI_COMMAND_LINE=PROGRAM args a\\\"b", "PROGRAM args a\\\"b"},
      {"WINAPI_COMMAND_LINE=PROGRAM args \"a\"\"b\"", "PROGRAM args \"a\"\"b\""},
      // The C runtime reads one argument here, CommandLineToArgvW two: a
      // switch that the arguments do not hold.
      {"WINAPI_COMMAND_LINE=PROGRAM args \"a\"\" --keldrin-version=1.2\"",
       "PROGRAM args \"a\\\" --keldrin-version=1.2\"", "a\" --keldrin-version=1.2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    const auto with_program = [&](std::string text) {
      const size_t at = text.find("PROGRAM");
      if (at != std::string::npos) text.replace(at, 7, posix_program);
      return text;
    };
    std::string variable = with_program(c.variable);
    std::string output_variable = "CONTRACT_CHILD_OUTPUT=" + output;
    char* envp[] = {&variable[0], &output_variable[0], nullptr};
    std::string word0 = posix_program, word1 = "args", word2 = c.argument;
    char* argv[] = {&word0[0], &word1[0], &word2[0], nullptr};
    pid_t pid = 0;
    ASSERT_EQ(0, posix_spawn(&pid, posix_program.c_str(), nullptr, nullptr, argv, envp));
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::ifstream in(output, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::u16string text(bytes.size() / 2, 0);
    std::memcpy(&text[0], bytes.data(), text.size() * 2);
    const std::string expected = with_program(c.command_line);
    EXPECT_EQ(std::u16string(expected.begin(), expected.end()), text.substr(0, text.find(u'\0')));
    std::remove(output.c_str());
  }
}
#endif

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
  const contract_child::Text folder =
      contract_child::Path().substr(0, contract_child::Path().rfind(WIDE('\\')) + 1);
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
