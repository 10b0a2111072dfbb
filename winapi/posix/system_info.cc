/*
 * Answers Windows version queries from fixed constants and hardware queries from uname and
 * sysconf, asked anew on each call. The two version calls share one set of constants, so they
 * differ only in the flag bits of the build number. The architecture derived from uname serves
 * both the native system information and the WOW64 test, which combines it with this build's
 * pointer size. No state is kept between calls.
 */
#include "winapi/posix/system_info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "winapi/posix/core/handles.h"
#include "winapi/posix/errors.h"
#include "winapi/posix/system_info_internal.h"

namespace winapi {
namespace {

// The kernel's build number carries flags in its top four bits; 0xF marks a
// release build.
constexpr DWORD kReleaseBuildFlags = 0xF0000000u;

// Windows 10 22H2.
constexpr DWORD kMajorVersion = 10;
constexpr DWORD kMinorVersion = 0;
// Gives 0xF0004A65: 19045 is 0x4A65, so the flags and the build number share no bits and a 16-bit
// mask separates them again.
constexpr DWORD kKernelBuild = kReleaseBuildFlags | 19045;

WORD MachineArchitecture() {
  utsname names;
  if (uname(&names) != 0) return PROCESSOR_ARCHITECTURE_UNKNOWN;
  const std::string machine = names.machine;
  if (machine == "x86_64" || machine == "amd64") return PROCESSOR_ARCHITECTURE_AMD64;
  // Matches i386 to i686: the second character is left unchecked.
  if (machine.size() == 4 && machine[0] == 'i' && machine.compare(2, 2, "86") == 0)
    return PROCESSOR_ARCHITECTURE_INTEL;
  if (machine == "ia64") return PROCESSOR_ARCHITECTURE_IA64;
  if (machine == "aarch64" || machine == "arm64") return PROCESSOR_ARCHITECTURE_ARM64;
  // Takes names such as "armv7l". It must follow the ARM64 test, because "arm64" starts with "arm"
  // too.
  if (machine.compare(0, 3, "arm") == 0) return PROCESSOR_ARCHITECTURE_ARM;
  return PROCESSOR_ARCHITECTURE_UNKNOWN;
}

// A 32-bit process on a 64-bit machine is what Windows calls WOW64.
bool RunsUnderWow64() {
  const WORD machine = MachineArchitecture();
  return sizeof(void*) == 4 &&
         (machine == PROCESSOR_ARCHITECTURE_AMD64 || machine == PROCESSOR_ARCHITECTURE_ARM64 ||
          machine == PROCESSOR_ARCHITECTURE_IA64);
}

}  // namespace
}  // namespace winapi

using namespace winapi;

extern "C" {

HANDLE WINAPI GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)); }

BOOL WINAPI IsWow64Process(HANDLE process, PBOOL wow64) {
  if (process != GetCurrentProcess()) {
    // Any other open process handle: every process this layer starts is
    // built as this one is.
    internal::KernelObject* object = internal::ReferenceHandle(process);
    if (!object) return FALSE;
    // The reference only proved that the handle is open; nothing is read from the object, so it is
    // given back at once.
    object->Release();
  }
  if (!wow64) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *wow64 = RunsUnderWow64() ? TRUE : FALSE;
  return TRUE;
}

void NTAPI RtlGetNtVersionNumbers(DWORD* major, DWORD* minor, DWORD* build) {
  if (major) *major = kMajorVersion;
  if (minor) *minor = kMinorVersion;
  if (build) *build = kKernelBuild;
}

BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Kept in a local because the memset below clears the field, and the size is needed again
  // afterwards.
  const DWORD size = info->dwOSVersionInfoSize;
  if (size != sizeof(OSVERSIONINFOW) && size != sizeof(OSVERSIONINFOEXW)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // Clears only as many bytes as the caller declared, so the shorter structure is not overrun.
  std::memset(info, 0, size);
  info->dwOSVersionInfoSize = size;
  info->dwMajorVersion = kMajorVersion;
  info->dwMinorVersion = kMinorVersion;
  info->dwBuildNumber = kKernelBuild & 0xFFFFu;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  // No service pack: its text stays empty, its numbers 0.
  if (size == sizeof(OSVERSIONINFOEXW)) {
    reinterpret_cast<LPOSVERSIONINFOEXW>(info)->wProductType = VER_NT_WORKSTATION;
  }
  return TRUE;
}

void WINAPI GetNativeSystemInfo(LPSYSTEM_INFO info) {
  if (!info) return;
  std::memset(info, 0, sizeof(*info));
  info->wProcessorArchitecture = MachineArchitecture();
  const long page = sysconf(_SC_PAGESIZE);
  info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096u;
  // mmap places mappings at any page boundary: a page is the granularity.
  info->dwAllocationGranularity = info->dwPageSize;
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(0x10000));
  info->lpMaximumApplicationAddress =
      reinterpret_cast<LPVOID>(sizeof(void*) == 8 ? static_cast<uintptr_t>(0x7FFFFFFEFFFFull)
                                                  : static_cast<uintptr_t>(0xBFFEFFFFu));
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  info->dwNumberOfProcessors = processors > 0 ? static_cast<DWORD>(processors) : 1u;
  // One bit per processor, capped at the mask's width: 8 processors give (1 << 8) - 1 = 0xFF. At
  // full width the mask is set to all ones directly, since shifting by the type's whole width is
  // undefined.
  const DWORD mask_bits = info->dwNumberOfProcessors < sizeof(DWORD_PTR) * 8
                              ? info->dwNumberOfProcessors
                              : static_cast<DWORD>(sizeof(DWORD_PTR) * 8);
  info->dwActiveProcessorMask =
      mask_bits == sizeof(DWORD_PTR) * 8 ? ~DWORD_PTR(0) : (DWORD_PTR(1) << mask_bits) - 1;
}

}  // extern "C"
