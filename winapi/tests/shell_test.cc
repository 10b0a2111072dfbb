// Contract: shell folders (CSIDL and known folders) and COM task memory.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "winapi/testing/scoped_temp_dir.h"
#include "winapi/windows_api.h"

#if !defined(_WIN32)
#include <stdlib.h>
#include <sys/stat.h>
#endif

namespace {

// Checks the shell folder lookups by CSIDL and by known folder id. FolderPath wraps
// SHGetFolderPathW for the tests, and IsAbsolute judges answers that depend on the machine.
// Outside Windows, the FolderMapping fixture points an environment variable at a temporary
// directory, so that lookups answer paths below it; its tests create folders with Make and compare
// answers with Mapped. The variable belongs to the whole process, so SetUp sets it before the
// first lookup and TearDown clears it.
typedef HRESULT(WINAPI* KnownFolderPathFunction)(REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR*);

// As a token, -1 asks for the default user's folders, the template for new accounts, instead of
// the caller's. It is no real handle and is not closed.
const HANDLE kDefaultUser = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));

// A path counts as absolute when GetFullPathNameW gives it back unchanged, so a relative or empty
// path fails. The call returns 0 on failure and the needed size when the buffer is too small; the
// strict upper bound keeps such a size from being used as a string length.
bool IsAbsolute(const WideString& path) {
  WCHAR full[MAX_PATH];
  const DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
  return length > 0 && length < MAX_PATH && WideString(full, length) == path;
}

// Stores the buffer in *path even when the call fails, so that tests can check what a failure
// leaves behind.
HRESULT FolderPath(int csidl, HANDLE token, WideString* path) {
  WCHAR buffer[MAX_PATH];
  // A marker the call must overwrite: if a failing call left the buffer alone, the path would
  // begin with '?' and would not compare equal to the empty string.
  buffer[0] = WIDE('?');
  // The function takes no buffer size and relies on room for MAX_PATH characters, so the array
  // must not be smaller.
  const HRESULT result = SHGetFolderPathW(nullptr, csidl, token, SHGFP_TYPE_CURRENT, buffer);
  *path = WideString(buffer);
  return result;
}

TEST(SHGetFolderPathW, AnswersTheFoldersOfTheKeyTable) {
  const int folders[] = {
      CSIDL_DESKTOPDIRECTORY,
      CSIDL_PROGRAM_FILES,
      CSIDL_PROGRAM_FILESX86,
      CSIDL_INTERNET_CACHE,
      CSIDL_COMMON_PROGRAMS,
      CSIDL_PROGRAMS,
      CSIDL_APPDATA,
      CSIDL_PROFILE,
      CSIDL_LOCAL_APPDATA,
      CSIDL_COMMON_APPDATA,
      CSIDL_DESKTOP,
      CSIDL_PERSONAL,
      CSIDL_STARTUP,
      CSIDL_STARTMENU,
      CSIDL_MYMUSIC,
      CSIDL_MYVIDEO,
      CSIDL_MYPICTURES,
      CSIDL_TEMPLATES,
      CSIDL_FONTS,
      CSIDL_COMMON_STARTMENU,
  };
  for (int csidl : folders) {
    SCOPED_TRACE(csidl);
    WideString path;
    ASSERT_EQ(S_OK, FolderPath(csidl | CSIDL_FLAG_DONT_VERIFY, nullptr, &path));
    EXPECT_TRUE(IsAbsolute(path)) << path.size();
    // Without CSIDL_FLAG_DONT_VERIFY the answer is the same when the folder
    // exists.
    WideString verified;
    // A machine may lack some of these folders, so the verifying lookup is tried only where the
    // first answer exists.
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
      EXPECT_EQ(S_OK, FolderPath(csidl, nullptr, &verified));
      EXPECT_EQ(path, verified);
    }
  }
}

TEST(SHGetFolderPathW, AcceptsTheDefaultUserToken) {
  WideString default_user;
  ASSERT_EQ(S_OK, FolderPath(CSIDL_APPDATA | CSIDL_FLAG_DONT_VERIFY, kDefaultUser, &default_user));
  EXPECT_TRUE(IsAbsolute(default_user));
}

TEST(SHGetFolderPathW, RejectsAnUnknownFolder) {
  WideString path;
  // 0xff lies below the flag bits but names no folder. The empty path also shows that the failing
  // call replaced the '?' marker.
  EXPECT_EQ(E_INVALIDARG, FolderPath(0xff, nullptr, &path));
  EXPECT_EQ(WideString(), path);
}

