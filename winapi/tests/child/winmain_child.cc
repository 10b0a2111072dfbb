// A GUI program for the wWinMain test: writes the command line its entry
// point received, as UTF-16, to the file named by WINMAIN_CHILD_OUTPUT.
#include "winapi/windows_api.h"

extern "C" int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR command_line, int) {
  WideChar path[1024];
  const DWORD length = GetEnvironmentVariableW(WIDE("WINMAIN_CHILD_OUTPUT"), path, 1024);
  if (length == 0 || length >= 1024) return 2;
  HANDLE file =
      CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  DWORD units = 0;
  while (command_line[units]) ++units;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, command_line, units * sizeof(WideChar), &written, nullptr);
  CloseHandle(file);
  return ok && written == units * sizeof(WideChar) ? 0 : 4;
}
