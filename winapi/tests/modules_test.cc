// Contract: GetModuleFileNameW, GetModuleHandleW, GetModuleHandleExW,
// LoadLibraryW, GetProcAddress, FreeLibrary.
#include <string>

#include <gtest/gtest.h>

#include "winapi/windows_api.h"

namespace {

using base::WideString;

void FunctionOfTheExecutable() {}

WideString ExecutablePath() {
  WideChar buffer[4096];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, 4096);
  return WideString(buffer, length);
}

TEST(ModulesContract, FileNameOfTheExecutable) {
  WideChar buffer[MAX_PATH];
  SetLastError(ERROR_FILE_NOT_FOUND);
  const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  ASSERT_GT(length, 0u);
  ASSERT_LT(length, static_cast<DWORD>(MAX_PATH));
  // The length without the terminator, which is written, and success is
  // reported in the last error too.
  EXPECT_EQ(0, buffer[length]);
  EXPECT_EQ(WideString(buffer).size(), length);
  EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), GetLastError());
  const WideString path(buffer, length);
  EXPECT_NE(WideString::npos, path.find(WIDE("modules_test")));
  EXPECT_EQ(WideChar('\\'), path[path.find_last_of(WIDE("\\/"))]) << "reported with backslashes";
  // The executable's own handle names the same file.
  WideChar again[MAX_PATH];
  EXPECT_EQ(length, GetModuleFileNameW(GetModuleHandleW(nullptr), again, MAX_PATH));
  EXPECT_EQ(path, WideString(again));
}

TEST(ModulesContract, FileNameTruncated) {
  const WideString path = ExecutablePath();
  ASSERT_GT(path.size(), 5u);
  WideChar buffer[5] = {1, 1, 1, 1, 1};
  SetLastError(ERROR_SUCCESS);
  // The buffer's size comes back, with ERROR_INSUFFICIENT_BUFFER. Whether the
  // last unit is the start of the path or a terminator differs between
  // releases, so only the first four are compared.
  EXPECT_EQ(5u, GetModuleFileNameW(nullptr, buffer, 5));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  EXPECT_EQ(path.substr(0, 4), WideString(buffer, 4));

  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(0u, GetModuleFileNameW(nullptr, buffer, 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
}

TEST(ModulesContract, HandleOfTheExecutableFromAnAddress) {
  const HMODULE executable = GetModuleHandleW(nullptr);
  ASSERT_NE(nullptr, executable);
  HMODULE from_address = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&FunctionOfTheExecutable), &from_address));
  EXPECT_EQ(executable, from_address);

  HMODULE by_name = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, nullptr, &by_name));
  EXPECT_EQ(executable, by_name);
}

TEST(ModulesContract, MissingModules) {
  const WideChar* names[] = {WIDE("qavorin_missing_module.dll"),
                             WIDE("C:\\qavorin\\missing\\module.dll")};
  for (const WideChar* name : names) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(nullptr, LoadLibraryW(name));
    EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(nullptr, GetModuleHandleW(name));
    EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());
  }
}

TEST(ModulesContract, SystemModules) {
  const HMODULE kernel32 = GetModuleHandleW(WIDE("kernel32.dll"));
  ASSERT_NE(nullptr, kernel32);
  // Names match without regard to case, with or without the extension.
  EXPECT_EQ(kernel32, GetModuleHandleW(WIDE("KERNEL32.DLL")));
  EXPECT_EQ(kernel32, GetModuleHandleW(WIDE("kernel32")));
  EXPECT_NE(nullptr, reinterpret_cast<void*>(GetProcAddress(kernel32, "IsWow64Process")));

  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(nullptr, reinterpret_cast<void*>(GetProcAddress(kernel32, "QavorinNoSuchExport")));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PROC_NOT_FOUND), GetLastError());

  // Loading a loaded system module gives its handle; freeing it succeeds.
  const HMODULE loaded = LoadLibraryW(WIDE("kernel32.dll"));
  EXPECT_EQ(kernel32, loaded);
  EXPECT_TRUE(FreeLibrary(loaded));
  const HMODULE ntdll = LoadLibraryW(WIDE("ntdll.dll"));
  ASSERT_NE(nullptr, ntdll);
  EXPECT_NE(nullptr, reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetNtVersionNumbers")));
  EXPECT_TRUE(FreeLibrary(ntdll));
}

TEST(ModulesContract, AddressOfASystemExportBelongsToItsModule) {
  const HMODULE kernel32 = GetModuleHandleW(WIDE("kernel32.dll"));
  ASSERT_NE(nullptr, kernel32);
  HMODULE owner = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(GetProcAddress(kernel32, "IsWow64Process")), &owner));
  EXPECT_EQ(kernel32, owner);
}

}  // namespace
