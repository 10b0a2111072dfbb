#include "base/base_paths.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/at_exit.h"
#include "base/files/file_path.h"
#include "base/path_service.h"
#include "base/test/path_service_test_hook.h"
#include "base/win/windows_version.h"
#include "winapi/testing/scoped_temp_dir.h"
#include "winapi/windows_api.h"

namespace base {
namespace {

typedef HRESULT(WINAPI* KnownFolderPathFunction)(REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR*);

// Each test owns an exit manager, so its answers and prepended providers are
// gone when it ends.
class BasePathsTest : public ::testing::Test {
 protected:
  // As a fixture member it exists before the test body starts and outlives the locals in that
  // body.
  AtExitManager exit_manager_;
};

// What the path service answers, or "(fails)".
WideString Lookup(int key) {
  FilePath path;
  return PathService::Get(key, &path) ? path.value() : WIDE("(fails)");
}

// A path in the form std::filesystem takes on every platform.
std::filesystem::path FsPath(WideString path) {
  // The path is taken by value, so the caller's string keeps its backslashes. On a platform where
  // a backslash is an ordinary name character, an unchanged path would be taken as one long name.
  for (WideChar& c : path) {
    if (c == WIDE('\\')) c = WIDE('/');
  }
  return std::filesystem::path(path);
}

TEST(BasePathProviders, DeclineKeysTheyDoNotKnow) {
  struct Case {
    const char* name;
    bool (*provider)(int, FilePath*);
    std::vector<int> keys;
  };
  // Each list holds keys that belong to the other provider and values around the ends of the key
  // ranges. Key 1, the current directory, is declined by both.
  const Case cases[] = {
      {"WindowsFolderProvider", &WindowsFolderProvider, {0, -1, 1, 2, 3, 4, 9, 10, 100, 118}},
      {"BasePathProvider", &BasePathProvider, {0, -1, 1, 5, 6, 7, 8, 10, 100, 101, 117, 118}},
  };
  AtExitManager exit_manager;
  for (const Case& c : cases) {
    for (int key : c.keys) {
      // The preset text shows whether a provider writes to `result` before it declines a key.
      FilePath result(WIDE("untouched"));
      EXPECT_FALSE(c.provider(key, &result)) << c.name << " " << key;
      EXPECT_EQ(WIDE("untouched"), result.value()) << c.name << " " << key;
    }
  }
}

TEST_F(BasePathsTest, ExecutableKeysFollowTheModuleFileName) {
  WCHAR module[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH);
  ASSERT_GT(length, 0u);
  const FilePath exe(WideStringView(module, length));
  EXPECT_EQ(exe.value(), Lookup(FILE_EXECUTABLE));
  // This test's code is linked into the executable.
  EXPECT_EQ(exe.value(), Lookup(FILE_THIS_MODULE));
  EXPECT_EQ(exe.DirName().value(), Lookup(DIR_EXECUTABLE));
  EXPECT_EQ(exe.DirName().value(), Lookup(DIR_THIS_MODULE));
  // The first DirName drops the file name and the next two climb two levels:
  // C:\src\out\Release\t.exe gives C:\src\out\Release, then C:\src\out, then C:\src.
  EXPECT_EQ(exe.DirName().DirName().DirName().value(), Lookup(DIR_EXECUTABLE_GRANDPARENT));
}

// Claims both module keys but leaves `result` unwritten, so the path service is handed success
// with an empty path, which it has to treat as a failure.
bool EmptyModuleProvider(int key, FilePath*) {
  return key == FILE_EXECUTABLE || key == FILE_THIS_MODULE;
}

// The directory of an unknown file is unknown too: "." (the directory part
// of an empty path) would send a caller to the current directory.
TEST_F(BasePathsTest, DirectoriesOfAFailedLookupFail) {
  test::PrependPathProviderForTesting(&EmptyModuleProvider);
  EXPECT_EQ(WIDE("(fails)"), Lookup(FILE_EXECUTABLE));
  EXPECT_EQ(WIDE("(fails)"), Lookup(DIR_EXECUTABLE));
  EXPECT_EQ(WIDE("(fails)"), Lookup(DIR_THIS_MODULE));
  // The failure travels through two lookups: this key asks for DIR_EXECUTABLE, which asks for
  // FILE_EXECUTABLE.
  EXPECT_EQ(WIDE("(fails)"), Lookup(DIR_EXECUTABLE_GRANDPARENT));
}

// The executable directory of a pretend build tree, set by the test.
FilePath g_executable_directory;

// Answers DIR_EXECUTABLE alone, so the grandparent and test data keys still reach the real
// providers, which build on the pretend directory.
bool PretendExecutableProvider(int key, FilePath* result) {
  if (key != DIR_EXECUTABLE) return false;
  *result = g_executable_directory;
  return true;
}

TEST_F(BasePathsTest, TestDataDirectoryCountsOnlyWhenItExists) {
  const winapi::testing::ScopedTempDir temp_dir("base_paths_");
  const FilePath temp(temp_dir.wide_path());
  g_executable_directory = temp.AppendASCII("out").AppendASCII("Release");
  test::PrependPathProviderForTesting(&PretendExecutableProvider);
  EXPECT_EQ(temp.value(), Lookup(DIR_EXECUTABLE_GRANDPARENT));

  const FilePath data = temp.AppendASCII("base").AppendASCII("test").AppendASCII("data");
  FilePath result(WIDE("untouched"));
  EXPECT_FALSE(PathService::Get(DIR_BASE_TEST_DATA, &result));
  EXPECT_EQ(WIDE("untouched"), result.value());

  std::filesystem::create_directories(FsPath(data.value()));
  EXPECT_EQ(data.value(), Lookup(DIR_BASE_TEST_DATA));
}

TEST_F(BasePathsTest, TemporaryDirectoryLosesItsTrailingSeparator) {
  WCHAR buffer[MAX_PATH];
  const DWORD length = GetTempPathW(MAX_PATH, buffer);
  ASSERT_GT(length, 1u);
  ASSERT_TRUE(FilePath::IsSeparator(buffer[length - 1]));
  // Exactly one unit is cut: for C:\Temp\, 8 units long, the expected answer is the first 7.
  EXPECT_EQ(WideString(buffer, length - 1), Lookup(DIR_TEMPORARY));
}

TEST_F(BasePathsTest, PathExistsForFilesAndDirectories) {
  const winapi::testing::ScopedTempDir temp_dir("base_paths_");
  const FilePath temp(temp_dir.wide_path());
  std::ofstream(temp_dir.path() / "file") << "x";
  EXPECT_TRUE(PathExists(temp));
  EXPECT_TRUE(PathExists(temp.AppendASCII("file")));
  EXPECT_FALSE(PathExists(temp.AppendASCII("missing")));
}

// The roaming application data of a pretend user; empty to make it fail.
WideString g_roaming;

// Returns true even when g_roaming is empty; the path service turns that empty answer into a
// failed lookup.
bool PretendRoamingProvider(int key, FilePath* result) {
  if (key != DIR_ROAMING_APP_DATA) return false;
  *result = FilePath(g_roaming);
  return true;
}

TEST_F(BasePathsTest, QuickLaunchAndPinnedItemsLieBelowRoamingData) {
  g_roaming = WIDE("C:\\Users\\u\\AppData\\Roaming");
  test::PrependPathProviderForTesting(&PretendRoamingProvider);
  EXPECT_EQ(WIDE("C:\\Users\\u\\AppData\\Roaming\\Microsoft\\Internet Explorer\\Quick Launch"),
            Lookup(DIR_QUICK_LAUNCH));
  // The pinned items are built on DIR_QUICK_LAUNCH, which is built on the roaming data, so the one
  // pretend key reaches both.
  EXPECT_EQ(WIDE("C:\\Users\\u\\AppData\\Roaming\\Microsoft\\Internet Explorer\\Quick Launch"
                 "\\User Pinned\\TaskBar"),
            Lookup(DIR_PINNED_TASKBAR_ITEMS));
}

TEST_F(BasePathsTest, QuickLaunchFailsWithoutRoamingData) {
  g_roaming.clear();
  test::PrependPathProviderForTesting(&PretendRoamingProvider);
  EXPECT_EQ(WIDE("(fails)"), Lookup(DIR_QUICK_LAUNCH));
  EXPECT_EQ(WIDE("(fails)"), Lookup(DIR_PINNED_TASKBAR_ITEMS));
}

// What the shell says of a folder, in the form of Lookup.
WideString ShellFolder(int csidl, HANDLE token = nullptr) {
  WCHAR buffer[MAX_PATH];
  buffer[0] = 0;
  // An empty buffer counts as a failure even when the call succeeds, because the path service
  // fails on an empty path too.
  if (FAILED(SHGetFolderPathW(nullptr, csidl, token, SHGFP_TYPE_CURRENT, buffer)) || !buffer[0])
    return WIDE("(fails)");
  return buffer;
}

TEST_F(BasePathsTest, ShellFolderKeysAskForTheirFolder) {
  // Repeats the provider's choice: on x86 both Program Files keys expect the same folder.
  const bool x86 = WindowsVersionInfo::GetInstance()->architecture() == ARCH_X86;
  const struct {
    int key;
    int csidl;
  } cases[] = {
      {DIR_DESKTOP, CSIDL_DESKTOPDIRECTORY},
      {DIR_PROGRAM_FILES_FOLDER, CSIDL_PROGRAM_FILES},
      {DIR_PROGRAM_FILES_X86_FOLDER, x86 ? CSIDL_PROGRAM_FILES : CSIDL_PROGRAM_FILESX86},
      {DIR_INTERNET_CACHE, CSIDL_INTERNET_CACHE},
      {DIR_ALL_USERS_PROGRAMS_MENU, CSIDL_COMMON_PROGRAMS},
      {DIR_PROGRAMS_MENU, CSIDL_PROGRAMS},
      {DIR_ROAMING_APP_DATA, CSIDL_APPDATA},
      {DIR_USER_PROFILE, CSIDL_PROFILE},
      {DIR_APP_DATA_LOCAL, CSIDL_LOCAL_APPDATA},
      {DIR_ALL_USERS_APP_DATA, CSIDL_COMMON_APPDATA},
      {DIR_ALL_USERS_DESKTOP, CSIDL_COMMON_DESKTOPDIRECTORY},
  };
  for (const auto& c : cases) EXPECT_EQ(ShellFolder(c.csidl), Lookup(c.key)) << c.key;

  WCHAR buffer[MAX_PATH];
  ASSERT_GT(GetWindowsDirectoryW(buffer, MAX_PATH), 0u);
  EXPECT_EQ(WideString(buffer), Lookup(DIR_WINDOWS_ROOT));
  ASSERT_GT(GetSystemDirectoryW(buffer, MAX_PATH), 0u);
  EXPECT_EQ(WideString(buffer), Lookup(DIR_WINDOWS_SYSTEM));
}

TEST_F(BasePathsTest, DefaultUserQuickLaunchUsesTheDefaultProfile) {
  const WideString roaming = ShellFolder(CSIDL_APPDATA, reinterpret_cast<HANDLE>(-1));
  // Where the shell has no roaming folder for the default user, the key must fail as well, not
  // answer with the bare Quick Launch suffix.
  if (roaming == WIDE("(fails)")) {
    EXPECT_EQ(roaming, Lookup(DIR_QUICK_LAUNCH_DEFAULT_USER));
  } else {
    EXPECT_EQ(roaming + WIDE("\\Microsoft\\Internet Explorer\\Quick Launch"),
              Lookup(DIR_QUICK_LAUNCH_DEFAULT_USER));
  }
}

TEST_F(BasePathsTest, LocalLowNeedsVista) {
  const WideString roaming = ShellFolder(CSIDL_APPDATA);
  if (GetWindowsRelease() < WINDOWS_VISTA || roaming == WIDE("(fails)")) {
    EXPECT_EQ(WIDE("(fails)"), Lookup(DIR_APP_DATA_LOCAL_LOW));
  } else {
    EXPECT_EQ(FilePath(roaming).DirName().AppendASCII("LocalLow").value(),
              Lookup(DIR_APP_DATA_LOCAL_LOW));
  }
}

TEST_F(BasePathsTest, ApplicationShortcutsNeedWindows8) {
  // Stays in place both on releases before Windows 8 and when the shell refuses the folder, the
  // two cases in which the provider fails.
  WideString expected = WIDE("(fails)");
  if (GetWindowsRelease() >= WINDOWS_8) {
    HMODULE shell32 = LoadLibraryW(WIDE("Shell32.dll"));
    ASSERT_NE(nullptr, shell32);
    auto function = reinterpret_cast<KnownFolderPathFunction>(
        reinterpret_cast<void*>(GetProcAddress(shell32, "SHGetKnownFolderPath")));
    ASSERT_NE(nullptr, function);
    PWSTR path = nullptr;
    // The id comes from the system headers here, while the provider spells out its own GUID, so a
    // wrong digit there would show as a mismatch.
    if (SUCCEEDED(function(FOLDERID_ApplicationShortcuts, 0, nullptr, &path))) expected = path;
    // The shell allocates the text and the caller has to free it; `expected` is assigned before
    // that, and a null pointer is accepted.
    CoTaskMemFree(path);
    FreeLibrary(shell32);
  }
  EXPECT_EQ(expected, Lookup(DIR_APPLICATION_SHORTCUTS));
}

}  // namespace
}  // namespace base
