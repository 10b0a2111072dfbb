// Framework.dll for development and tests: a stand-in for the application
// module with its two exports. It prints that it ran, with the version text
// it received in Framework_VERSION and its current directory, and returns.
//
// For tests it also appends what it saw to the file named by
// QAVORIN_DEV_RECORD, one line per call:
//   entry instance=<launcher|other> version=<text>|(unset) cwd=<directory>
//   relaunch cwd=<directory>
// and its entry returns the number in QAVORIN_DEV_RESULT (0 without it).
//
// Built in variants without the entry export (FRAMEWORK_WITHOUT_ENTRY),
// without the relaunch export (FRAMEWORK_WITHOUT_RELAUNCH), or importing
// FrameworkDependency.dll, whose answer its entry prints
// (FRAMEWORK_WITH_DEPENDENCY).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/strings/utf_string_conversions.h"
#include "winapi/windows_api.h"

#ifdef FRAMEWORK_WITH_DEPENDENCY
extern "C" int FrameworkDependencyValue();
#endif

namespace {

// Reads an environment variable; false when it is not set (or too long).
bool Variable(const WideChar* name, WideString* value) {
  WideChar buffer[4096];
  SetLastError(ERROR_SUCCESS);
  const DWORD length = GetEnvironmentVariableW(name, buffer, 4096);
  if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
  if (length >= 4096) return false;
  value->assign(buffer, length);
  return true;
}

std::string CurrentDirectory() {
  WideChar buffer[MAX_PATH];
  const DWORD length = GetCurrentDirectoryW(MAX_PATH, buffer);
  if (length == 0 || length >= MAX_PATH) return "(unknown)";
  return base::Utf8FromWide(WideString(buffer, length));
}

void Show(const std::string& line) {
  std::fputs(("Framework.dll: " + line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void Record(const std::string& line) {
  WideString path;
  if (!Variable(WIDE("QAVORIN_DEV_RECORD"), &path) || path.empty()) return;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  SetFilePointer(file, 0, nullptr, FILE_END);
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

}  // namespace

extern "C" {

#ifndef FRAMEWORK_WITHOUT_ENTRY
int QavorinInstance(HINSTANCE instance) {
  WideString version;
  const bool has_version = Variable(WIDE("Framework_VERSION"), &version);
  const std::string version_text = has_version ? base::Utf8FromWide(version) : "(unset)";
  const std::string directory = CurrentDirectory();
  Show("QavorinInstance called; Framework_VERSION=\"" + version_text + "\"; current directory " +
       directory);
#ifdef FRAMEWORK_WITH_DEPENDENCY
  Show("FrameworkDependency.dll answers " + std::to_string(FrameworkDependencyValue()));
#endif
  Record(std::string("entry instance=") +
         (instance == GetModuleHandleW(nullptr) ? "launcher" : "other") +
         " version=" + version_text + " cwd=" + directory);
  WideString result;
  if (!Variable(WIDE("QAVORIN_DEV_RESULT"), &result)) return 0;
  return std::atoi(base::Utf8FromWide(result).c_str());
}
#endif

#ifndef FRAMEWORK_WITHOUT_RELAUNCH
void RelaunchKeldrinWithNewCommandLineIfNeeded() {
  const std::string directory = CurrentDirectory();
  Show("RelaunchKeldrinWithNewCommandLineIfNeeded called; current directory " + directory);
  Record("relaunch cwd=" + directory);
}
#endif

}  // extern "C"
