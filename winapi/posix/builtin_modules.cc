// The system modules the layer implements and what each of them exports to
// GetModuleHandleW and GetProcAddress: every function of the layer, under
// the module Windows keeps it in, in one place. The functions themselves
// live in their areas' files.
#include "winapi/posix/com.h"
#include "winapi/posix/command_line.h"
#include "winapi/posix/debug.h"
#include "winapi/posix/directories.h"
#include "winapi/posix/environment.h"
#include "winapi/posix/errors.h"
#include "winapi/posix/files.h"
#include "winapi/posix/handles.h"
#include "winapi/posix/local_memory.h"
#include "winapi/posix/modules.h"
#include "winapi/posix/process.h"
#include "winapi/posix/registry.h"
#include "winapi/posix/shell_folders.h"
#include "winapi/posix/sync.h"
#include "winapi/posix/system_info.h"
#include "winapi/posix/system_info_internal.h"
#include "winapi/posix/threads.h"

WINAPI_BUILTIN_MODULE(
    kernel32, u"kernel32.dll",
    // Errors and handles.
    WINAPI_EXPORT(GetLastError), WINAPI_EXPORT(SetLastError), WINAPI_EXPORT(CloseHandle),
    WINAPI_EXPORT(WaitForSingleObject),
    // Processes and the system.
    WINAPI_EXPORT(CreateProcessW), WINAPI_EXPORT(GetCurrentProcess),
    WINAPI_EXPORT(GetCurrentProcessId), WINAPI_EXPORT(GetCurrentThreadId),
    WINAPI_EXPORT(GetExitCodeProcess), WINAPI_EXPORT(GetTickCount), WINAPI_EXPORT(Sleep),
    WINAPI_EXPORT(IsWow64Process), WINAPI_EXPORT(GetVersionExW), WINAPI_EXPORT(GetNativeSystemInfo),
    WINAPI_EXPORT(GetCommandLineW),
    // Files and folders.
    WINAPI_EXPORT(CreateFileW), WINAPI_EXPORT(DeleteFileW), WINAPI_EXPORT(ReadFile),
    WINAPI_EXPORT(WriteFile), WINAPI_EXPORT(SetEndOfFile), WINAPI_EXPORT(SetFilePointer),
    WINAPI_EXPORT(GetCurrentDirectoryW), WINAPI_EXPORT(SetCurrentDirectoryW),
    WINAPI_EXPORT(GetFileAttributesW), WINAPI_EXPORT(GetFullPathNameW),
    WINAPI_EXPORT(GetSystemDirectoryW), WINAPI_EXPORT(GetTempPathW),
    WINAPI_EXPORT(GetWindowsDirectoryW),
    // Environment.
    WINAPI_EXPORT(ExpandEnvironmentStringsW), WINAPI_EXPORT(GetEnvironmentVariableW),
    WINAPI_EXPORT(SetEnvironmentVariableW),
    // Modules.
    WINAPI_EXPORT(FreeLibrary), WINAPI_EXPORT(GetModuleFileNameW),
    WINAPI_EXPORT(GetModuleHandleExW), WINAPI_EXPORT(GetModuleHandleW),
    WINAPI_EXPORT(GetProcAddress), WINAPI_EXPORT(LoadLibraryExW), WINAPI_EXPORT(LoadLibraryW),
    // Threads, locks, memory, debugging.
    WINAPI_EXPORT(InitializeCriticalSectionAndSpinCount), WINAPI_EXPORT(DeleteCriticalSection),
    WINAPI_EXPORT(EnterCriticalSection), WINAPI_EXPORT(TryEnterCriticalSection),
    WINAPI_EXPORT(LeaveCriticalSection), WINAPI_EXPORT(TlsAlloc), WINAPI_EXPORT(TlsFree),
    WINAPI_EXPORT(TlsGetValue), WINAPI_EXPORT(TlsSetValue), WINAPI_EXPORT(CreateMutexW),
    WINAPI_EXPORT(ReleaseMutex), WINAPI_EXPORT(LocalAlloc), WINAPI_EXPORT(LocalFree),
    WINAPI_EXPORT(DebugBreak), WINAPI_EXPORT(OutputDebugStringA))
WINAPI_BUILTIN_MODULE(ntdll, u"ntdll.dll", WINAPI_EXPORT(RtlGetNtVersionNumbers))
WINAPI_BUILTIN_MODULE(advapi32, u"advapi32.dll", WINAPI_EXPORT(RegCloseKey),
                      WINAPI_EXPORT(RegCreateKeyExW), WINAPI_EXPORT(RegDeleteKeyW),
                      WINAPI_EXPORT(RegDeleteTreeW), WINAPI_EXPORT(RegDeleteValueW),
                      WINAPI_EXPORT(RegEnumKeyExW), WINAPI_EXPORT(RegEnumValueW),
                      WINAPI_EXPORT(RegOpenKeyExW), WINAPI_EXPORT(RegQueryValueExW),
                      WINAPI_EXPORT(RegSetValueExW))
WINAPI_BUILTIN_MODULE(shell32, u"Shell32.dll", WINAPI_EXPORT(SHGetFolderPathW),
                      WINAPI_EXPORT(SHGetKnownFolderPath), WINAPI_EXPORT(CommandLineToArgvW))
WINAPI_BUILTIN_MODULE(shlwapi, u"shlwapi.dll", WINAPI_EXPORT(PathFileExistsW))
WINAPI_BUILTIN_MODULE(ole32, u"ole32.dll", WINAPI_EXPORT(CoInitialize),
                      WINAPI_EXPORT(CoUninitialize), WINAPI_EXPORT(CoTaskMemAlloc),
                      WINAPI_EXPORT(CoTaskMemFree))
WINAPI_BUILTIN_MODULE(user32, u"user32.dll", WINAPI_EXPORT(MessageBoxW))
