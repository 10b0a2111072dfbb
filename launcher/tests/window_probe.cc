// Finds a message box (a top-level dialog window) by its title, prints the text of its message
// (the static controls' text, UTF-8, one line each) and closes it, for the
// test of the failure notice.
//
//   window_probe <title> <seconds>
//
// Prints "found" first when the window appeared within the time (and was
// closed), else "none"; the exit code says the same (0, 1; 2 for wrong
// arguments), for a caller that sees it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/strings/utf_string_conversions.h"
#include "winapi/windows_api.h"

namespace {

BOOL CALLBACK PrintStaticText(HWND child, LPARAM) {
  wchar_t name[64];
  if (GetClassNameW(child, name, 64) && lstrcmpiW(name, L"Static") == 0) {
    wchar_t text[4096];
    const int length = GetWindowTextW(child, text, 4096);
    if (length > 0) {
      std::printf("text: %s\n", base::Utf8FromWide(WideString(text, length)).c_str());
    }
  }
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  const int seconds = std::atoi(base::Utf8FromWide(argv[2]).c_str());
  for (int tick = 0; tick < seconds * 10; ++tick) {
    if (HWND window = FindWindowW(L"#32770", argv[1])) {
      std::printf("found\n");
      // Give the box a moment to fill its controls.
      Sleep(200);
      EnumChildWindows(window, PrintStaticText, 0);
      std::fflush(stdout);
      PostMessageW(window, WM_COMMAND, IDOK, 0);
      PostMessageW(window, WM_CLOSE, 0, 0);
      return 0;
    }
    Sleep(100);
  }
  std::printf("none\n");
  std::fflush(stdout);
  return 1;
}
