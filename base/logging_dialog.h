// What a message at ERROR_REPORT or FATAL does after it is written: the error
// dialog and the stop in the debugger. For logging itself and for tests.
#ifndef BASE_LOGGING_DIALOG_H_
#define BASE_LOGGING_DIALOG_H_

#include <string>

namespace base {

// Shows a message through "debug_message.exe" beside the executable, or a
// message box when that cannot be started. Does nothing for an empty text or
// while ErrorDialogsEnabled is off.
void ShowErrorDialog(const std::string& text);
// A breakpoint trap; if execution continues, exit(1) without any clean-up.
[[noreturn]] void BreakIntoDebugger();
// Does nothing, out of line, so that a buffer whose address it receives stays
// in the caller's frame (and so in a crash dump).
void KeepBufferAlive(const void* address);

}  // namespace base

#endif  // BASE_LOGGING_DIALOG_H_
