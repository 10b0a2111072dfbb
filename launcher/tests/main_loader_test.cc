// The loader in process. The test program lies in a directory of its own with
// no Framework.dll beside it, and with version directories built next to it:
//   1.0.0.1  the development module (records what it sees, see framework_dev.cc)
//   1.0.0.2  the module without "QavorinInstance"
//   1.0.0.3  the module without "RelaunchKeldrinWithNewCommandLineIfNeeded"
//   beta     the development module again, under a name that is no version
#include "launcher/main_loader.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/at_exit.h"
#include "base/base_paths.h"
#include "base/command_line.h"
#include "base/files/file_path.h"
#include "base/strings/utf_string_conversions.h"
#include "base/test/check_capture.h"
#include "base/test/path_service_test_hook.h"
#include "launcher/install_util.h"
#include "text/test/wide_text.h"
#include "winapi/testing/temporary_registry.h"
#include "winapi/windows_api.h"

namespace {

using text::test::Widen;

// The process id keeps two test programs that run at the same time from sharing a key. TearDown
// deletes this path under both roots, so a test may write to either.
WideString TestKeyPath() {
  return WIDE("Software\\QavorinTest-") + Widen(std::to_string(GetCurrentProcessId()));
}

// Sets or (with null) removes an environment variable for the life of the
// object, restoring what was there before.
class ScopedVariable {
 public:
  ScopedVariable(const WideChar* name, const WideChar* value) : name_(name) {
    WideChar buffer[32768];
    const DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
    had_value_ = length > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    if (had_value_) saved_.assign(buffer, length);
    SetEnvironmentVariableW(name, value);
  }
  ~ScopedVariable() {
    SetEnvironmentVariableW(name_.c_str(), had_value_ ? saved_.c_str() : nullptr);
  }

 private:
  WideString name_;
  WideString saved_;
  // Needed beside saved_, which is empty both for an absent variable and for one with an empty
  // value.
  bool had_value_ = false;
};

bool ReadVariable(const WideChar* name, WideString* value) {
  WideChar buffer[1024];
  // An empty variable also gives length 0. Without clearing the last error, a not-found code left
  // by an earlier call would make it look absent.
  SetLastError(ERROR_SUCCESS);
  const DWORD length = GetEnvironmentVariableW(name, buffer, 1024);
  if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
  value->assign(buffer, length);
  return true;
}

// An empty `path` stands for the root itself, which is how the tests put "pv" directly under
// HKEY_CURRENT_USER. The function returns void because ASSERT_EQ needs that; a failed assertion
// leaves only this helper, and the calling test goes on.
void SetString(HKEY root, const WideString& path, const WideChar* name, const WideString& text) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                           nullptr, &key, nullptr));
  // The stored size counts the terminator: "beta" becomes five units, so 10 bytes where a unit has
  // two.
  const WideString data = text + WideChar(0);
  ASSERT_EQ(ERROR_SUCCESS,
            RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                           static_cast<DWORD>(data.size() * sizeof(WideChar))));
  RegCloseKey(key);
}

// Runs `action` (with checks off unless `checks`) and returns the ERROR lines
// it logged, each without its time field
// ("ERROR:MainLoader(147)] Could not get Keldrin DLL version.").
std::vector<std::string> LoggedBy(const std::function<void()>& action, bool checks = false) {
  const std::string text = base::test::ChecksReportedBy(action, checks ? base::test::Checks::kOn
                                                                       : base::test::Checks::kOff);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const size_t time_end = line.find(':');
    lines.push_back(time_end == std::string::npos ? line : line.substr(time_end + 1));
    start = end + 1;
  }
  return lines;
}

