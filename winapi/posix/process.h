// Processes and threads as objects: ids, the current process, starting a
// process and waiting for it, the tick count.
//
// CreateProcessW starts a program from its path (the application name, or
// else the first word of the command line) and hands it the command line
// split into arguments by the rules Windows programs use to split theirs. A
// child linked with the layer also gets the text itself (in the variable
// WINAPI_COMMAND_LINE, which it takes out of its environment at start-up), so
// its GetCommandLineW gives back exactly that text; other programs see only
// their arguments. A process handle is signalled when the process ends; the
// thread handle of PROCESS_INFORMATION stands for the child's main thread
// and ends with it.
//
// The program: an application name is taken as it is (relative to the
// current folder), a command-line word with a folder likewise, with ".exe"
// added when it has no extension; a word without a folder is searched in
// the folder of this process's program, then the current folder (both
// ignoring case, as files are found), then each absolute PATH folder (exact
// names). Linux programs have no extension: after "<name>.exe" the bare
// name is tried, and a name ending in ".exe" also finds the program without
// it. The system folders Windows searches before PATH are not searched.
//
// Exit codes: a child of the layer hands its parent of the layer the whole
// 32-bit code it passed to exit() (returning from main included), through a
// pipe the parent makes for it; any other child reports its 8-bit exit
// status, and one killed by a signal the exception code of the fault the
// signal stands for (GetExitCodeProcess).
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
// A multiple of four, distinct among the process's live threads; the main
// thread's differs from the process id, as on Windows.
DWORD WINAPI GetCurrentThreadId();
// Milliseconds since the system started, wrapping after 49.7 days.
DWORD WINAPI GetTickCount();
// `application_name` may be null (the program is then the first word of
// `command_line`, searched as above when it names no folder). The standard
// handles are inherited, or with STARTF_USESTDHANDLES are the files of the
// handles given (a null or unknown handle: the null device);
// `inherit_handles` and the creation flags other than
// CREATE_UNICODE_ENVIRONMENT are accepted and ignored (no other handle is
// inherited).
BOOL WINAPI CreateProcessW(LPCWSTR application_name, LPWSTR command_line,
                           LPSECURITY_ATTRIBUTES process_attributes,
                           LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles,
                           DWORD creation_flags, LPVOID environment, LPCWSTR current_directory,
                           LPSTARTUPINFOW startup_info, LPPROCESS_INFORMATION process_information);
// STILL_ACTIVE while the process runs; its exit code once it has ended (a
// process killed by a signal reports the matching exception code).
BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exit_code);
}

#endif  // WINAPI_POSIX_PROCESS_H_
