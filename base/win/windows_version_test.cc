#include "base/win/windows_version.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/test/check_capture.h"
#include "winapi/windows_api.h"

namespace base {
namespace {

// The layer's seam for making the platform report another system. It exists
// only where the layer implements the platform; on Windows the tests that
// need it are skipped.
class ReportedSystemSeam {
 public:
  // If the module is not loaded, every pointer keeps its null initializer and available() returns
  // false.
  ReportedSystemSeam() {
    const HMODULE module = GetModuleHandleW(WIDE("system_info_test_seam.dll"));
    if (!module) return;
    set_version_ = Find<void (*)(DWORD, DWORD, DWORD)>(module, "SetReportedWindowsVersion");
    set_compatibility_ =
        Find<void (*)(DWORD, DWORD, DWORD)>(module, "SetReportedCompatibilityVersion");
    set_service_pack_ = Find<void (*)(WORD, WORD)>(module, "SetReportedServicePack");
    set_architecture_ = Find<void (*)(WORD)>(module, "SetReportedNativeArchitecture");
    set_wow64_ = Find<void (*)(int)>(module, "SetReportedWow64");
    reset_ = Find<void (*)()>(module, "ResetReportedSystem");
  }
  // Undoes the reported values, so that they do not carry over into the next test.
  ~ReportedSystemSeam() {
    if (reset_) reset_();
  }

  // All six functions are required, because the setters call their pointers without a test of
  // their own.
  bool available() const {
    return set_version_ && set_compatibility_ && set_service_pack_ && set_architecture_ &&
           set_wow64_ && reset_;
  }
  void SetVersion(DWORD major, DWORD minor, DWORD kernel_build) {
    set_version_(major, minor, kernel_build);
  }
  void SetCompatibilityVersion(DWORD major, DWORD minor, DWORD build) {
    set_compatibility_(major, minor, build);
  }
  void SetServicePack(WORD major, WORD minor) { set_service_pack_(major, minor); }
  void SetArchitecture(WORD architecture) { set_architecture_(architecture); }
  void SetWow64(int state) { set_wow64_(state); }