TEST(ReadEnvText, ReadsOneTo127Units) {
  const WideChar kName[] = WIDE("QAVORIN_LOADER_TEST_TEXT");
  const struct {
    const WideChar* value;  // null: absent
    size_t length;          // used when value is "x": that many units
    bool read;
  } kCases[] = {
      {nullptr, 0, false},    {WIDE(""), 0, false},    {WIDE("x"), 1, true},
      {WIDE("x"), 127, true}, {WIDE("x"), 128, false}, {WIDE("x"), 300, false},
  };
  for (const auto& c : kCases) {
    const WideString value = c.value && *c.value ? WideString(c.length, 'x') : WideString();
    SCOPED_TRACE(testing::Message() << (c.value ? "length " : "absent ") << value.size());
    ScopedVariable variable(kName, c.value ? value.c_str() : nullptr);
    WideString text = WIDE("untouched");
    EXPECT_EQ(c.read, ReadEnvText(kName, &text));
    EXPECT_EQ(c.read ? value : WIDE("untouched"), text);
  }
}

TEST(IsOutsideProgramFiles, IsAnAsciiCaseInsensitivePrefixTest) {
  WideChar folder_text[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT,
                              folder_text))) {
    GTEST_SKIP() << "no Program Files folder here";
  }
  const WideString folder = folder_text;
  ASSERT_FALSE(folder.empty());
  // Only ASCII letters are changed, by the 32 between the two cases ('a' is 97, 'A' is 65). Other
  // letters in a localised folder name stay as they are, since the comparison under test would not
  // treat their two cases as equal.
  WideString upper = folder, lower = folder;
  for (WideChar& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<WideChar>(c - 32) : c;
  for (WideChar& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<WideChar>(c + 32) : c;
  // The folder has to stand at the very start and be there in full: one unit less, or the same
  // text after "\Elsewhere", counts as outside. No separator is required after it, which is why
  // the " (x86)" sibling counts as inside.
  const struct {
    WideString directory;
    bool outside;
  } kCases[] = {
      {folder, false},
      {folder + WIDE("\\Qavorin"), false},
      {upper + WIDE("\\Qavorin"), false},
      {lower + WIDE("\\Qavorin"), false},
      {folder + WIDE(" (x86)\\Qavorin"), false},  // a sibling that begins with it
      {folder.substr(0, folder.size() - 1), true},
      {WIDE("\\Elsewhere") + folder, true},
      {WIDE(""), true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(base::Utf8FromWide(c.directory));
    EXPECT_EQ(c.outside, IsOutsideProgramFiles(c.directory));
  }
}

TEST(IsOutsideProgramFiles, WithoutTheFolderChecksAndAnswersOutside) {
  // Only the POSIX layer's folder mapping can be pointed where no Program
  // Files folder exists.
  winapi::testing::TemporaryRegistry empty_directory;
  if (empty_directory.directory().empty()) GTEST_SKIP() << "the folder cannot be hidden here";
  const WideString root = Widen(empty_directory.directory());
  ScopedVariable mapping(WIDE("QAVORIN_FOLDER_ROOT"), root.c_str());
  WideChar folder[MAX_PATH] = {};
  ASSERT_TRUE(
      FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, folder)));
  bool outside = false;
  EXPECT_EQ((std::vector<std::string>{"ERROR_REPORT:install_util(21)] Check failed: false. "}),
            LoggedBy([&] { outside = IsOutsideProgramFiles(WIDE("\\opt\\Qavorin")); }, true));
  EXPECT_TRUE(outside);
  EXPECT_TRUE(LoggedBy([] { IsOutsideProgramFiles(WIDE("\\opt\\Qavorin")); }).empty());
}

// Registry and module fixtures shared by the tests below.
class LoaderTest : public testing::Test {
 protected:
  // The process's command line is made once for the suite and shared by its tests, so a test that
  // changes its words has to put them back, as VersionSources does.
  static void SetUpTestSuite() { base::CommandLine::CreateForProcess(); }

