// The system modules the layer implements and what each of them exports to
// GetModuleHandleW and GetProcAddress: every registration of the layer, in
// one place. The functions themselves live in their areas' files.
#include "winapi/posix/command_line.h"
#include "winapi/posix/modules.h"
#include "winapi/posix/shell_folders.h"
#include "winapi/posix/system_info.h"
#include "winapi/posix/system_info_internal.h"

WINAPI_BUILTIN_MODULE(kernel32, u"kernel32.dll", WINAPI_EXPORT(GetCurrentProcess),
                      WINAPI_EXPORT(IsWow64Process), WINAPI_EXPORT(GetVersionExW),
                      WINAPI_EXPORT(GetNativeSystemInfo))
WINAPI_BUILTIN_MODULE(ntdll, u"ntdll.dll", WINAPI_EXPORT(RtlGetNtVersionNumbers))
WINAPI_BUILTIN_MODULE(shell32, u"Shell32.dll", WINAPI_EXPORT(SHGetFolderPathW),
                      WINAPI_EXPORT(SHGetKnownFolderPath), WINAPI_EXPORT(CommandLineToArgvW))
