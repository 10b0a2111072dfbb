// The process entry of Windows GUI programs on POSIX: main() calls the
// program's wWinMain as the Windows start-up code does, with the executable's
// own module as the instance and the command line without the program name.
//
// Built with WINAPI_WINMAIN_EMPTY_COMMAND_LINE, for a program whose wWinMain
// ignores its command-line parameter, it passes an empty text instead: the
// process's text (twice the size of its arguments) is then built only if
// something asks GetCommandLineW for it.
#include "winapi/windows_api.h"

extern "C" int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous_instance, LPWSTR command_line,
                               int show_command);

namespace {

constexpr int kShowDefault = 10;  // SW_SHOWDEFAULT

#if defined(WINAPI_WINMAIN_EMPTY_COMMAND_LINE)

// The command-line parameter.
LPWSTR EntryCommandLine() {
  static WCHAR empty[1] = {0};
  return empty;
}

#else

// What follows the program name and the blanks after it. The program name
// runs to the first blank outside quotes; blanks here are every unit up to
// the space, as the start-up code counts them.
LPWSTR AfterProgramName(LPWSTR text) {
  bool quoted = false;
  while (*text > u' ' || (*text != 0 && quoted)) {
    if (*text == u'"') quoted = !quoted;
    ++text;
  }
  while (*text != 0 && *text <= u' ') ++text;
  return text;
}

// The command-line parameter.
LPWSTR EntryCommandLine() { return AfterProgramName(GetCommandLineW()); }

#endif

}  // namespace

int main() {
  return wWinMain(GetModuleHandleW(nullptr), nullptr, EntryCommandLine(), kShowDefault);
}
