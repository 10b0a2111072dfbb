// The process entry of Windows GUI programs on POSIX: main() calls the
// program's wWinMain as the Windows start-up code does, with the executable's
// own module as the instance and the command line without the program name.
#include "winapi/windows_api.h"

extern "C" int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous_instance,
                               LPWSTR command_line, int show_command);

namespace {

constexpr int kShowDefault = 10;  // SW_SHOWDEFAULT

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

}  // namespace

int main() {
  return wWinMain(GetModuleHandleW(nullptr), nullptr, AfterProgramName(GetCommandLineW()),
                  kShowDefault);
}