TEST(SHGetKnownFolderPath, IsLookedUpInShell32) {
  HMODULE shell32 = LoadLibraryW(WIDE("Shell32.dll"));
  ASSERT_NE(nullptr, shell32);
  // FARPROC has a different signature, so the pointer goes through void* to avoid a compiler
  // warning about mismatched function types.
  auto function = reinterpret_cast<KnownFolderPathFunction>(
      reinterpret_cast<void*>(GetProcAddress(shell32, "SHGetKnownFolderPath")));
  ASSERT_NE(nullptr, function);

  // Wine knows no such folder; Windows 8 and later, and the layer, do. Either
  // way the path is set exactly when the call succeeds.
  PWSTR path = reinterpret_cast<PWSTR>(&path);
  if (SUCCEEDED(function(FOLDERID_ApplicationShortcuts, KF_FLAG_DONT_VERIFY, nullptr, &path))) {
    ASSERT_NE(nullptr, path);
    EXPECT_TRUE(IsAbsolute(path));
    // On success the string belongs to the caller and is released with the COM task allocator, not
    // with delete or free.
    CoTaskMemFree(path);
  } else {
    EXPECT_EQ(nullptr, path);
  }

  const GUID unknown = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  // Points path at itself, a value that is not null, so the null check below proves that the
  // failing call wrote to it.
  path = reinterpret_cast<PWSTR>(&path);
  EXPECT_TRUE(FAILED(function(unknown, 0, nullptr, &path)));
  EXPECT_EQ(nullptr, path);
  EXPECT_TRUE(FreeLibrary(shell32));
}

// The known folders that have a CSIDL answer the CSIDL's folder.
TEST(SHGetKnownFolderPath, AnswersAsTheMatchingCsidl) {
  const struct {
    const GUID* id;
    int csidl;
  } cases[] = {
      {&FOLDERID_LocalAppData, CSIDL_LOCAL_APPDATA}, {&FOLDERID_RoamingAppData, CSIDL_APPDATA},
      {&FOLDERID_Documents, CSIDL_PERSONAL},         {&FOLDERID_ProgramFiles, CSIDL_PROGRAM_FILES},
      {&FOLDERID_Programs, CSIDL_PROGRAMS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.csidl);
    PWSTR known = nullptr;
    ASSERT_EQ(S_OK, SHGetKnownFolderPath(*c.id, KF_FLAG_DONT_VERIFY, nullptr, &known));
    ASSERT_NE(nullptr, known);
    WideString path;
    EXPECT_EQ(S_OK, FolderPath(c.csidl | CSIDL_FLAG_DONT_VERIFY, nullptr, &path));
    // Compares the text, not the pointers, and has to come before the string is freed.
    EXPECT_EQ(path, WideString(known));
    CoTaskMemFree(known);
  }
}

#if !defined(_WIN32)
// The folder mapping onto a POSIX system exists only in the layer.
class FolderMapping : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path();
    // Each test gets its own root within one process, so a lookup that remembered an earlier root
    // would fail the comparisons.
    setenv("QAVORIN_FOLDER_ROOT", root_.c_str(), 1);
  }
  void TearDown() override { unsetenv("QAVORIN_FOLDER_ROOT"); }
  // The layer's form of a path below the root.
  WideString Mapped(const std::string& below) const {
    WideString out;
    // Converts one byte at a time, which holds for ASCII paths only. A root of /tmp/t with "/opt"
    // becomes \tmp\t\opt, without a drive letter; an empty argument gives the root itself.
    for (char c : root_.string() + below) out += static_cast<char16_t>(c == '/' ? '\\' : c);
    return out;
  }
  void Make(const std::string& below) const {
    // Joined as strings because the path operator / drops its left side when the right side is
    // absolute: root / "/opt" would be the real /opt. Existing folders are no error, so calls may
    // repeat.
    std::filesystem::create_directories(root_.string() + below);
  }

  const winapi::testing::ScopedTempDir temp_{"winapi_shell_"};
  std::filesystem::path root_;
};

