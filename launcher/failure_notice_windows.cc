/*
 * Composes and shows the notice through user32 functions looked up at run time. The library comes
 * first, then the window station check, then the message box; a step that fails returns silently,
 * leaving the caller nothing to handle.
 */
#include "launcher/failure_notice.h"

#include "base/strings/utf_string_conversions.h"
#include "launcher_product_name.h"
#include "winapi/windows_api.h"

namespace {

typedef HWINSTA(WINAPI* GetProcessWindowStationFunction)();
typedef BOOL(WINAPI* GetUserObjectInformationFunction)(HANDLE, int, PVOID, DWORD, LPDWORD);
typedef int(WINAPI* MessageBoxFunction)(HWND, LPCWSTR, LPCWSTR, UINT);

template <typename Function>
Function FunctionOf(HMODULE module, const char* name) {
  // A missing export gives null, so callers test the result before calling it. The cast goes
  // through a plain function pointer type because the real signature differs from the one
  // GetProcAddress returns.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Whether the process's window station is the one a user sees.
bool HasInteractiveDesktop(HMODULE user32) {
  const auto station =
      FunctionOf<GetProcessWindowStationFunction>(user32, "GetProcessWindowStation");
  const auto information =
      FunctionOf<GetUserObjectInformationFunction>(user32, "GetUserObjectInformationW");
  if (!station || !information) return false;
  const HWINSTA handle = station();
  USEROBJECTFLAGS flags = {};
  DWORD needed = 0;
  // A failed query counts as no visible desktop.
  return handle && information(handle, UOI_FLAGS, &flags, sizeof(flags), &needed) &&
         (flags.dwFlags & WSF_VISIBLE);
}

}  // namespace

void ShowFailureNotice(const std::string& cause, const WideString& log_directory) {
  // From the system folder only: a user32.dll planted beside the launcher
  // or in the current directory is never taken.
  const HMODULE user32 = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!user32 || !HasInteractiveDesktop(user32)) return;
  const auto message_box = FunctionOf<MessageBoxFunction>(user32, "MessageBoxW");
  if (!message_box) return;
  WideString text = base::WideFromUtf8(cause);
  // Only ASCII a to z is raised: "no module" becomes "No module", any other first character stays.
  if (!text.empty() && text[0] >= L'a' && text[0] <= L'z') text[0] = text[0] - L'a' + L'A';
  // The period is added here, so `cause` should come without one.
  text += L".\n\nThe details are in " + log_directory + L"\\debug.log.";
  message_box(nullptr, text.c_str(), QAVORIN_PRODUCT_NAME, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}
