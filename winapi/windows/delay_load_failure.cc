// A call into a library bound on first use (shell32, shlwapi: see the
// delay-import libraries in winapi/CMakeLists.txt) when that library cannot
// be loaded, or lacks the function: the call fails as the function itself
// fails, with the loader's error as the last error, so that the caller's own
// failure path runs. Without this the delay-load helper raises an exception
// that no caller handles, and the process ends with nothing logged.
//
// The helper asks the failure hook below first for a module in place of the
// one it could not load, then for the function it could not find there. The
// module given is this image itself, which exports none of the functions
// bound on first use, so that every function of a library that failed to
// load comes to the second question; the answer is a function of this file
// that fails as the real one does.

// The other headers need windows.h before them.
#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
// After windows.h, which it needs.
#include <delayimp.h>

#include <atomic>

namespace {

enum Library { kShell32, kShlwapi, kLibraryCount };

const char* const kLibraryNames[kLibraryCount] = {"shell32.dll", "shlwapi.dll"};

// The loader's error when a library failed to load; 0 while it did not.
std::atomic<DWORD> g_load_errors[kLibraryCount];

// What the functions below leave as the last error: why the library did not
// load, or, when it did, that it lacks the function.
void SetFailureError(Library library) {
  const DWORD error = g_load_errors[library].load(std::memory_order_relaxed);
  SetLastError(error != 0 ? error : ERROR_PROC_NOT_FOUND);
}

// No array: the count is left as the caller set it.
LPWSTR* WINAPI FailCommandLineToArgvW(LPCWSTR, int*) {
  SetFailureError(kShell32);
  return nullptr;
}

// A failed result; the caller's buffer holds the empty text.
HRESULT WINAPI FailSHGetFolderPathW(HWND, int, HANDLE, DWORD, LPWSTR path) {
  SetFailureError(kShell32);
  if (path) path[0] = 0;
  return HRESULT_FROM_WIN32(GetLastError());
}

// The path is not known to exist.
BOOL WINAPI FailPathFileExistsW(LPCWSTR) {
  SetFailureError(kShlwapi);
  return FALSE;
}

// A function as the helper hands it out; through the generic function type,
// which any function pointer converts to and from.
template <typename Function>
FARPROC AsFarProc(Function* function) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

struct StandIn {
  const char* name;
  Library library;
  FARPROC function;
};

const StandIn kStandIns[] = {
    {"CommandLineToArgvW", kShell32, AsFarProc(&FailCommandLineToArgvW)},
    {"SHGetFolderPathW", kShell32, AsFarProc(&FailSHGetFolderPathW)},
    {"PathFileExistsW", kShlwapi, AsFarProc(&FailPathFileExistsW)},
};

int LibraryNamed(LPCSTR name) {
  for (int library = 0; library < kLibraryCount; ++library) {
    if (name && lstrcmpiA(name, kLibraryNames[library]) == 0) return library;
  }
  return -1;
}

FARPROC WINAPI DelayLoadFailure(unsigned notification, PDelayLoadInfo info) {
  const int library = LibraryNamed(info->szDll);
  if (library < 0) return nullptr;  // Not ours: the helper's exception, as before.
  if (notification == dliFailLoadLib) {
    HMODULE self = nullptr;
    // A counted reference, as a loaded library's: the helper keeps it for the
    // library, or releases it when another thread's load came first.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&DelayLoadFailure), &self)) {
      return nullptr;
    }
    DWORD expected = 0;
    g_load_errors[library].compare_exchange_strong(expected, info->dwLastError != 0
                                                                 ? info->dwLastError
                                                                 : ERROR_MOD_NOT_FOUND);
    return reinterpret_cast<FARPROC>(self);
  }
  if (notification == dliFailGetProc && info->dlp.fImportByName) {
    for (const StandIn& stand_in : kStandIns) {
      if (stand_in.library == library && lstrcmpA(info->dlp.szProcName, stand_in.name) == 0) {
        return stand_in.function;
      }
    }
  }
  return nullptr;
}

}  // namespace

// The helper's failure hook (declared in delayimp.h). The runtime's archive
// holds an empty one in a member of its own, which the linker then leaves
// out.
PfnDliHook __pfnDliFailureHook2 = DelayLoadFailure;
