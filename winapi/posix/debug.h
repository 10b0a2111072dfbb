// Debugger output, the breakpoint trap and message boxes.
//
// There is no window system here: MessageBoxW writes its text to standard
// error and answers IDOK at once.
#ifndef WINAPI_POSIX_DEBUG_H_
#define WINAPI_POSIX_DEBUG_H_

#include "winapi/posix/types.h"

#define MB_OK 0x00000000
#define MB_ICONERROR 0x00000010
#define MB_TOPMOST 0x00040000
#define IDOK 1

extern "C" {
// Nothing listens for debugger output here; the text is dropped.
void WINAPI OutputDebugStringA(LPCSTR text);
// Raises SIGTRAP: a debugger stops there, otherwise the process ends.
void WINAPI DebugBreak();
int WINAPI MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
}

#endif  // WINAPI_POSIX_DEBUG_H_
