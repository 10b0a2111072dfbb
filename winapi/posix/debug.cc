#include "winapi/posix/debug.h"

#include <signal.h>
#include <stdio.h>

#include <string>

#include "winapi/posix/core/text.h"

extern "C" {

void WINAPI OutputDebugStringA(LPCSTR) {}

void WINAPI DebugBreak() { raise(SIGTRAP); }

int WINAPI MessageBoxW(HWND, LPCWSTR text, LPCWSTR, UINT) {
  std::string out = winapi::internal::Utf8FromUtf16(text);
  // Null text converts to an empty string and still prints a newline.
  if (out.empty() || out.back() != '\n') out.push_back('\n');
  fputs(out.c_str(), stderr);
  fflush(stderr);
  return IDOK;
}

}  // extern "C"
