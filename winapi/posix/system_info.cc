#include "winapi/posix/system_info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>

#include "winapi/posix/internal.h"

extern "C" void NTAPI RtlGetNtVersionNumbers(DWORD* major, DWORD* minor, DWORD* build);

namespace winapi {
namespace {

// The kernel's build number carries flags in its top four bits; 0xF marks a
// release build.
constexpr DWORD kReleaseBuildFlags = 0xF0000000u;

struct ReportedSystem {
  DWORD major = 10;
  DWORD minor = 0;
  DWORD kernel_build = kReleaseBuildFlags | 19045;
  bool compatibility = false;  // GetVersionExW reports the three below instead
  DWORD compatibility_major = 0;
  DWORD compatibility_minor = 0;
  DWORD compatibility_build = 0;
  WORD service_pack_major = 0;
  WORD service_pack_minor = 0;
  bool architecture_set = false;
  WORD architecture = PROCESSOR_ARCHITECTURE_UNKNOWN;
  bool wow64_set = false;
  int wow64 = 0;
};

std::mutex& ReportedLock() {
  static std::mutex lock;
  return lock;
}

ReportedSystem& Reported() {
  static ReportedSystem reported;
  return reported;
}

ReportedSystem Snapshot() {
  std::lock_guard<std::mutex> hold(ReportedLock());
  return Reported();
}

WORD MachineArchitecture() {
  utsname names;
  if (uname(&names) != 0) return PROCESSOR_ARCHITECTURE_UNKNOWN;
  const std::string machine = names.machine;
  if (machine == "x86_64" || machine == "amd64") return PROCESSOR_ARCHITECTURE_AMD64;
  if (machine.size() == 4 && machine[0] == 'i' && machine.compare(2, 2, "86") == 0)
    return PROCESSOR_ARCHITECTURE_INTEL;
  if (machine == "ia64") return PROCESSOR_ARCHITECTURE_IA64;
  if (machine == "aarch64" || machine == "arm64") return PROCESSOR_ARCHITECTURE_ARM64;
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

// The test seam's exports.
void SetReportedWindowsVersion(DWORD major, DWORD minor, DWORD kernel_build) {
  std::lock_guard<std::mutex> hold(ReportedLock());
  ReportedSystem& reported = Reported();
  reported.major = major;
  reported.minor = minor;
  reported.kernel_build = kernel_build;
}

void SetReportedCompatibilityVersion(DWORD major, DWORD minor, DWORD build) {
  std::lock_guard<std::mutex> hold(ReportedLock());
  ReportedSystem& reported = Reported();
  reported.compatibility = true;
  reported.compatibility_major = major;
  reported.compatibility_minor = minor;
  reported.compatibility_build = build;
}

void SetReportedServicePack(WORD major, WORD minor) {
  std::lock_guard<std::mutex> hold(ReportedLock());
  Reported().service_pack_major = major;
  Reported().service_pack_minor = minor;
}

void SetReportedNativeArchitecture(WORD architecture) {
  std::lock_guard<std::mutex> hold(ReportedLock());
  Reported().architecture_set = true;
  Reported().architecture = architecture;
}

void SetReportedWow64(int state) {
  std::lock_guard<std::mutex> hold(ReportedLock());
  Reported().wow64_set = true;
  Reported().wow64 = state;
}

void ResetReportedSystem() {
  std::lock_guard<std::mutex> hold(ReportedLock());
  Reported() = ReportedSystem();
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
    object->Release();
  }
  const ReportedSystem reported = Snapshot();
  if (reported.wow64_set && reported.wow64 < 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!wow64) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *wow64 = (reported.wow64_set ? reported.wow64 != 0 : RunsUnderWow64()) ? TRUE : FALSE;
  return TRUE;
}

void NTAPI RtlGetNtVersionNumbers(DWORD* major, DWORD* minor, DWORD* build) {
  const ReportedSystem reported = Snapshot();
  if (major) *major = reported.major;
  if (minor) *minor = reported.minor;
  if (build) *build = reported.kernel_build;
}

BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD size = info->dwOSVersionInfoSize;
  if (size != sizeof(OSVERSIONINFOW) && size != sizeof(OSVERSIONINFOEXW)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  const ReportedSystem reported = Snapshot();
  std::memset(info, 0, size);
  info->dwOSVersionInfoSize = size;
  if (reported.compatibility) {
    info->dwMajorVersion = reported.compatibility_major;
    info->dwMinorVersion = reported.compatibility_minor;
    info->dwBuildNumber = reported.compatibility_build;
  } else {
    info->dwMajorVersion = reported.major;
    info->dwMinorVersion = reported.minor;
    info->dwBuildNumber = reported.kernel_build & 0xFFFFu;
  }
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  if (reported.service_pack_major != 0) {
    const std::u16string text =
        internal::Utf16FromUtf8("Service Pack " + std::to_string(reported.service_pack_major));
    text.copy(reinterpret_cast<char16_t*>(info->szCSDVersion), text.size());
  }
  if (size == sizeof(OSVERSIONINFOEXW)) {
    auto* extended = reinterpret_cast<LPOSVERSIONINFOEXW>(info);
    extended->wServicePackMajor = reported.service_pack_major;
    extended->wServicePackMinor = reported.service_pack_minor;
    extended->wProductType = VER_NT_WORKSTATION;
  }
  return TRUE;
}

void WINAPI GetNativeSystemInfo(LPSYSTEM_INFO info) {
  if (!info) return;
  const ReportedSystem reported = Snapshot();
  std::memset(info, 0, sizeof(*info));
  info->wProcessorArchitecture =
      reported.architecture_set ? reported.architecture : MachineArchitecture();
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
  const DWORD mask_bits = info->dwNumberOfProcessors < sizeof(DWORD_PTR) * 8
                              ? info->dwNumberOfProcessors
                              : static_cast<DWORD>(sizeof(DWORD_PTR) * 8);
  info->dwActiveProcessorMask =
      mask_bits == sizeof(DWORD_PTR) * 8 ? ~DWORD_PTR(0) : (DWORD_PTR(1) << mask_bits) - 1;
}

}  // extern "C"

WINAPI_BUILTIN_MODULE(kernel32, u"kernel32.dll", WINAPI_EXPORT(GetCurrentProcess),
                      WINAPI_EXPORT(IsWow64Process), WINAPI_EXPORT(GetVersionExW),
                      WINAPI_EXPORT(GetNativeSystemInfo))
WINAPI_BUILTIN_MODULE(ntdll, u"ntdll.dll", WINAPI_EXPORT(RtlGetNtVersionNumbers))
WINAPI_BUILTIN_MODULE(system_info_test_seam, u"system_info_test_seam.dll",
                      WINAPI_EXPORT(SetReportedWindowsVersion),
                      WINAPI_EXPORT(SetReportedCompatibilityVersion),
                      WINAPI_EXPORT(SetReportedServicePack),
                      WINAPI_EXPORT(SetReportedNativeArchitecture),
                      WINAPI_EXPORT(SetReportedWow64), WINAPI_EXPORT(ResetReportedSystem))