  void SetUp() override {
    exe_directory_ = GetExeDirectory();
    ASSERT_FALSE(exe_directory_.empty());
    record_path_ = exe_directory_ + WIDE("\\record.txt");
    // The module's record is read back whole, so lines left by an earlier run would be taken for
    // calls of this test.
    DeleteFileW(record_path_.c_str());
    // A launch leaves the process in the module's directory, as the relaunch records show. Each
    // test therefore starts again from the executable's directory, whatever ran before it.
    SetCurrentDirectoryW(exe_directory_.c_str());
  }
  void TearDown() override {
    // Both roots are cleared because TheRootFollowsTheInstallLocation writes to both. Results are
    // ignored: for most tests there is nothing to delete.
    RegDeleteTreeW(HKEY_CURRENT_USER, TestKeyPath().c_str());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, TestKeyPath().c_str());
    // These lie directly under the root, outside the test key, so they are removed by name.
    RegDeleteValueW(HKEY_CURRENT_USER, WIDE("pv"));
    RegDeleteValueW(HKEY_CURRENT_USER, WIDE("opv"));
    DeleteFileW(record_path_.c_str());
  }

  // What the module recorded, one line per call.
  std::vector<std::string> Recorded() {
    std::vector<std::string> lines;
    HANDLE file = CreateFileW(record_path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return lines;
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0)
      text.append(buffer, got);
    CloseHandle(file);
    size_t start = 0;
    while (start < text.size()) {
      const size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return lines;
  }

  std::string InExe(const std::string& relative) {
    return base::Utf8FromWide(exe_directory_) + (relative.empty() ? "" : "\\" + relative);
  }

  // Each test's path answers, and providers it adds, end with it.
  base::AtExitManager exit_manager_;
  winapi::testing::TemporaryRegistry registry_;
  WideString exe_directory_;
  WideString record_path_;
  // The module records into record_path_ and returns 0 unless a test says.
  ScopedVariable record_{WIDE("QAVORIN_DEV_RECORD"), nullptr};
  // The tests set these variables with plain SetEnvironmentVariableW calls. That needs no cleanup
  // of its own, since the destructors restore the value from before the test in any case.
  ScopedVariable result_{WIDE("QAVORIN_DEV_RESULT"), nullptr};
  // Removed by default, so that a test which sets only the registry is not answered by the
  // environment, which is looked at first.
  ScopedVariable version_{WIDE("Framework_VERSION"), nullptr};
};

// A loader that notes the hooks it sees; it can change the entry's result.
class RecordingLoader : public MainDllLoader {
 public:
  // With the default of 0 the entry's result passes through unchanged.
  explicit RecordingLoader(int added_to_result = 0) : added_(added_to_result) {}

  // One line per hook call, in call order, so a comparison with the whole vector also shows that
  // no other hook ran.
  std::vector<std::string> hooks;

 protected:
  void OnBeforeEntry(const WideString& module_path) override {
    hooks.push_back("before " + base::Utf8FromWide(module_path));
  }
  // What this returns becomes the result of LaunchApplication: an entry result of 7 with 100 added
  // gives 107.
  int OnEntryReturned(int result, const WideString& module_path) override {
    hooks.push_back("returned " + std::to_string(result) + " " + base::Utf8FromWide(module_path));
    return result + added_;
  }
  // An empty path puts the version values directly under the registry root, where the tests write
  // "pv".
  WideString GetVersionKeyPath() override { return WideString(); }

 private:
  const int added_;
};

TEST_F(LoaderTest, EntryGetsTheInstanceTheVersionAndTheModuleDirectory) {
  SetEnvironmentVariableW(WIDE("QAVORIN_DEV_RECORD"), record_path_.c_str());
  SetEnvironmentVariableW(WIDE("QAVORIN_DEV_RESULT"), WIDE("7"));
  SetEnvironmentVariableW(WIDE("Framework_VERSION"), WIDE("1.0.0.1"));
  const std::string module = InExe("1.0.0.1\\Framework.dll");

  RecordingLoader loader;
  int result = 0;
  EXPECT_TRUE(
      LoggedBy([&] { result = loader.LaunchApplication(GetModuleHandleW(nullptr)); }).empty());
  EXPECT_EQ(7, result);
  EXPECT_EQ((std::vector<std::string>{"before " + module, "returned 7 " + module}), loader.hooks);
  EXPECT_EQ((std::vector<std::string>{"entry instance=launcher version=1.0.0.1 cwd=" +
                                      InExe("1.0.0.1")}),
            Recorded());
  loader.CallRelaunchExport();
  EXPECT_EQ("relaunch cwd=" + InExe("1.0.0.1"), Recorded().back());

  // The hook decides the result.
  RecordingLoader adding(100);
  EXPECT_EQ(107, adding.LaunchApplication(GetModuleHandleW(nullptr)));
}

