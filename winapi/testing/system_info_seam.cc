// The module "system_info_test_seam.dll" (see winapi/posix/system_info.h):
// this program's own RtlGetNtVersionNumbers, GetVersionExW, IsWow64Process
// and GetNativeSystemInfo ask the layer's and then report what a test set
// instead. The layer's "ntdll.dll" hands out the address of
// RtlGetNtVersionNumbers that the dynamic linker binds, which is this one.

#include <mutex>
#include <string>

#include "winapi/posix/core/text.h"
#include "winapi/testing/interpose.h"
#include "winapi/windows_api.h"

// Lets a test choose the Windows version, service pack, processor architecture and WOW64 state
// that this program sees. The setters, reached through the module's exports, write one shared
// record under a lock. Each of the four API definitions takes a copy of that record and overrides
// only the results it concerns. A setting lasts until it is set again or ResetReportedSystem
// restores the defaults.
extern "C" void NTAPI RtlGetNtVersionNumbers(DWORD* major, DWORD* minor, DWORD* build);

namespace winapi {
namespace testing {
namespace {

// What the test set; what is not set comes from the layer.
struct ReportedSystem {
  // A separate flag marks the three numbers below as set, since 0 is itself a valid version
  // number.
  bool version = false;
  DWORD major = 0;
  DWORD minor = 0;
  // RtlGetNtVersionNumbers hands this out whole, while GetVersionExW reports only the low 16 bits:
  // 0xF0004A61 becomes 0x4A61, which is 19041.
  DWORD kernel_build = 0;
  bool compatibility = false;  // GetVersionExW reports the three below instead
  DWORD compatibility_major = 0;
  DWORD compatibility_minor = 0;
  DWORD compatibility_build = 0;
  // This has no flag of its own: with a major of 0, GetVersionExW leaves the service pack text as
  // the layer wrote it.
  WORD service_pack_major = 0;
  WORD service_pack_minor = 0;
  bool architecture_set = false;
  WORD architecture = PROCESSOR_ARCHITECTURE_UNKNOWN;
  bool wow64_set = false;
  // Three states: negative makes IsWow64Process fail with ERROR_ACCESS_DENIED, 0 reports FALSE and
  // a positive value reports TRUE.
  int wow64 = 0;
};

// Built on first use, so the setters work even when called from another file's static
// initialisers.
std::mutex& ReportedLock() {
  static std::mutex lock;
  return lock;
}

ReportedSystem& Reported() {
  static ReportedSystem reported;
  return reported;
}

// Returns a copy, so a caller sees values that belong together, never a new major with an old
// minor, and holds no lock while it calls the layer.
ReportedSystem Snapshot() {
  std::lock_guard<std::mutex> hold(ReportedLock());
  return Reported();
}

void SetReportedWindowsVersion(DWORD major, DWORD minor, DWORD kernel_build) {
  std::lock_guard<std::mutex> hold(ReportedLock());
  ReportedSystem& reported = Reported();
  reported.version = true;
  reported.major = major;
  reported.minor = minor;
  reported.kernel_build = kernel_build;
}

// Affects GetVersionExW alone and wins there over SetReportedWindowsVersion. With 10.0 set there
// and 6.2 here, GetVersionExW reports 6.2 while RtlGetNtVersionNumbers still reports 10.0.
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

// Assigning a fresh record clears the flags together with the values, so no setting can survive by
// being forgotten here.
void ResetReportedSystem() {
  std::lock_guard<std::mutex> hold(ReportedLock());
  Reported() = ReportedSystem();
}

}  // namespace
}  // namespace testing
}  // namespace winapi

extern "C" {

void NTAPI RtlGetNtVersionNumbers(DWORD* major, DWORD* minor, DWORD* build) {
  using Function = void(NTAPI*)(DWORD*, DWORD*, DWORD*);
  static const auto next = winapi::testing::Next<Function>("RtlGetNtVersionNumbers");
  const winapi::testing::ReportedSystem reported = winapi::testing::Snapshot();
  // Once a version is set the layer is not asked at all, and each output pointer may be null on
  // its own.
  if (!reported.version) return next(major, minor, build);
  if (major) *major = reported.major;
  if (minor) *minor = reported.minor;
  if (build) *build = reported.kernel_build;
}

BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW info) {
  using Function = BOOL(WINAPI*)(LPOSVERSIONINFOW);
  static const auto next = winapi::testing::Next<Function>("GetVersionExW");
  if (!next(info)) return FALSE;
  const winapi::testing::ReportedSystem reported = winapi::testing::Snapshot();
  if (reported.compatibility) {
    info->dwMajorVersion = reported.compatibility_major;
    info->dwMinorVersion = reported.compatibility_minor;
    info->dwBuildNumber = reported.compatibility_build;
  } else if (reported.version) {
    info->dwMajorVersion = reported.major;
    info->dwMinorVersion = reported.minor;
    info->dwBuildNumber = reported.kernel_build & 0xFFFFu;
  }
  if (reported.service_pack_major != 0) {
    const std::u16string text = winapi::internal::Utf16FromUtf8(
        "Service Pack " + std::to_string(reported.service_pack_major));
    text.copy(reinterpret_cast<char16_t*>(info->szCSDVersion), text.size());
  }
  if (info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXW)) {
    auto* extended = reinterpret_cast<LPOSVERSIONINFOEXW>(info);
    extended->wServicePackMajor = reported.service_pack_major;
    extended->wServicePackMinor = reported.service_pack_minor;
  }
  return TRUE;
}

BOOL WINAPI IsWow64Process(HANDLE process, PBOOL wow64) {
  using Function = BOOL(WINAPI*)(HANDLE, PBOOL);
  static const auto next = winapi::testing::Next<Function>("IsWow64Process");
  const winapi::testing::ReportedSystem reported = winapi::testing::Snapshot();
  if (!reported.wow64_set) return next(process, wow64);
  // The layer checks the handle first.
  BOOL ignored = FALSE;
  // The local variable lets the handle be checked even when the caller's pointer is null, and
  // leaves the caller's value alone on failure. A bad handle is thus reported with the layer's own
  // error, ahead of the two errors below.
  if (!next(process, &ignored)) return FALSE;
  if (reported.wow64 < 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!wow64) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *wow64 = reported.wow64 != 0 ? TRUE : FALSE;
  return TRUE;
}

void WINAPI GetNativeSystemInfo(LPSYSTEM_INFO info) {
  using Function = void(WINAPI*)(LPSYSTEM_INFO);
  static const auto next = winapi::testing::Next<Function>("GetNativeSystemInfo");
  next(info);
  const winapi::testing::ReportedSystem reported = winapi::testing::Snapshot();
  // Only the architecture is replaced; the other fields keep what the layer wrote.
  if (info && reported.architecture_set) info->wProcessorArchitecture = reported.architecture;
}

}  // extern "C"

namespace winapi {
namespace testing {
WINAPI_BUILTIN_MODULE(system_info_test_seam, u"system_info_test_seam.dll",
                      WINAPI_EXPORT(SetReportedWindowsVersion),
                      WINAPI_EXPORT(SetReportedCompatibilityVersion),
                      WINAPI_EXPORT(SetReportedServicePack),
                      WINAPI_EXPORT(SetReportedNativeArchitecture), WINAPI_EXPORT(SetReportedWow64),
                      WINAPI_EXPORT(ResetReportedSystem))
}  // namespace testing
}  // namespace winapi
