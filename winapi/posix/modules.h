// Modules: the executable, shared objects opened by path, and the system
// modules ("kernel32.dll", "ntdll.dll", "Shell32.dll", ...) that the layer
// implements itself.
//
// An HMODULE is the address at which the module's image starts, as on
// Windows. A module file is any shared object (the project names its own
// "Framework.dll"); it is opened by its full path, so a module linked with
// $ORIGIN in its run path finds its own dependencies beside it. A path that
// is missing as given is looked up without regard to case, as a file is, and
// GetModuleHandleW takes the file name of a loaded module in any case.
#ifndef WINAPI_POSIX_MODULES_H_
#define WINAPI_POSIX_MODULES_H_

#include "winapi/posix/types.h"

#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100
#define LOAD_LIBRARY_SEARCH_APPLICATION_DIR 0x00000200
#define LOAD_LIBRARY_SEARCH_USER_DIRS 0x00000400
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000
#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004

extern "C" {
DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR filename, DWORD size);
HMODULE WINAPI GetModuleHandleW(LPCWSTR module_name);
BOOL WINAPI GetModuleHandleExW(DWORD flags, LPCWSTR module_name, HMODULE* module);
HMODULE WINAPI LoadLibraryW(LPCWSTR filename);
HMODULE WINAPI LoadLibraryExW(LPCWSTR filename, HANDLE file, DWORD flags);
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR proc_name);
BOOL WINAPI FreeLibrary(HMODULE module);
}

namespace winapi {

// One export of a system module that the layer implements.
struct BuiltinExport {
  const char* name;
  FARPROC proc;
};

// Makes a system module known by name (matched without regard to ASCII case,
// with or without ".dll"). Called from static initialisers: the layer's own
// modules in posix/builtin_modules.cc, test modules in the test library;
// `exports` must stay alive for the life of the process. Several files may
// register exports under the same name: they form one module.
void RegisterBuiltinModule(const char16_t* name, const BuiltinExport* exports, size_t count);

}  // namespace winapi

// Registers a system module from a .cc file of the layer:
//   WINAPI_BUILTIN_MODULE(kernel32, u"kernel32.dll", WINAPI_EXPORT(IsWow64Process), ...)
// `id` names the registration and must be unique within the file.
#define WINAPI_BUILTIN_MODULE(id, name, ...)                                                \
  namespace {                                                                               \
  const ::winapi::BuiltinExport k##id##Exports[] = {__VA_ARGS__};                           \
  const bool k##id##Registered =                                                            \
      (::winapi::RegisterBuiltinModule(name, k##id##Exports,                                \
                                       sizeof(k##id##Exports) / sizeof(k##id##Exports[0])), \
       true);                                                                               \
  }

// The cast goes through void* because exports differ in type from FARPROC.
#define WINAPI_EXPORT(function)                                                 \
  ::winapi::BuiltinExport {                                                     \
#function, reinterpret_cast < FARPROC>(reinterpret_cast <void*>(&function)) \
  }

#endif  // WINAPI_POSIX_MODULES_H_
