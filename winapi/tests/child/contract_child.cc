// A program that the contract tests start, to see the calls from a second
// process. Its exit code is its answer.
//
//   contract_child exit <code>           exits with <code> (decimal, or hex
//                                        after 0x: the whole 32-bit code)
//   contract_child abort                 calls abort()
//   contract_child print <word>          writes <word> to its standard output
//                                        and <word> again to standard error
//   contract_child sleep <ms> <code>     sleeps, then exits with <code>
//   contract_child argc [words...]       exits with its argument count
//   contract_child args [words...]       writes GetCommandLineW's text and then
//                                        each of its arguments, as UTF-16 with a
//                                        NUL after each, to the file named by
//                                        CONTRACT_CHILD_OUTPUT; exits with 0, or
//                                        5 when it sees WINAPI_COMMAND_LINE
//   contract_child env-length <name>     exits with the length of the variable's
//                                        value, 99 when it is not set
//   contract_child mutex-try <name> [<ms>]  opens the named mutex and waits for
//                                        it at most <ms> (default 0): 1 taken,
//                                        2 timed out, 3 abandoned, plus 10 when
//                                        the name existed already
//   contract_child fork-exit <a> <b>     (Linux) forks a copy that exits with
//                                        <b>, waits for it, exits with <a>
//   contract_child delete-open <path>    opens <path> sharing deletion, deletes
//                                        it and ends with the handle open
//   contract_child mutex-die <name>      takes the named mutex and ends without
//                                        releasing it
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "text/test/wide_text.h"
#include "winapi/windows_api.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using text::test::Widen;

int TryMutex(const char* name, DWORD milliseconds) {
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, Widen(name).c_str());
  if (!mutex) return 99;
  const int existed = GetLastError() == ERROR_ALREADY_EXISTS ? 10 : 0;
  int result = 98;
  switch (WaitForSingleObject(mutex, milliseconds)) {
    case WAIT_OBJECT_0:
      result = 1;
      ReleaseMutex(mutex);
      break;
    case WAIT_TIMEOUT:
      result = 2;
      break;
    case WAIT_ABANDONED:
      result = 3;
      ReleaseMutex(mutex);
      break;
  }
  CloseHandle(mutex);
  return existed + result;
}

int WriteCommandLine(int argc, char** argv) {
  // The hand-over of the command line is the layer's own business.
  if (GetEnvironmentVariableW(WIDE("WINAPI_COMMAND_LINE"), nullptr, 0) != 0) return 5;
  WideChar path[1024];
  const DWORD length = GetEnvironmentVariableW(WIDE("CONTRACT_CHILD_OUTPUT"), path, 1024);
  if (length == 0 || length >= 1024) return 2;
  std::basic_string<WideChar> out = GetCommandLineW();
  out.push_back(0);
  for (int i = 0; i < argc; ++i) {
    out += Widen(argv[i]);
    out.push_back(0);
  }
  const HANDLE file =
      CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  const DWORD bytes = static_cast<DWORD>(out.size() * sizeof(WideChar));
  DWORD written = 0;
  const BOOL ok = WriteFile(file, out.data(), bytes, &written, nullptr);
  CloseHandle(file);
  return ok && written == bytes ? 0 : 4;
}

int DieHoldingMutex(const char* name) {
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, Widen(name).c_str());
  if (!mutex || WaitForSingleObject(mutex, INFINITE) != WAIT_OBJECT_0) return 99;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "exit") == 0) {
    return static_cast<int>(std::strtoul(argv[2], nullptr, 0));
  }
  if (argc == 2 && std::strcmp(argv[1], "abort") == 0) std::abort();
  if (argc == 3 && std::strcmp(argv[1], "print") == 0) {
    std::fputs(argv[2], stdout);
    std::fputs(argv[2], stderr);
    std::fflush(stdout);
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "sleep") == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
    return std::atoi(argv[3]);
  }
  if (argc >= 2 && std::strcmp(argv[1], "argc") == 0) return argc;
  if (argc >= 2 && std::strcmp(argv[1], "args") == 0) return WriteCommandLine(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], "env-length") == 0) {
    WideChar value[64];
    const DWORD length = GetEnvironmentVariableW(Widen(argv[2]).c_str(), value, 64);
    return length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND ? 99 : static_cast<int>(length);
  }
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "mutex-try") == 0) {
    return TryMutex(argv[2], argc == 4 ? static_cast<DWORD>(std::atoi(argv[3])) : 0);
  }
  if (argc == 3 && std::strcmp(argv[1], "mutex-die") == 0) return DieHoldingMutex(argv[2]);
#if !defined(_WIN32)
  if (argc == 4 && std::strcmp(argv[1], "fork-exit") == 0) {
    const pid_t copy = fork();
    if (copy == 0) exit(static_cast<int>(std::strtoul(argv[3], nullptr, 0)));
    int status = 0;
    if (copy < 0 || waitpid(copy, &status, 0) != copy) return 2;
    return static_cast<int>(std::strtoul(argv[2], nullptr, 0));
  }
#endif
  if (argc == 3 && std::strcmp(argv[1], "delete-open") == 0) {
    const HANDLE file =
        CreateFileW(Widen(argv[2]).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 2;
    if (!DeleteFileW(Widen(argv[2]).c_str())) return 3;
    return GetFileAttributesW(Widen(argv[2]).c_str()) != INVALID_FILE_ATTRIBUTES ? 0 : 4;
  }
  return 97;
}