TEST_F(FolderMapping, PlacesEachFolderWhereALinuxUserExpectsIt) {
  struct Case {
    int csidl;
    HANDLE token;
    const char* below;
  };
  const Case cases[] = {
      {CSIDL_PROFILE, nullptr, "/home/user"},
      {CSIDL_DESKTOPDIRECTORY, nullptr, "/home/user/Desktop"},
      {CSIDL_APPDATA, nullptr, "/home/user/.config"},
      {CSIDL_LOCAL_APPDATA, nullptr, "/home/user/.local/share"},
      {CSIDL_INTERNET_CACHE, nullptr, "/home/user/.cache"},
      {CSIDL_PROGRAMS, nullptr, "/home/user/.local/share/applications"},
      {CSIDL_COMMON_PROGRAMS, nullptr, "/usr/share/applications"},
      {CSIDL_COMMON_APPDATA, nullptr, "/var/lib"},
      {CSIDL_PROGRAM_FILES, nullptr, "/opt"},
      {CSIDL_PROGRAM_FILESX86, nullptr, "/opt"},
      {CSIDL_APPDATA, kDefaultUser, "/etc/skel/.config"},
      {CSIDL_PROFILE, kDefaultUser, "/etc/skel"},
      {CSIDL_DESKTOP, nullptr, "/home/user/Desktop"},
      {CSIDL_PERSONAL, nullptr, "/home/user/Documents"},
      {CSIDL_MYMUSIC, nullptr, "/home/user/Music"},
      {CSIDL_MYVIDEO, nullptr, "/home/user/Videos"},
      {CSIDL_MYPICTURES, nullptr, "/home/user/Pictures"},
      {CSIDL_TEMPLATES, nullptr, "/home/user/Templates"},
      {CSIDL_STARTUP, nullptr, "/home/user/.config/autostart"},
      {CSIDL_STARTMENU, nullptr, "/home/user/.local/share/applications"},
      {CSIDL_COMMON_STARTMENU, nullptr, "/usr/share/applications"},
      {CSIDL_FONTS, nullptr, "/usr/share/fonts"},
      {CSIDL_PERSONAL, kDefaultUser, "/etc/skel/Documents"},
  };
  // The rows share one root and run in order, so the failure check applies only where no earlier
  // row made the folder: CSIDL_PROGRAM_FILES creates /opt, and the CSIDL_PROGRAM_FILESX86 row
  // finds it there.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.below);
    WideString path;
    // Missing folders fail, and leave an empty buffer.
    if (!std::filesystem::exists(root_.string() + c.below)) {
      EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), FolderPath(c.csidl, c.token, &path));
      EXPECT_EQ(WideString(), path);
    }
    Make(c.below);
    // The same lookup that failed a moment ago must now succeed, so a missing folder may not be
    // remembered.
    EXPECT_EQ(S_OK, FolderPath(c.csidl, c.token, &path));
    EXPECT_EQ(Mapped(c.below), path);
  }
  WCHAR buffer[MAX_PATH];
  GetWindowsDirectoryW(buffer, MAX_PATH);
  EXPECT_EQ(Mapped("/usr"), WideString(buffer));
  GetSystemDirectoryW(buffer, MAX_PATH);
  // No row creates /usr/lib, so this answer must not depend on the folder being there.
  EXPECT_EQ(Mapped("/usr/lib"), WideString(buffer));
}

TEST_F(FolderMapping, AllUsersDesktopHasNoCounterpart) {
  WideString path;
  // With CSIDL_FLAG_DONT_VERIFY a missing directory is no reason to fail, so the error means that
  // the folder has no mapping at all.
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
            FolderPath(CSIDL_COMMON_DESKTOPDIRECTORY | CSIDL_FLAG_DONT_VERIFY, nullptr, &path));
}

TEST_F(FolderMapping, DesktopComesFromTheUserDirsFile) {
  Make("/home/user/.config");
  // The lookup below verifies, so the folder named in the file has to exist.
  Make("/home/user/Schreibtisch");
  {
    // The inner block closes the stream, so the text is on disk before the lookup reads it.
    std::ofstream dirs(root_.string() + "/home/user/.config/user-dirs.dirs");
    dirs << "# written by a test\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"
            "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
  }
  WideString path;
  EXPECT_EQ(S_OK, FolderPath(CSIDL_DESKTOPDIRECTORY, nullptr, &path));
  EXPECT_EQ(Mapped("/home/user/Schreibtisch"), path);
}

