/* An application module as a vendor writes it: plain C, the two exports
 * with their plain names (vendor_module.def) and the C calling convention,
 * nothing linked but the platform.
 *
 * For the package tests it records its calls like the development module,
 * to the file named by QAVORIN_DEV_RECORD:
 *   entry instance=<launcher|other> version=<Framework_VERSION> cwd=<directory>
 *   relaunch cwd=<directory>
 * and, when QAVORIN_TEST_HOLD names a file, its entry keeps running (and its
 * files in use) until that file exists, at most five minutes.
 *
 * Built with VENDOR_MODULE_STDCALL it shows the mistake the package builder
 * refuses: exports declared WINAPI and __declspec(dllexport), whose names
 * are decorated on i686 (QavorinInstance@4). */
#include <windows.h>

#ifdef VENDOR_MODULE_STDCALL
#define EXPORTED(type) __declspec(dllexport) type WINAPI
#else
#define EXPORTED(type) type
#endif

static void Utf8(const wchar_t* text, char* out, int size) {
  if (WideCharToMultiByte(CP_UTF8, 0, text, -1, out, size, NULL, NULL) == 0) out[0] = '\0';
}

/* Appends the four parts and a line feed. */
static void Record(const char* a, const char* b, const char* c, const char* d) {
  wchar_t path[MAX_PATH];
  DWORD length = GetEnvironmentVariableW(L"QAVORIN_DEV_RECORD", path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return;
  const char* parts[] = {a, b, c, d, "\n"};
  for (int i = 0; i < 5; ++i) {
    DWORD written = 0;
    WriteFile(file, parts[i], lstrlenA(parts[i]), &written, NULL);
  }
  CloseHandle(file);
}

static void CurrentDirectory(char* out, int size) {
  wchar_t directory[MAX_PATH];
  DWORD length = GetCurrentDirectoryW(MAX_PATH, directory);
  if (length == 0 || length >= MAX_PATH) lstrcpyW(directory, L"(unknown)");
  Utf8(directory, out, size);
}

EXPORTED(int) QavorinInstance(HINSTANCE instance) {
  wchar_t version[128];
  char version_text[512];
  char directory[MAX_PATH * 3];
  DWORD length = GetEnvironmentVariableW(L"Framework_VERSION", version, 128);
  if (length == 0 || length >= 128) lstrcpyW(version, L"(unset)");
  Utf8(version, version_text, sizeof version_text);
  CurrentDirectory(directory, sizeof directory);
  Record(instance == GetModuleHandleW(NULL) ? "entry instance=launcher version="
                                            : "entry instance=other version=",
         version_text, " cwd=", directory);

  wchar_t hold[MAX_PATH];
  length = GetEnvironmentVariableW(L"QAVORIN_TEST_HOLD", hold, MAX_PATH);
  if (length > 0 && length < MAX_PATH) {
    for (int i = 0; i < 3000 && GetFileAttributesW(hold) == INVALID_FILE_ATTRIBUTES; ++i)
      Sleep(100);
  }
  return 0;
}

EXPORTED(void) RelaunchKeldrinWithNewCommandLineIfNeeded(void) {
  char directory[MAX_PATH * 3];
  CurrentDirectory(directory, sizeof directory);
  Record("relaunch cwd=", directory, "", "");
}