TEST_F(LoaderTest, WithoutTheEntryExportTheResultIsOneAndOnlyTheFirstHookRuns) {
  SetEnvironmentVariableW(WIDE("QAVORIN_DEV_RECORD"), record_path_.c_str());
  SetEnvironmentVariableW(WIDE("Framework_VERSION"), WIDE("1.0.0.2"));
  RecordingLoader loader;
  // The first hook runs before the missing export ends the launch. The module itself did load and
  // stays with the loader, which is why the relaunch export can still be called below.
  EXPECT_EQ(1, loader.LaunchApplication(GetModuleHandleW(nullptr)));
  EXPECT_EQ((std::vector<std::string>{"before " + InExe("1.0.0.2\\Framework.dll")}), loader.hooks);
  WideString version;
  EXPECT_TRUE(ReadVariable(WIDE("Framework_VERSION"), &version));
  EXPECT_EQ(WIDE("1.0.0.2"), version);
  // The relaunch export is still called.
  EXPECT_TRUE(LoggedBy([&] { loader.CallRelaunchExport(); }).empty());
  EXPECT_EQ((std::vector<std::string>{"relaunch cwd=" + InExe("1.0.0.2")}), Recorded());
}

TEST_F(LoaderTest, WithoutAModuleTheResultIsTwoAndNothingRuns) {
  SetEnvironmentVariableW(WIDE("Framework_VERSION"), WIDE("1.0.0.9"));
  RecordingLoader loader;
  int result = 0;
  EXPECT_EQ((std::vector<std::string>{"ERROR:MainLoader(157)] Failed to load Keldrin DLL from " +
                                      InExe("1.0.0.9\\Framework.dll")}),
            LoggedBy([&] { result = loader.LaunchApplication(GetModuleHandleW(nullptr)); }));
  EXPECT_EQ(2, result);
  EXPECT_TRUE(loader.hooks.empty());
  WideString version;
  EXPECT_TRUE(ReadVariable(WIDE("Framework_VERSION"), &version));
  EXPECT_EQ(WIDE("1.0.0.9"), version);  // not rewritten
  const std::vector<std::string> relaunch_missing{
      "ERROR:MainLoader(205)] Could not find exported function "
      "RelaunchKeldrinWithNewCommandLineIfNeeded"};
  // After a failed launch the loader has no module, and the call ends with the same message as for
  // a module that lacks the export. It does not crash or load anything.
  EXPECT_EQ(relaunch_missing, LoggedBy([&] { loader.CallRelaunchExport(); }));

  // A module without the relaunch export says the same.
  SetEnvironmentVariableW(WIDE("Framework_VERSION"), WIDE("1.0.0.3"));
  RecordingLoader without_relaunch;
  // This module has its entry, and with QAVORIN_DEV_RESULT removed that returns 0, so only the
  // relaunch call has something to log.
  EXPECT_EQ(0, without_relaunch.LaunchApplication(GetModuleHandleW(nullptr)));
  EXPECT_EQ(relaunch_missing, LoggedBy([&] { without_relaunch.CallRelaunchExport(); }));
}

