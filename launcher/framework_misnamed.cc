// Framework.dll variants whose exports the launcher cannot find by their
// plain names, for the failure tests. Nothing lists the exports: the
// toolchain exports every function under the name it gives it.
//
// FRAMEWORK_MANGLED: both functions declared C++, so their names are
// mangled. FRAMEWORK_DECORATED: both declared extern "C" with the API's
// calling convention, which on 32-bit Windows decorates them ("Name@4"); on
// the other targets the names stay plain and the module runs.
#include "winapi/windows_api.h"

namespace {

void Record(const char* line) {
  WideChar path[4096];
  const DWORD length = GetEnvironmentVariableW(WIDE("QAVORIN_DEV_RECORD"), path, 4096);
  if (length == 0 || length >= 4096) return;
  HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  DWORD size = 0;
  while (line[size]) ++size;
  WriteFile(file, line, size, &written, nullptr);
  WriteFile(file, "\n", 1, &written, nullptr);
  CloseHandle(file);
}

}  // namespace

#if defined(FRAMEWORK_MANGLED)
int QavorinInstance(HINSTANCE) {
  Record("misnamed entry");
  return 0;
}
void RelaunchKeldrinWithNewCommandLineIfNeeded() { Record("misnamed relaunch"); }
#elif defined(FRAMEWORK_DECORATED)
extern "C" int WINAPI QavorinInstance(HINSTANCE) {
  Record("misnamed entry");
  return 0;
}
extern "C" void WINAPI RelaunchKeldrinWithNewCommandLineIfNeeded() { Record("misnamed relaunch"); }
#endif