// The user-dirs file is the user's, but read as untrusted text: only
// values that are "$HOME/..." or an absolute path without shell syntax or
// ".." count; anything else keeps the default folder.
TEST_F(FolderMapping, UserDirsValuesAreCheckedBeforeUse) {
  Make("/home/user/.config");
  const struct {
    const char* line;
    const char* expected;
  } cases[] = {
      {"XDG_MUSIC_DIR=\"$HOME/Tunes\"", "/home/user/Tunes"},
      {"XDG_MUSIC_DIR=\"/srv/music\"", "/srv/music"},
      {"XDG_MUSIC_DIR=\"$HOME/../../etc\"", "/home/user/Music"},
      {"XDG_MUSIC_DIR=\"$HOMEWORK/x\"", "/home/user/Music"},
      {"XDG_MUSIC_DIR=\"$(reboot)\"", "/home/user/Music"},
      {"XDG_MUSIC_DIR=\"/a\\\"b\"", "/home/user/Music"},
      {"XDG_MUSIC_DIR=relative", "/home/user/Music"},
      {"XDG_MUSIC_DIR=\"$HOME/a\" trailing", "/home/user/Music"},
  };
  const std::string file = root_.string() + "/home/user/.config/user-dirs.dirs";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The temporary stream is closed at the end of this statement, before the lookup, and
    // truncation leaves each row alone in the file.
    std::ofstream(file, std::ios::trunc) << c.line << "\n";
    WideString path;
    ASSERT_EQ(S_OK, FolderPath(CSIDL_MYMUSIC | CSIDL_FLAG_DONT_VERIFY, nullptr, &path));
    // $HOME is the mapped home; an absolute value stands as it is.
    const std::string expected = c.expected;
    // rfind from position 0 matches only at the start. Rejected rows expect /home/user/Music and
    // so are mapped too; "/srv/music" is the one row that reaches the literal, which has no root
    // in front.
    EXPECT_EQ(expected.rfind("/home/", 0) == 0 ? Mapped(expected) : WideString(u"\\srv\\music"),
              path);
  }
  // A FIFO in its place is never waited on, nor is a file of more than 64 KiB read.
  std::filesystem::remove(file);
  // mkfifo fails on an existing name, hence the removal first. Opening a FIFO for reading normally
  // blocks until a writer comes, and none does here, so a plain open would hang the test.
  ASSERT_EQ(0, mkfifo(file.c_str(), 0600));
  WideString path;
  EXPECT_EQ(S_OK, FolderPath(CSIDL_MYMUSIC | CSIDL_FLAG_DONT_VERIFY, nullptr, &path));
  EXPECT_EQ(Mapped("/home/user/Music"), path);
  // The FIFO must go before the stream below opens the name, or that open would wait for a reader.
  std::filesystem::remove(file);
  {
    std::ofstream big(file);
    // 70000 characters exceed the 65536 of the limit. The entry after them is valid and would give
    // Tunes if it were used, so Music shows that it was not.
    big << std::string(70000, '#') << "\nXDG_MUSIC_DIR=\"$HOME/Tunes\"\n";
  }
  EXPECT_EQ(S_OK, FolderPath(CSIDL_MYMUSIC | CSIDL_FLAG_DONT_VERIFY, nullptr, &path));
  EXPECT_EQ(Mapped("/home/user/Music"), path);
}

TEST_F(FolderMapping, XdgVariablesCountWhenAbsoluteAndNotRedirected) {
  // Without the root from SetUp, answers are no longer placed below it, as the plain
  // \etc\skel\.config further down shows.
  unsetenv("QAVORIN_FOLDER_ROOT");
  const char* saved = getenv("XDG_CONFIG_HOME");
  // Copied at once, because a later setenv may invalidate the text getenv returned. The pointer
  // then only tells a variable that was set, even to nothing, from one that was not.
  const std::string saved_value = saved ? saved : "";
  setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  WideString path;
  EXPECT_EQ(S_OK, FolderPath(CSIDL_APPDATA, nullptr, &path));
  // The variable names the folder itself, so nothing such as .config is appended.
  EXPECT_EQ(Mapped(""), path);
  // A relative value is ignored: the folder falls back to ~/.config.
  setenv("XDG_CONFIG_HOME", "relative/config", 1);
  // The real home directory varies and may have no .config, so the lookup does not verify and only
  // part of the path is checked.
  FolderPath(CSIDL_APPDATA | CSIDL_FLAG_DONT_VERIFY, nullptr, &path);
  EXPECT_NE(std::u16string::npos, path.find(u"\\.config"));
  // The default user never reads the caller's variables.
  setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  FolderPath(CSIDL_APPDATA | CSIDL_FLAG_DONT_VERIFY, kDefaultUser, &path);
  EXPECT_EQ(WideString(u"\\etc\\skel\\.config"), path);
  if (saved) {
    setenv("XDG_CONFIG_HOME", saved_value.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

TEST_F(FolderMapping, ApplicationShortcutsAreTheProgramsMenu) {
  PWSTR path = nullptr;
  // Flags of 0 make the lookup verify, so it fails until Make has created the folder.
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
            SHGetKnownFolderPath(FOLDERID_ApplicationShortcuts, 0, nullptr, &path));
  EXPECT_EQ(nullptr, path);
  Make("/home/user/.local/share/applications");
  ASSERT_EQ(S_OK, SHGetKnownFolderPath(FOLDERID_ApplicationShortcuts, 0, nullptr, &path));
  EXPECT_EQ(Mapped("/home/user/.local/share/applications"), WideString(path));
  CoTaskMemFree(path);
}
#endif

}  // namespace
