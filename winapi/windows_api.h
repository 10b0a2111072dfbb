// The one header through which the whole system reaches the Windows API.
//
// On Windows it is the SDK of mingw-w64. Elsewhere it declares the subset of
// the API that the system calls, with the Windows names, types, constants and
// return conventions, implemented on POSIX by the files under posix/. Code
// above this header never tests for the platform.
//
// Paths handed out by the POSIX implementation have the Windows form: the
// POSIX path /home/u/app/Qavorin.exe is reported as \home\u\app\Qavorin.exe
// (backslashes, no drive letter). Every call that takes a path accepts both
// separators.
#ifndef WINAPI_WINDOWS_API_H_
#define WINAPI_WINDOWS_API_H_

#include "text/wide.h"

#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// The other headers need windows.h before them.
#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include "winapi/thread_exit_callback.h"

#else  // !_WIN32

// The basic types first; the area headers build on them.
#include "winapi/posix/types.h"

#include "winapi/posix/com.h"
#include "winapi/posix/command_line.h"
#include "winapi/posix/debug.h"
#include "winapi/posix/directories.h"
#include "winapi/posix/environment.h"
#include "winapi/posix/errors.h"
#include "winapi/posix/files.h"
#include "winapi/posix/format_message.h"
#include "winapi/posix/handles.h"
#include "winapi/posix/local_memory.h"
#include "winapi/posix/long_paths.h"
#include "winapi/posix/modules.h"
#include "winapi/posix/process.h"
#include "winapi/posix/registry.h"
#include "winapi/posix/shell_folders.h"
#include "winapi/posix/sync.h"
#include "winapi/posix/system_info.h"
#include "winapi/posix/threads.h"

#endif  // _WIN32

#endif  // WINAPI_WINDOWS_API_H_
