// A program that holds a file open without sharing it, for the launcher's
// bad-input test: another process that opens the file meanwhile gets a
// sharing violation (on Windows; the Linux layer keeps share modes within one
// process).
//
//   file_holder <file> <ready file> <release file>
//
// opens <file> (made if missing) for reading and writing with share mode 0,
// then creates <ready file>, waits until <release file> exists (two minutes
// at most), closes <file> and exits with 0. Exit code 2: bad arguments; 3:
// <file> could not be opened; 4: <ready file> could not be made; 5: no
// release came.
#include "winapi/windows_api.h"

namespace {

constexpr DWORD kPollMilliseconds = 20;
constexpr DWORD kLongestWaitMilliseconds = 120000;

}  // namespace

int main() {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!args || count != 4) return 2;
  const HANDLE held = CreateFileW(args[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 3;
  const HANDLE ready = CreateFileW(args[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return 4;
  CloseHandle(ready);
  int result = 5;
  for (DWORD waited = 0; waited < kLongestWaitMilliseconds; waited += kPollMilliseconds) {
    if (GetFileAttributesW(args[3]) != INVALID_FILE_ATTRIBUTES) {
      result = 0;
      break;
    }
    Sleep(kPollMilliseconds);
  }
  CloseHandle(held);
  LocalFree(args);
  return result;
}
