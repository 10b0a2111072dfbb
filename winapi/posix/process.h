// Processes and threads as objects: ids, the current process, starting a
// process and waiting for it, the tick count.
//
// CreateProcessW starts a program from its path (the application name, or
// else the first word of the command line) and hands it the command line
// split into arguments by the rules Windows programs use to split theirs. A
// child linked with the layer also gets the text itself (in the variable
// WINAPI_COMMAND_LINE, which it takes out of its environment at start-up), so
// its GetCommandLineW gives back exactly that text; other programs see only
// their arguments. The program is found ignoring case, as a file is. A
// process handle is signalled when the process ends; the thread handle of
// PROCESS_INFORMATION stands for the child's main thread and ends with it.
#ifndef WINAPI_POSIX_PROCESS_H_
#define WINAPI_POSIX_PROCESS_H_

#include "winapi/posix/types.h"

#define STILL_ACTIVE 259u
#define CREATE_UNICODE_ENVIRONMENT 0x00000400
#define STARTF_USESTDHANDLES 0x00000100

typedef struct _STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;

typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *PPROCESS_INFORMATION, *LPPROCESS_INFORMATION;

extern "C" {
DWORD WINAPI GetCurrentProcessId();
DWORD WINAPI GetCurrentThreadId();
// Milliseconds since the system started, wrapping after 49.7 days.
DWORD WINAPI GetTickCount();
// `application_name` may be null (the program is then the first word of
// `command_line`, searched in PATH when it names no directory). The standard
// handles are inherited; `inherit_handles` and the creation flags other than
// CREATE_UNICODE_ENVIRONMENT are accepted and ignored.
BOOL WINAPI CreateProcessW(LPCWSTR application_name, LPWSTR command_line,
                           LPSECURITY_ATTRIBUTES process_attributes,
                           LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles,
                           DWORD creation_flags, LPVOID environment, LPCWSTR current_directory,
                           LPSTARTUPINFOW startup_info,
                           LPPROCESS_INFORMATION process_information);
// STILL_ACTIVE while the process runs; its exit code once it has ended (a
// process killed by a signal reports the matching exception code).
BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exit_code);
}

#endif  // WINAPI_POSIX_PROCESS_H_
