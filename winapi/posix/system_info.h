// Windows version numbers, the native system's processors, WOW64.
//
// The layer reports Windows 10 (10.0, build 19045; the kernel's build number
// carries the flag bits 0xF0000000 as on Windows), the real machine's
// processor architecture and processor count, and the page size as the
// allocation granularity.
//
// Test seam: in test programs the test library winapi_testing (never a
// product image) registers the module "system_info_test_seam.dll", which
// exists only there, so that tests can make the calls above report other
// systems. Tests look it up with GetModuleHandleW and GetProcAddress, and on
// Windows, where it is missing, skip what needs it. Its exports:
//   void SetReportedWindowsVersion(DWORD major, DWORD minor, DWORD kernel_build)
//     what RtlGetNtVersionNumbers reports; GetVersionExW reports the same
//     numbers with the build cut to its low 16 bits;
//   void SetReportedCompatibilityVersion(DWORD major, DWORD minor, DWORD build)
//     what GetVersionExW reports instead, as for a process whose manifest
//     does not declare the running release;
//   void SetReportedServicePack(WORD major, WORD minor)
//   void SetReportedNativeArchitecture(WORD processor_architecture)
//   void SetReportedWow64(int state)   0 off, 1 on, -1 IsWow64Process fails
//   void ResetReportedSystem()         back to the real values
#ifndef WINAPI_POSIX_SYSTEM_INFO_H_
#define WINAPI_POSIX_SYSTEM_INFO_H_

#include "winapi/posix/types.h"

#define VER_PLATFORM_WIN32_NT 2
#define VER_NT_WORKSTATION 1

#define PROCESSOR_ARCHITECTURE_INTEL 0
#define PROCESSOR_ARCHITECTURE_ARM 5
#define PROCESSOR_ARCHITECTURE_IA64 6
#define PROCESSOR_ARCHITECTURE_AMD64 9
#define PROCESSOR_ARCHITECTURE_ARM64 12
#define PROCESSOR_ARCHITECTURE_UNKNOWN 0xFFFF

typedef struct _OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *POSVERSIONINFOW, *LPOSVERSIONINFOW;

typedef struct _OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
} OSVERSIONINFOEXW, *POSVERSIONINFOEXW, *LPOSVERSIONINFOEXW;

typedef struct _SYSTEM_INFO {
  union {
    DWORD dwOemId;
    struct {
      WORD wProcessorArchitecture;
      WORD wReserved;
    };
  };
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
} SYSTEM_INFO, *LPSYSTEM_INFO;

extern "C" {
// The pseudo handle (-1) that stands for the calling process.
HANDLE WINAPI GetCurrentProcess();
// Whether `process` is a 32-bit process on a 64-bit system. Fails with
// ERROR_INVALID_HANDLE for a handle that is not open.
BOOL WINAPI IsWow64Process(HANDLE process, PBOOL wow64);
// Fills an OSVERSIONINFOW or OSVERSIONINFOEXW, chosen by its size field; any
// other size fails with ERROR_INSUFFICIENT_BUFFER.
BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW info);
void WINAPI GetNativeSystemInfo(LPSYSTEM_INFO info);
}
// "ntdll.dll" also exports RtlGetNtVersionNumbers, which is declared nowhere
// on Windows either: callers look it up with GetProcAddress.

#endif  // WINAPI_POSIX_SYSTEM_INFO_H_
