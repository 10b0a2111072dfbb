// Facts about the running Windows system, gathered once per process.
#ifndef BASE_WIN_WINDOWS_VERSION_H_
#define BASE_WIN_WINDOWS_VERSION_H_

namespace base {

// Ordered, so that "this release or a later one" is a comparison:
// GetWindowsRelease() >= WINDOWS_VISTA.
enum WindowsRelease {
  WINDOWS_OLDER = 0,        // below 5.1
  WINDOWS_XP = 1,           // 5.1
  WINDOWS_SERVER_2003 = 2,  // 5.2 and later 5.x
  WINDOWS_VISTA = 3,        // 6.0
  WINDOWS_7 = 4,            // 6.1
  WINDOWS_8 = 5,            // 6.2
  WINDOWS_8_1 = 6,          // 6.3 and later 6.x
  WINDOWS_10 = 7,           // 10.x
  WINDOWS_NEWER = 8,        // any other major version above 6
};

enum ProcessorArchitecture {
  ARCH_X86 = 0,
  ARCH_X64 = 1,
  ARCH_IA64 = 2,
  ARCH_OTHER = 3,  // ARM, ARM64 and whatever else the system names
};

enum Wow64State {
  WOW64_OFF = 0,
  WOW64_ON = 1,            // a 32-bit process on 64-bit Windows
  WOW64_UNDETERMINED = 2,  // IsWow64Process failed
};

class WindowsVersionInfo {
 public:
  struct VersionNumber {
    int major;
    int minor;
    int build;  // the low 16 bits only: the kernel keeps flags above them
  };
  struct ServicePack {
    int major;
    int minor;
  };

  // The process-wide record, built by the first call. Lock-free: threads that
  // race here each build one, and all of them get the one that was published.
  // It is never destroyed.
  static WindowsVersionInfo* GetInstance();

  // Gathers the facts now. The system uses GetInstance; a record of its own
  // is for tests that change what the platform reports.
  WindowsVersionInfo();
  WindowsVersionInfo(const WindowsVersionInfo&) = delete;
  WindowsVersionInfo& operator=(const WindowsVersionInfo&) = delete;

  WindowsRelease release() const { return release_; }
  // The kernel's own numbers where it offers them, so that a process whose
  // manifest makes GetVersionExW report an older release still sees the
  // true one.
  const VersionNumber& version_number() const { return version_number_; }
  const ServicePack& service_pack() const { return service_pack_; }
  // Of the native system, not of a 32-bit process running on it.
  ProcessorArchitecture architecture() const { return architecture_; }
  int processors() const { return processors_; }
  unsigned long allocation_granularity() const { return allocation_granularity_; }
  Wow64State wow64() const { return wow64_; }

 private:
  WindowsRelease release_;
  VersionNumber version_number_;
  ServicePack service_pack_;
  ProcessorArchitecture architecture_;
  int processors_;
  unsigned long allocation_granularity_;
  Wow64State wow64_;
};

// GetInstance()->release().
WindowsRelease GetWindowsRelease();

}  // namespace base

#endif  // BASE_WIN_WINDOWS_VERSION_H_
