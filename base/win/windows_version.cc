/*
 * Collects the facts about the system in the WindowsVersionInfo constructor. The version comes
 * from GetVersionExW and is then overwritten with the kernel's numbers when ntdll offers them; the
 * release is derived from the result, so that order has to stay. Service pack, native processor
 * data and WOW64 state have sources of their own. GetInstance publishes one such record through
 * the atomic `g_instance`, and GetWindowsRelease reads from it.
 */
#include "base/win/windows_version.h"

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/logging.h"
#include "winapi/windows_api.h"

namespace base {

namespace {

// Null until the first record is published and not changed after that, so pointers handed out stay
// valid.
std::atomic<WindowsVersionInfo*> g_instance{nullptr};

typedef BOOL(WINAPI* IsWow64ProcessFunction)(HANDLE process, PBOOL wow64);
typedef void(WINAPI* GetNtVersionNumbersFunction)(DWORD* major, DWORD* minor, DWORD* build);

// A kernel32 without IsWow64Process counts as WOW64_OFF; only a call that was made and failed
// gives WOW64_UNDETERMINED.
Wow64State GetWow64State() {
  const HMODULE kernel32 = GetModuleHandleW(WIDE("kernel32.dll"));
  const auto is_wow64_process = reinterpret_cast<IsWow64ProcessFunction>(
      reinterpret_cast<void*>(GetProcAddress(kernel32, "IsWow64Process")));
  if (!is_wow64_process) return WOW64_OFF;
  BOOL wow64 = FALSE;
  if (!is_wow64_process(GetCurrentProcess(), &wow64)) return WOW64_UNDETERMINED;
  return wow64 ? WOW64_ON : WOW64_OFF;
}

}  // namespace

WindowsVersionInfo::WindowsVersionInfo()
    : release_(WINDOWS_OLDER),
      version_number_{0, 0, 0},
      service_pack_{0, 0},
      architecture_(ARCH_OTHER),
      processors_(0),
      allocation_granularity_(0),
      wow64_(GetWow64State()) {
  OSVERSIONINFOEXW version_info = {};
  version_info.dwOSVersionInfoSize = sizeof(version_info);
  // A failure leaves zeros, which the kernel's numbers below may replace.
  GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version_info));

  if (const HMODULE ntdll = LoadLibraryW(WIDE("ntdll.dll"))) {
    const auto get_version_numbers = reinterpret_cast<GetNtVersionNumbersFunction>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetNtVersionNumbers")));
    if (get_version_numbers) {
      get_version_numbers(&version_info.dwMajorVersion, &version_info.dwMinorVersion,
                          &version_info.dwBuildNumber);
      // The top bits of the kernel's build number are flags.
      version_info.dwBuildNumber &= 0xFFFF;
    }
    // Gives back the reference taken by LoadLibraryW, after the last use of the function pointer.
    FreeLibrary(ntdll);
  }

  version_number_.major = static_cast<int>(version_info.dwMajorVersion);
  version_number_.minor = static_cast<int>(version_info.dwMinorVersion);
  version_number_.build = static_cast<int>(version_info.dwBuildNumber);

  // Version 5.0 and majors below 5 match no branch and keep WINDOWS_OLDER from the initializer.
  if (version_number_.major == 5) {
    if (version_number_.minor == 1) {
      release_ = WINDOWS_XP;
    } else if (version_number_.minor > 1) {
      release_ = WINDOWS_SERVER_2003;
    }
  } else if (version_number_.major == 6) {
    switch (version_number_.minor) {
      case 0:
        release_ = WINDOWS_VISTA;
        break;
      case 1:
        release_ = WINDOWS_7;
        break;
      case 2:
        release_ = WINDOWS_8;
        break;
      default:
        // Version 6.3 passes. A later one such as 6.4 is reported and still becomes WINDOWS_8_1.
        CHECK_OP_AT("win\\windows_version", 95, version_number_.minor, ==, 3,
                    "version_number_.minor == 3");
        release_ = WINDOWS_8_1;
        break;
    }
  } else if (version_number_.major == 10) {
    release_ = WINDOWS_10;
  } else if (version_number_.major > 6) {
    // Reached by majors 7 to 9 and from 11 up. After the report they get the highest enumerator,
    // so "this release or later" comparisons hold.
    NOTREACHED_AT("win\\windows_version", 102);
    release_ = WINDOWS_NEWER;
  }

  service_pack_.major = version_info.wServicePackMajor;
  service_pack_.minor = version_info.wServicePackMinor;

  SYSTEM_INFO system_info = {};
  GetNativeSystemInfo(&system_info);
  // Other values match no case and leave ARCH_OTHER in place.
  switch (system_info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_INTEL:
      architecture_ = ARCH_X86;
      break;
    case PROCESSOR_ARCHITECTURE_AMD64:
      architecture_ = ARCH_X64;
      break;
    case PROCESSOR_ARCHITECTURE_IA64:
      architecture_ = ARCH_IA64;
      break;
  }
  processors_ = static_cast<int>(system_info.dwNumberOfProcessors);
  allocation_granularity_ = system_info.dwAllocationGranularity;
}

WindowsVersionInfo* WindowsVersionInfo::GetInstance() {
  WindowsVersionInfo* instance = g_instance.load(std::memory_order_acquire);
  if (instance) return instance;
  auto built = std::make_unique<WindowsVersionInfo>();
  // Success publishes the finished fields to threads that load the pointer with acquire. Failure
  // writes the winner's pointer into `instance`, and `built` deletes the losing record on return.
  if (g_instance.compare_exchange_strong(instance, built.get(), std::memory_order_acq_rel,
                                         std::memory_order_acquire)) {
    return built.release();
  }
  // Another thread published first; `instance` now holds its record.
  return instance;
}

WindowsRelease GetWindowsRelease() { return WindowsVersionInfo::GetInstance()->release(); }

}  // namespace base
