// The process entry of Windows GUI programs on POSIX: main() calls the
// program's wWinMain as the Windows start-up code does, with the executable's
// own module as the instance and the process's command-line text.
#include "winapi/windows_api.h"

extern "C" int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous_instance,
                               LPWSTR command_line, int show_command);

namespace {

constexpr int kShowDefault = 10;  // SW_SHOWDEFAULT

}  // namespace

int main() {
  return wWinMain(GetModuleHandleW(nullptr), nullptr, GetCommandLineW(), kShowDefault);
}
