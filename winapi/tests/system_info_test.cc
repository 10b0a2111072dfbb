// Contract: GetCurrentProcess, IsWow64Process, GetVersionExW,
// RtlGetNtVersionNumbers, GetNativeSystemInfo.
#include <gtest/gtest.h>

#include "winapi/windows_api.h"

namespace {

// Checks what the system reports about its version, bitness and hardware, with exact values where
// the answer is fixed and with ranges or relations where it depends on the machine.
// RtlGetNtVersionNumbers is looked up in ntdll.dll at run time through this pointer type, and its
// answer is the upper bound for what GetVersionExW may say. The tests share no state.
typedef void(WINAPI* GetNtVersionNumbersFunction)(DWORD* major, DWORD* minor, DWORD* build);

TEST(SystemInfoContract, CurrentProcessIsThePseudoHandle) {
  EXPECT_EQ(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)), GetCurrentProcess());
}

TEST(SystemInfoContract, Wow64) {
  // 5 is neither TRUE nor FALSE, so the checks below pass only if the call wrote an answer.
  BOOL wow64 = 5;
  EXPECT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
  // A 64-bit process never runs under WOW64; a 32-bit one does on 64-bit
  // Windows only.
  if (sizeof(void*) == 8) {
    EXPECT_EQ(FALSE, wow64);
  } else {
    EXPECT_TRUE(wow64 == FALSE || wow64 == TRUE);
  }
  SetLastError(ERROR_SUCCESS);
  wow64 = 5;
  EXPECT_FALSE(IsWow64Process(nullptr, &wow64));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
  // A failing call leaves the output as it was.
  EXPECT_EQ(5, wow64);
}

TEST(SystemInfoContract, VersionEx) {
  OSVERSIONINFOEXW extended = {};
  // The size tells the function which of the two structures it was given, so it must be set before
  // the call.
  extended.dwOSVersionInfoSize = sizeof(extended);
  ASSERT_TRUE(GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&extended)));
  EXPECT_GE(extended.dwMajorVersion, 5u);
  EXPECT_EQ(static_cast<DWORD>(VER_PLATFORM_WIN32_NT), extended.dwPlatformId);
  EXPECT_LE(extended.dwBuildNumber, 0xFFFFu);
  EXPECT_EQ(sizeof(extended), extended.dwOSVersionInfoSize);

  OSVERSIONINFOW plain = {};
  plain.dwOSVersionInfoSize = sizeof(plain);
  ASSERT_TRUE(GetVersionExW(&plain));
  EXPECT_EQ(extended.dwMajorVersion, plain.dwMajorVersion);
  EXPECT_EQ(extended.dwMinorVersion, plain.dwMinorVersion);
  EXPECT_EQ(extended.dwBuildNumber, plain.dwBuildNumber);

  OSVERSIONINFOEXW wrong = {};
  // 12 matches neither structure: OSVERSIONINFOW has 276 bytes and OSVERSIONINFOEXW 284.
  wrong.dwOSVersionInfoSize = 12;
  EXPECT_FALSE(GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&wrong)));
}

TEST(SystemInfoContract, KernelVersionNumbers) {
  const HMODULE ntdll = LoadLibraryW(WIDE("ntdll.dll"));
  ASSERT_NE(nullptr, ntdll);
  const auto get_numbers = reinterpret_cast<GetNtVersionNumbersFunction>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetNtVersionNumbers")));
  ASSERT_NE(nullptr, get_numbers);
  DWORD major = 0, minor = 0, build = 0;
  get_numbers(&major, &minor, &build);
  // The top four bits of the build are flags; 0xF marks a release build.
  EXPECT_EQ(0xF0000000u, build & 0xF0000000u);

  // GetVersionExW never reports a newer system than the kernel does.
  OSVERSIONINFOEXW info = {};
  info.dwOSVersionInfoSize = sizeof(info);
  ASSERT_TRUE(GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info)));
  // Folds both numbers into one for comparing: 6.1 gives 601 and 10.0 gives 1000. Equality is not
  // required, because Windows may report 6.2 to a program whose manifest does not name a newer
  // system.
  EXPECT_GE(major * 100 + minor, info.dwMajorVersion * 100 + info.dwMinorVersion);
  EXPECT_TRUE(FreeLibrary(ntdll));
}

TEST(SystemInfoContract, NativeSystemInfo) {
  SYSTEM_INFO info = {};
  GetNativeSystemInfo(&info);
  EXPECT_GE(info.dwNumberOfProcessors, 1u);
  EXPECT_GE(info.dwPageSize, 4096u);
  // A power of two shares no bit with the number below it: 4096 & 4095 is 0. Zero would pass as
  // well, but the check above excludes it.
  EXPECT_EQ(0u, info.dwPageSize & (info.dwPageSize - 1));
  EXPECT_EQ(0u, info.dwAllocationGranularity % info.dwPageSize);
  EXPECT_EQ(0u, info.dwAllocationGranularity & (info.dwAllocationGranularity - 1));
#if defined(__x86_64__) || defined(_M_X64)
  // Built for x86-64, so the machine is one.
  EXPECT_EQ(PROCESSOR_ARCHITECTURE_AMD64, info.wProcessorArchitecture);
#endif
}

TEST(SystemInfoContract, Kernel32ExportsTheVersionCalls) {
  // GetModuleHandleW adds no reference, so there is no FreeLibrary to match it.
  const HMODULE kernel32 = GetModuleHandleW(WIDE("kernel32.dll"));
  ASSERT_NE(nullptr, kernel32);
  for (const char* name :
       {"IsWow64Process", "GetVersionExW", "GetNativeSystemInfo", "GetCurrentProcess"}) {
    EXPECT_NE(nullptr, reinterpret_cast<void*>(GetProcAddress(kernel32, name))) << name;
  }
}

}  // namespace
