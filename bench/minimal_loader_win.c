/* The launcher's job at its physical minimum on Windows, the reference the
 * launch benchmark's wine row measures Qavorin.exe against: find its own
 * directory, make it the current directory, enter a single-threaded
 * apartment as the launcher does, load Framework.dll from there by its full
 * path, publish the (empty) version in Framework_VERSION, call both exports
 * and exit 0. No logging, no command line, no registry, no checks beyond
 * what keeps it from crashing.
 *
 *   x86_64-w64-mingw32-gcc -O2 -municode -mwindows -o minimal_loader_win.exe \
 *     minimal_loader_win.c -lole32 */
#define WIN32_LEAN_AND_MEAN
#include <objbase.h>
#include <windows.h>

typedef int (*EntryFunction)(HINSTANCE instance);
typedef void (*RelaunchFunction)(void);

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR command_line, int show) {
  (void)previous;
  (void)command_line;
  (void)show;
  /* Room for the longest path the platform hands out, and the module name. */
  static WCHAR path[32768 + 16];
  const DWORD length = GetModuleFileNameW(NULL, path, 32768);
  if (length == 0 || length >= 32768) return 0;
  DWORD slash = length;
  while (slash > 0 && path[slash - 1] != L'\\' && path[slash - 1] != L'/') --slash;
  if (slash == 0) return 0;
  path[slash - 1] = L'\0';
  SetCurrentDirectoryW(path);
  path[slash - 1] = L'\\';
  lstrcpyW(path + slash, L"Framework.dll");

  CoInitialize(NULL);
  HMODULE module = LoadLibraryW(path);
  if (module) {
    /* Through the generic function type, which any function pointer
     * converts to and from. */
    const EntryFunction entry =
        (EntryFunction)(void (*)(void))GetProcAddress(module, "QavorinInstance");
    const RelaunchFunction relaunch = (RelaunchFunction)(void (*)(
        void))GetProcAddress(module, "RelaunchKeldrinWithNewCommandLineIfNeeded");
    SetEnvironmentVariableW(L"Framework_VERSION", L"");
    if (entry) entry(instance);
    if (relaunch) relaunch();
  }
  CoUninitialize();
  return 0;
}
