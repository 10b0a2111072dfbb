#include "base/logging_dialog.h"

#include <cstdlib>
#include <cstring>

#include "base/logging_file.h"
#include "base/logging_internal.h"
#include "base/strings/utf_string_conversions.h"
#include "text/wide.h"
#include "winapi/windows_api.h"

namespace base {

using logging_internal::ExecutableDirectoryPrefix;

void ShowErrorDialog(const std::string& text) {
  if (text.empty() || !ErrorDialogsEnabled) return;
  const WideString folder = ExecutableDirectoryPrefix();
  const WideString program = folder + WIDE("debug_message.exe");
  WideString command_line = WideFromUtf8(text);
  if (command_line.empty()) return;

  // A program path that does not fit the fixed path buffer is not started
  // truncated; the message box shows the text instead.
  bool started = false;
  if (!folder.empty() && program.size() < MAX_PATH) {
    STARTUPINFOW startup_info;
    std::memset(&startup_info, 0, sizeof(startup_info));
    startup_info.cb = sizeof(startup_info);
    PROCESS_INFORMATION process_info;
    std::memset(&process_info, 0, sizeof(process_info));
    // CreateProcessW may write into the command line, so it gets a copy.
    WideString writable = command_line;
    if (CreateProcessW(program.c_str(), &writable[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup_info, &process_info)) {
      started = true;
      WaitForSingleObject(process_info.hProcess, INFINITE);
      CloseHandle(process_info.hThread);
      CloseHandle(process_info.hProcess);
    }
  }
  if (!started) {
    MessageBoxW(nullptr, command_line.c_str(), WIDE("Fatal error"), MB_ICONERROR | MB_TOPMOST);
  }
}

void BreakIntoDebugger() {
  DebugBreak();
  // Only reached when something let execution go on after the trap.
  std::_Exit(1);
}

__attribute__((noinline)) void KeepBufferAlive(const void* address) {
  // Tells the compiler that the buffer is read here, so its copy stays.
  __asm__ volatile("" : : "r"(address) : "memory");
}

}  // namespace base
