// A program that the contract tests start, to see the calls from a second
// process. Its exit code is its answer (kept below 256, which is all a POSIX
// parent can see).
//
//   contract_child exit <code>           exits with <code>
//   contract_child sleep <ms> <code>     sleeps, then exits with <code>
//   contract_child argc [words...]       exits with its argument count
//   contract_child mutex-try <name>      opens the named mutex and tries it once:
//                                        1 taken, 2 timed out, 3 abandoned, plus
//                                        10 when the name existed already
//   contract_child mutex-die <name>      takes the named mutex and ends without
//                                        releasing it
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "winapi/windows_api.h"

namespace {

std::basic_string<WideChar> Widen(const char* text) {
  std::basic_string<WideChar> out;
  for (const char* p = text; *p; ++p) out.push_back(static_cast<WideChar>(*p));
  return out;
}

int TryMutex(const char* name) {
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, Widen(name).c_str());
  if (!mutex) return 99;
  const int existed = GetLastError() == ERROR_ALREADY_EXISTS ? 10 : 0;
  int result = 98;
  switch (WaitForSingleObject(mutex, 0)) {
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

int DieHoldingMutex(const char* name) {
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, Widen(name).c_str());
  if (!mutex || WaitForSingleObject(mutex, INFINITE) != WAIT_OBJECT_0) return 99;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "exit") == 0) return std::atoi(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "sleep") == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
    return std::atoi(argv[3]);
  }
  if (argc >= 2 && std::strcmp(argv[1], "argc") == 0) return argc;
  if (argc == 3 && std::strcmp(argv[1], "mutex-try") == 0) return TryMutex(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "mutex-die") == 0) return DieHoldingMutex(argv[2]);
  return 97;
}
