// The Windows images' answer to a library bound on first use that cannot be
// loaded or lacks a function: the delay-load helper's failure hook, asked as
// the helper asks it.
#include <gtest/gtest.h>

#include "winapi/windows_api.h"
// After windows.h, which it needs.
#include <delayimp.h>

namespace {

// Fills in what the shown checks depend on: the library, the function, an import by name and the
// error of the failed step. The two names are stored as pointers, so they must outlive the record;
// the callers here pass string literals.
DelayLoadInfo Info(const char* library, const char* function, DWORD error) {
  DelayLoadInfo info = {};
  info.cb = sizeof(info);
  info.szDll = library;
  info.dlp.fImportByName = TRUE;
  info.dlp.szProcName = function;
  info.dwLastError = error;
  return info;
}

template <typename Function>
Function* StandIn(const char* library, const char* function) {
  DelayLoadInfo info = Info(library, function, ERROR_PROC_NOT_FOUND);
  return reinterpret_cast<Function*>(
      reinterpret_cast<void (*)()>(__pfnDliFailureHook2(dliFailGetProc, &info)));
}

TEST(DelayLoadFailure, AFunctionTheLibraryLacksFailsAsTheCallDoes) {
  ASSERT_NE(nullptr, __pfnDliFailureHook2);
  // shlwapi loads here; only the function is missing.
  auto* path_file_exists = StandIn<BOOL WINAPI(LPCWSTR)>("SHLWAPI.dll", "PathFileExistsW");
  ASSERT_NE(nullptr, path_file_exists);
  SetLastError(0);
  EXPECT_FALSE(path_file_exists(WIDE("C:\\")));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PROC_NOT_FOUND), GetLastError());
}

TEST(DelayLoadFailure, AFailedLoadGivesItsErrorToEveryFunctionOfTheLibrary) {
  DelayLoadInfo load = Info("shell32.dll", "CommandLineToArgvW", ERROR_DLL_INIT_FAILED);
  const HMODULE stand_in_library =
      reinterpret_cast<HMODULE>(__pfnDliFailureHook2(dliFailLoadLib, &load));
  ASSERT_NE(nullptr, stand_in_library);
  // The helper then looks for the function there, in vain.
  EXPECT_EQ(nullptr, GetProcAddress(stand_in_library, "CommandLineToArgvW"));
  EXPECT_EQ(nullptr, GetProcAddress(stand_in_library, "SHGetFolderPathW"));

  auto* split = StandIn<LPWSTR * WINAPI(LPCWSTR, int*)>("shell32.dll", "CommandLineToArgvW");
  ASSERT_NE(nullptr, split);
  int count = 0;
  SetLastError(0);
  EXPECT_EQ(nullptr, split(WIDE("a b"), &count));
  EXPECT_EQ(0, count);
  EXPECT_EQ(static_cast<DWORD>(ERROR_DLL_INIT_FAILED), GetLastError());

  // The library's name is in upper case here and in lower case above, so the hook must match it
  // without regard to case.
  auto* folder =
      StandIn<HRESULT WINAPI(HWND, int, HANDLE, DWORD, LPWSTR)>("SHELL32.DLL", "SHGetFolderPathW");
  ASSERT_NE(nullptr, folder);
  WCHAR buffer[MAX_PATH] = {'x', 0};
  const HRESULT result = folder(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, buffer);
  EXPECT_TRUE(FAILED(result));
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_DLL_INIT_FAILED), result);
  EXPECT_EQ(0, buffer[0]);
  FreeLibrary(stand_in_library);
}

TEST(DelayLoadFailure, WhatItDoesNotKnowStaysAFailure) {
  struct Case {
    const char* what;
    unsigned notification;
    const char* library;
    const char* function;
  } const cases[] = {
      {"another library", dliFailLoadLib, "other.dll", "CommandLineToArgvW"},
      {"another library's function", dliFailGetProc, "other.dll", "CommandLineToArgvW"},
      {"a function of another library", dliFailGetProc, "shlwapi.dll", "SHGetFolderPathW"},
      {"a function without a stand-in", dliFailGetProc, "shell32.dll", "ShellExecuteW"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DelayLoadInfo info = Info(c.library, c.function, ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(nullptr, __pfnDliFailureHook2(c.notification, &info));
  }
  // The name and the ordinal share one union in the record. The hook has to look at fImportByName
  // before it reads a name, or 680 would be taken for a pointer.
  DelayLoadInfo by_ordinal = Info("shell32.dll", nullptr, ERROR_PROC_NOT_FOUND);
  by_ordinal.dlp.fImportByName = FALSE;
  by_ordinal.dlp.dwOrdinal = 680;
  EXPECT_EQ(nullptr, __pfnDliFailureHook2(dliFailGetProc, &by_ordinal));
}

}  // namespace