 private:
  template <typename Function>
  static Function Find(HMODULE module, const char* name) {
    // A name the module does not export gives a null pointer, which available() detects.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }

  void (*set_version_)(DWORD, DWORD, DWORD) = nullptr;
  void (*set_compatibility_)(DWORD, DWORD, DWORD) = nullptr;
  void (*set_service_pack_)(WORD, WORD) = nullptr;
  void (*set_architecture_)(WORD) = nullptr;
  void (*set_wow64_)(int) = nullptr;
  void (*reset_)() = nullptr;
};

class WindowsVersionInfoTest : public testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the bodies can use the setters
    // without asking again.
    if (!seam_.available()) GTEST_SKIP() << "the platform's own numbers cannot be changed here";
  }
  // Each test gets a new fixture, and with it a new seam whose destructor resets the platform.
  ReportedSystemSeam seam_;
};

TEST_F(WindowsVersionInfoTest, ReleaseFollowsTheKernelVersion) {
  // Bits above the low 16 of the build number, which the constructor has to mask off: 0xF0000000 |
  // 7601 must read back as 7601.
  constexpr DWORD kFlags = 0xF0000000u;
  struct Case {
    DWORD major;
    DWORD minor;
    DWORD kernel_build;
    WindowsRelease release;
    int build;
    const char* check;  // what a check writes, or null for none
  } cases[] = {
      {3, 51, 1057, WINDOWS_OLDER, 1057, nullptr},
      {4, 0, 1381, WINDOWS_OLDER, 1381, nullptr},
      {5, 0, 2195, WINDOWS_OLDER, 2195, nullptr},
      {5, 1, 2600, WINDOWS_XP, 2600, nullptr},
      {5, 2, 3790, WINDOWS_SERVER_2003, 3790, nullptr},
      {5, 7, 1, WINDOWS_SERVER_2003, 1, nullptr},
      {6, 0, 6002, WINDOWS_VISTA, 6002, nullptr},
      {6, 1, kFlags | 7601, WINDOWS_7, 7601, nullptr},
      {6, 2, 9200, WINDOWS_8, 9200, nullptr},
      {6, 3, kFlags | 9600, WINDOWS_8_1, 9600, nullptr},
      {6, 4, 9841, WINDOWS_8_1, 9841,
       "windows_version(95)] Check failed: version_number_.minor == 3 (4 vs. 3)"},
      {10, 0, kFlags | 19045, WINDOWS_10, 19045, nullptr},
      {10, 7, 0xFFFFFFFFu, WINDOWS_10, 0xFFFF, nullptr},
      {11, 0, 26100, WINDOWS_NEWER, 26100, "windows_version(102)] Check failed: false. "},
      {7, 0, 1, WINDOWS_NEWER, 1, "windows_version(102)] Check failed: false. "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    seam_.SetVersion(c.major, c.minor, c.kernel_build);
    std::unique_ptr<WindowsVersionInfo> info;
    // The record is built inside the capture, because the checks run in its constructor. It is
    // held by pointer since it can be neither copied nor moved out of the lambda.
    const std::string written =
        test::ChecksReportedBy([&] { info = std::make_unique<WindowsVersionInfo>(); });
    EXPECT_EQ(c.release, info->release());
    EXPECT_EQ(static_cast<int>(c.major), info->version_number().major);
    EXPECT_EQ(static_cast<int>(c.minor), info->version_number().minor);
    EXPECT_EQ(c.build, info->version_number().build);
    if (c.check) {
      // Only a part of the report is compared, as other text may surround it.
      EXPECT_NE(std::string::npos, written.find(c.check)) << written;
    } else {
      EXPECT_EQ("", written);
    }
  }
}

TEST_F(WindowsVersionInfoTest, KernelNumbersWinOverAnOlderCompatibilityVersion) {
  // The two sources disagree on purpose: the kernel says 6.3 build 9600, the compatibility query
  // 6.2 build 9200. Had the second won, the release would be WINDOWS_8.
  seam_.SetVersion(6, 3, 0xF0000000u | 9600);
  seam_.SetCompatibilityVersion(6, 2, 9200);
  seam_.SetServicePack(2, 1);
  const WindowsVersionInfo info;
  EXPECT_EQ(WINDOWS_8_1, info.release());
  EXPECT_EQ(3, info.version_number().minor);
  EXPECT_EQ(9600, info.version_number().build);
  // The kernel has no service-pack numbers: they always come from the
  // compatibility query.
  EXPECT_EQ(2, info.service_pack().major);
  EXPECT_EQ(1, info.service_pack().minor);
}

TEST_F(WindowsVersionInfoTest, NativeArchitecture) {
  const struct {
    WORD reported;
    ProcessorArchitecture expected;
  } cases[] = {
      {PROCESSOR_ARCHITECTURE_INTEL, ARCH_X86},
      {PROCESSOR_ARCHITECTURE_AMD64, ARCH_X64},
      {PROCESSOR_ARCHITECTURE_IA64, ARCH_IA64},
      {12 /* ARM64 */, ARCH_OTHER},
      {5 /* ARM */, ARCH_OTHER},
      {0xFFFF, ARCH_OTHER},
  };
  for (const auto& c : cases) {
    seam_.SetArchitecture(c.reported);
    EXPECT_EQ(c.expected, WindowsVersionInfo().architecture()) << c.reported;
  }
}

TEST_F(WindowsVersionInfoTest, Wow64State) {
  const struct {
    int reported;  // -1: IsWow64Process fails
    Wow64State expected;
  } cases[] = {{0, WOW64_OFF}, {1, WOW64_ON}, {-1, WOW64_UNDETERMINED}};
  for (const auto& c : cases) {
    seam_.SetWow64(c.reported);
    // The zero and nonzero answers must stay distinct from a failed call, which is not the same as
    // "off".
    EXPECT_EQ(c.expected, WindowsVersionInfo().wow64()) << c.reported;
  }
}

// The two facts come from different calls, so a 32-bit process must see itself under WOW64 and
// still learn that the machine is x64.
TEST_F(WindowsVersionInfoTest, ThirtyTwoBitProcessOnSixtyFourBitWindows) {
  seam_.SetArchitecture(PROCESSOR_ARCHITECTURE_AMD64);
  seam_.SetWow64(1);
  const WindowsVersionInfo info;
  EXPECT_EQ(WOW64_ON, info.wow64());
  EXPECT_EQ(ARCH_X64, info.architecture());
}

// The rest runs on whatever the platform reports.

TEST(WindowsVersionInfo, DescribesTheRunningSystem) {
  const WindowsVersionInfo info;
  EXPECT_GE(info.release(), WINDOWS_XP);
  EXPECT_GE(info.version_number().major, 5);
  EXPECT_GE(info.processors(), 1);
  const unsigned long granularity = info.allocation_granularity();
  EXPECT_GE(granularity, 4096u);
  // A power of two has a single bit set, so it shares none with the number below it: 65536 & 65535
  // is 0.
  EXPECT_EQ(0u, granularity & (granularity - 1)) << granularity;
  EXPECT_LE(info.version_number().build, 0xFFFF);
  // A 64-bit process does not run under WOW64, and a 32-bit x86 system could not run it at all.
  if (sizeof(void*) == 8) {
    EXPECT_EQ(WOW64_OFF, info.wow64());
    EXPECT_NE(ARCH_X86, info.architecture());
  }
}

TEST(WindowsVersionInfo, OneInstanceForAllThreads) {
  // Sized before the threads start and not resized, so each thread writes its own element without
  // a lock.
  std::vector<WindowsVersionInfo*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = WindowsVersionInfo::GetInstance(); });
  }
  // Joining first makes the writes of all threads visible to the comparisons below.
  for (std::thread& thread : threads) thread.join();
  // A thread that lost the race must return the published record, not the one it built itself.
  for (WindowsVersionInfo* instance : seen) EXPECT_EQ(seen[0], instance);
  EXPECT_EQ(seen[0], WindowsVersionInfo::GetInstance());
  EXPECT_EQ(seen[0]->release(), GetWindowsRelease());
}

}  // namespace
}  // namespace base