TEST_F(LoaderTest, VersionSources) {
  base::CommandLine* command_line = base::CommandLine::Current();
  ASSERT_NE(nullptr, command_line);
  const std::vector<WideString> saved_words = command_line->words();
  const WideString& exe = exe_directory_;
  const struct {
    const char* name;
    const WideChar* switch_value;  // null: no switch
    const WideChar* environment;   // null: unset
    const WideChar* registry;      // "pv" under HKEY_CURRENT_USER; null: none
    const char* loaded;            // the version text, or null for no module
    std::vector<std::string> logged;
  } kCases[] = {
      {"good switch wins", WIDE("1.0.0.1"), WIDE("abc"), WIDE("beta"), "1.0.0.1", {}},
      {"bad switch ends the lookup",
       WIDE("1.02"),
       WIDE("abc"),
       WIDE("beta"),
       nullptr,
       {"ERROR:MainLoader(128)] Invalid command line version: 1.02"}},
      {"empty switch",
       WIDE(""),
       WIDE("1.0.0.1"),
       nullptr,
       nullptr,
       {"ERROR:MainLoader(128)] Invalid command line version: "}},
      {"environment", nullptr, WIDE("1.0.0.1"), WIDE("beta"), "1.0.0.1", {}},
      {"bad environment, then the registry",
       nullptr,
       WIDE("abc"),
       WIDE("beta"),
       "beta",
       {"ERROR:MainLoader(138)] Invalid environment version: abc"}},
      {"nothing anywhere",
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       {"ERROR:MainLoader(147)] Could not get Keldrin DLL version."}},
      {"empty registry text",
       nullptr,
       nullptr,
       WIDE(""),
       nullptr,
       {"ERROR:MainLoader(147)] Could not get Keldrin DLL version."}},
      {"registry name of a missing directory",
       nullptr,
       nullptr,
       WIDE("2.0"),
       nullptr,
       {"ERROR:MainLoader(157)] Failed to load Keldrin DLL from " + InExe("2.0\\Framework.dll")}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    command_line->ResetFromWords(saved_words);
    if (c.switch_value) command_line->AddSwitch("keldrin-version", c.switch_value);
    SetEnvironmentVariableW(WIDE("Framework_VERSION"), c.environment);
    if (c.registry) {
      SetString(HKEY_CURRENT_USER, WIDE(""), WIDE("pv"), c.registry);
    } else {
      RegDeleteValueW(HKEY_CURRENT_USER, WIDE("pv"));
    }
    RecordingLoader loader;
    WideString version = WIDE("untouched");
    WideString module_path;
    HMODULE module = nullptr;
    EXPECT_EQ(c.logged, LoggedBy([&] { module = loader.LoadFramework(&version, &module_path); }));
    EXPECT_EQ(c.loaded != nullptr, module != nullptr);
    if (c.loaded) {
      EXPECT_EQ(Widen(c.loaded), version);
      EXPECT_EQ(exe + WIDE("\\") + Widen(c.loaded) + WIDE("\\Framework.dll"), module_path);
    } else if (c.logged.back().find("(157)") == std::string::npos) {
      // Ended before the versioned load: outputs as the first attempt left them.
      EXPECT_EQ(WIDE("untouched"), version);
      EXPECT_EQ(exe + WIDE("\\Framework.dll"), module_path);
    }
  }
  command_line->ResetFromWords(saved_words);
}

TEST(IsVersionPathInside, RefusesOnlyWhatCanLeaveTheDirectory) {
  const struct {
    const WideChar* text;
    bool inside;
  } kCases[] = {
      {WIDE("2.0"), true},
      {WIDE("beta"), true},
      {WIDE("sub\\2.0"), true},
      {WIDE("sub/2.0"), true},
      {WIDE("a\\b\\c\\d"), true},
      {WIDE(".hidden"), true},
      {WIDE("2.0."), true},  // the platform drops trailing dots: still "2.0"
      {WIDE("a..b"), true},
      {WIDE(" x "), true},
      {WIDE(""), false},
      {WIDE("."), false},
      {WIDE(".."), false},
      {WIDE("..."), false},
      {WIDE(". ."), false},
      {WIDE(" "), false},
      {WIDE(".. "), false},
      {WIDE("sub\\.."), false},
      {WIDE("sub\\..\\..\\x"), false},
      {WIDE("sub/../../x"), false},
      {WIDE("sub\\.\\2.0"), false},
      {WIDE("sub\\ . \\2.0"), false},
      {WIDE("\\2.0"), false},  // the root of the current drive
      {WIDE("/2.0"), false},
      {WIDE("\\\\server\\share"), false},
      {WIDE("sub\\\\2.0"), false},  // an empty component
      {WIDE("sub\\"), false},
      {WIDE("sub/"), false},
      {WIDE("C:\\x"), false},
      {WIDE("C:x"), false},  // relative to drive C's current directory
      {WIDE("2.0:stream"), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(base::Utf8FromWide(c.text));
    EXPECT_EQ(c.inside, IsVersionPathInside(c.text));
  }
  // A NUL would cut the path short where ".." may precede it.
  EXPECT_FALSE(IsVersionPathInside(WideString(WIDE("..")) + WideChar(0) + WIDE("x")));
}

TEST_F(LoaderTest, RegistryTextMayNameANestedDirectoryButNeverLeave) {
  // Each refused text would reach a directory outside the executable's
  // directory, some of them the module in 1.0.0.1.
  const WideString up_and_back =
      WIDE("..\\") + exe_directory_.substr(exe_directory_.find_last_of(WIDE("\\/")) + 1) +
      WIDE("\\1.0.0.1");
  const WideString kRefused[] = {
      WIDE(".."), up_and_back, WIDE("C:1.0.0.1"), exe_directory_ + WIDE("\\1.0.0.1"), WIDE(". ."),
  };
  for (const WideString& text : kRefused) {
    SCOPED_TRACE(base::Utf8FromWide(text));
    // The fixture has removed Framework_VERSION, so the lookup goes on to the registry. Each round
    // overwrites the text of the one before.
    SetString(HKEY_CURRENT_USER, WIDE(""), WIDE("pv"), text);
    RecordingLoader loader;
    WideString version, module_path;
    // Starts as a non-null dummy, so the null tested below must come from the loader.
    HMODULE module = reinterpret_cast<HMODULE>(1);
    EXPECT_EQ((std::vector<std::string>{"ERROR:MainLoader(150)] Invalid registry version: " +
                                        base::Utf8FromWide(text)}),
              LoggedBy([&] { module = loader.LoadFramework(&version, &module_path); }));
    EXPECT_EQ(nullptr, module);
    // Refused text is not handed out as a version, even though it was read.
    EXPECT_TRUE(version.empty());
  }

  SetString(HKEY_CURRENT_USER, WIDE(""), WIDE("pv"), WIDE("sub\\1.0.0.1"));
  RecordingLoader loader;
  WideString version, module_path;
  HMODULE module = nullptr;
  EXPECT_TRUE(LoggedBy([&] { module = loader.LoadFramework(&version, &module_path); }).empty());
  EXPECT_NE(nullptr, module);
  // The version keeps its separator as written in the registry, and the module path is built from
  // it unchanged.
  EXPECT_EQ(WIDE("sub\\1.0.0.1"), version);
  EXPECT_EQ(exe_directory_ + WIDE("\\sub\\1.0.0.1\\Framework.dll"), module_path);
}

// Answers the executable's file name with nothing, as when the name could
// not be read whole.
bool UnknownExecutableProvider(int key, base::FilePath*) { return key == base::FILE_EXECUTABLE; }

TEST(LoaderWithoutDirectory, NothingIsLoadedFromElsewhere) {
  // Its own exit manager, so that the path service starts afresh here with
  // the provider in front and forgets it afterwards.
  base::AtExitManager exit_manager;
  base::CommandLine::CreateForProcess();
  WideChar exe[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  ASSERT_TRUE(length > 0 && length < MAX_PATH);
  const base::FilePath module_directory =
      base::FilePath(WideStringView(exe, length)).DirName().AppendASCII("1.0.0.1");
  base::test::PrependPathProviderForTesting(&UnknownExecutableProvider);
  // The current directory holds a module and the version names it; neither
  // may be taken.
  SetCurrentDirectoryW(module_directory.value().c_str());
  ScopedVariable version(WIDE("Framework_VERSION"), WIDE("1.0.0.1"));
  ScopedVariable record(WIDE("QAVORIN_DEV_RECORD"), nullptr);
  RecordingLoader loader;
  int result = 0;
  EXPECT_EQ((std::vector<std::string>{
                "ERROR:MainLoader(108)] Could not get the executable's directory."}),
            LoggedBy([&] { result = loader.LaunchApplication(GetModuleHandleW(nullptr)); }));
  EXPECT_EQ(2, result);
  EXPECT_TRUE(loader.hooks.empty());
}

// "opv" counts only when the directory holds Qavorin.exe and the value is a string. In other cases
// "pv" is used, and with neither usable the query returns false.
TEST_F(LoaderTest, RegistryValuesAndTheProbeFile) {
  const WideString key = TestKeyPath();
  const DWORD number = 3;
  // A directory with "Qavorin.exe" in it (the test program's copy of the
  // launcher) and one without.
  const WideString with_probe = exe_directory_ + WIDE("\\probe");
  const WideString without_probe = exe_directory_;
  const struct {
    const char* name;
    // A reference to one of the two strings above, which therefore have to outlive the table.
    const WideString& directory;
    const WideChar* opv;  // null: none
    const WideChar* pv;
    bool dword_opv;
    const WideChar* expected;  // null: nothing read
  } kCases[] = {
      {"opv wins when the probe exists", with_probe, WIDE("3.0"), WIDE("2.0"), false, WIDE("3.0")},
      {"pv without opv", with_probe, nullptr, WIDE("2.0"), false, WIDE("2.0")},
      {"opv alone", with_probe, WIDE("3.0"), nullptr, false, WIDE("3.0")},
      {"opv that is no string", with_probe, nullptr, WIDE("2.0"), true, WIDE("2.0")},
      {"opv is not read without the probe", without_probe, WIDE("3.0"), WIDE("2.0"), false,
       WIDE("2.0")},
      {"only opv and no probe", without_probe, WIDE("3.0"), nullptr, false, nullptr},
      {"no values", with_probe, nullptr, nullptr, false, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Starts each case from no key at all, so a value that the case leaves out is truly missing
    // and not left from the one before.
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    if (c.opv) SetString(HKEY_CURRENT_USER, key, WIDE("opv"), c.opv);
    if (c.pv) SetString(HKEY_CURRENT_USER, key, WIDE("pv"), c.pv);
    // Writes "opv" as a number. The case then shows that a value of the wrong type is passed over
    // in favour of "pv" and does not end the query.
    if (c.dword_opv) {
      HKEY handle = nullptr;
      ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0,
                                               KEY_ALL_ACCESS, nullptr, &handle, nullptr));
      RegSetValueExW(handle, WIDE("opv"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
      RegCloseKey(handle);
    }
    WideString text;
    EXPECT_EQ(c.expected != nullptr, QueryVersionValues(c.directory, key, &text));
    if (c.expected) {
      EXPECT_EQ(WideString(c.expected), text);
    }
  }
  // A missing key reads nothing.
  RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  WideString text;
  EXPECT_FALSE(QueryVersionValues(with_probe, key, &text));
}

TEST_F(LoaderTest, TheRootFollowsTheInstallLocation) {
  WideChar folder[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, folder))) {
    GTEST_SKIP() << "no Program Files folder here";
  }
  const WideString key = TestKeyPath();
  // The two roots hold different texts, so the answer itself tells which root was read.
  SetString(HKEY_LOCAL_MACHINE, key, WIDE("pv"), WIDE("machine"));
  SetString(HKEY_CURRENT_USER, key, WIDE("pv"), WIDE("user"));
  WideString text;
  // Only the text of the directory decides the root: under Program Files it is HKEY_LOCAL_MACHINE,
  // elsewhere HKEY_CURRENT_USER. No such folder has to exist.
  EXPECT_TRUE(QueryVersionValues(WideString(folder) + WIDE("\\Qavorin"), key, &text));
  EXPECT_EQ(WIDE("machine"), text);
  EXPECT_TRUE(QueryVersionValues(exe_directory_, key, &text));
  EXPECT_EQ(WIDE("user"), text);
}

// RecordingLoader supplies a key path of its own, so this test uses the real loader to cover the
// path that the launcher reads.
TEST_F(LoaderTest, TheLaunchersLoaderReadsDirectlyUnderTheRoot) {
  SetString(HKEY_CURRENT_USER, WIDE(""), WIDE("pv"), WIDE("beta"));
  KeldrinDllLoader loader;
  EXPECT_EQ(WIDE("beta"), loader.ReadVersionFromRegistry());
  RegDeleteValueW(HKEY_CURRENT_USER, WIDE("pv"));
  // A missing value gives empty text, which LoadFramework treats like having no version at all.
  EXPECT_EQ(WIDE(""), loader.ReadVersionFromRegistry());
}

}  // namespace
