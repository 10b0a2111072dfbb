// Contract: the current directory, full path names, the temporary, Windows and
// system directories, file attributes.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "winapi/testing/scoped_temp_dir.h"
#include "winapi/windows_api.h"

#if !defined(_WIN32)
#include <stdlib.h>
#endif

namespace {

// A path of the layer in the form std::filesystem takes on both systems.
std::filesystem::path FsPath(WideString path) {
  for (WideChar& c : path) {
    if (c == WIDE('\\')) c = WIDE('/');
  }
  return std::filesystem::path(path);
}

WideString TempPath() {
  WCHAR buffer[MAX_PATH];
  const DWORD length = GetTempPathW(MAX_PATH, buffer);
  EXPECT_GT(length, 0u);
  return WideString(buffer, length);
}

WideString CurrentDirectory() {
  WCHAR buffer[1024];
  const DWORD length = GetCurrentDirectoryW(1024, buffer);
  EXPECT_GT(length, 0u);
  EXPECT_LT(length, 1024u);
  return WideString(buffer, length);
}

// Restores the current directory at the end of a test that changes it.
class CurrentDirectoryRestorer {
 public:
  CurrentDirectoryRestorer() : saved_(CurrentDirectory()) {}
  ~CurrentDirectoryRestorer() { SetCurrentDirectoryW(saved_.c_str()); }

 private:
  WideString saved_;
};

bool EndsWithSeparator(const WideString& path) {
  return !path.empty() && (path.back() == WIDE('\\') || path.back() == WIDE('/'));
}

// The calls that copy a path into a caller's buffer: the length without the
// NUL when it fits, else the size needed with the NUL and the last error
// untouched. A buffer too small is left alone, except by GetTempPathW, which
// clears it (and clears what the path leaves of a buffer that is large
// enough).
TEST(DirectoryQueries, ReturnLengthOrNeededSize) {
  struct Query {
    const char* name;
    DWORD (*call)(WCHAR* buffer, DWORD size);
    bool clears;
  };
  const Query queries[] = {
      {"GetCurrentDirectoryW", [](WCHAR* b, DWORD s) { return GetCurrentDirectoryW(s, b); }, false},
      {"GetTempPathW", [](WCHAR* b, DWORD s) { return GetTempPathW(s, b); }, true},
      {"GetWindowsDirectoryW",
       [](WCHAR* b, DWORD s) { return static_cast<DWORD>(GetWindowsDirectoryW(b, s)); }, false},
      {"GetSystemDirectoryW",
       [](WCHAR* b, DWORD s) { return static_cast<DWORD>(GetSystemDirectoryW(b, s)); }, false},
      {"GetFullPathNameW",
       [](WCHAR* b, DWORD s) { return GetFullPathNameW(WIDE("x\\y"), s, b, nullptr); }, false},
  };
  for (const Query& query : queries) {
    SCOPED_TRACE(query.name);
    WCHAR buffer[MAX_PATH];
    const DWORD length = query.call(buffer, MAX_PATH);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, static_cast<DWORD>(MAX_PATH));
    const WideString text(buffer);
    EXPECT_EQ(length, text.size());
    for (DWORD size : {DWORD{0}, length}) {
      std::fill(buffer, buffer + MAX_PATH, WCHAR('#'));
      SetLastError(12345);
      EXPECT_EQ(length + 1, query.call(size ? buffer : nullptr, size)) << size;
      EXPECT_EQ(12345u, GetLastError()) << size;
      EXPECT_EQ(query.clears && size ? WCHAR(0) : WCHAR('#'), buffer[0]) << size;
      EXPECT_EQ(query.clears && size ? WCHAR(0) : WCHAR('#'), buffer[length - 1]) << size;
      EXPECT_EQ(WCHAR('#'), buffer[length]) << size;
    }
    std::fill(buffer, buffer + MAX_PATH, WCHAR('#'));
    EXPECT_EQ(length, query.call(buffer, length + 2));
    EXPECT_EQ(text, WideString(buffer));
    EXPECT_EQ(query.clears ? WCHAR(0) : WCHAR('#'), buffer[length + 1]);
    EXPECT_EQ(WCHAR('#'), buffer[length + 2]);
  }
}

TEST(GetCurrentDirectoryW, FollowsSetCurrentDirectoryW) {
  const winapi::testing::ScopedTempDir temp("winapi_directories_");
  CurrentDirectoryRestorer restore;
  std::filesystem::create_directory(temp.path() / "sub");
  ASSERT_TRUE(SetCurrentDirectoryW(temp.wide_path().c_str()));
  const WideString here = CurrentDirectory();
  EXPECT_FALSE(EndsWithSeparator(here));
  ASSERT_TRUE(SetCurrentDirectoryW(WIDE("sub")));
  EXPECT_EQ(here + WIDE("\\sub"), CurrentDirectory());
  ASSERT_TRUE(SetCurrentDirectoryW(WIDE("..")));
  EXPECT_EQ(here, CurrentDirectory());
  // Found in any case (which case is reported then differs: Windows keeps
  // the one given, Linux reports the folder's own).
  ASSERT_TRUE(SetCurrentDirectoryW(WIDE("SUB")));
  ASSERT_TRUE(SetCurrentDirectoryW(WIDE("..")));
  EXPECT_EQ(here, CurrentDirectory());
  // A root keeps its separator.
  ASSERT_TRUE(SetCurrentDirectoryW(WIDE("\\")));
  EXPECT_TRUE(EndsWithSeparator(CurrentDirectory()));
}

TEST(SetCurrentDirectoryW, ReportsWhatIsMissing) {
  CurrentDirectoryRestorer restore;
  const winapi::testing::ScopedTempDir temp("winapi_directories_");
  std::ofstream(temp.path() / "file") << "x";
  const WideString before = CurrentDirectory();
  struct Case {
    WideString path;
    DWORD error;
  };
  const Case cases[] = {
      {temp.Child(WIDE("missing")), ERROR_FILE_NOT_FOUND},
      {temp.Child(WIDE("missing\\")), ERROR_FILE_NOT_FOUND},
      {temp.Child(WIDE("missing\\deeper")), ERROR_PATH_NOT_FOUND},
      {temp.Child(WIDE("missing\\deeper\\")), ERROR_PATH_NOT_FOUND},
      {temp.Child(WIDE("file")), ERROR_DIRECTORY},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(SetCurrentDirectoryW(c.path.c_str()));
    EXPECT_EQ(c.error, GetLastError());
  }
  EXPECT_EQ(before, CurrentDirectory());
}

TEST(GetFullPathNameW, FoldsThePathAsWindowsDoes) {
  // The folder outlives the restorer: Windows does not remove a folder that
  // is some process's current directory.
  const winapi::testing::ScopedTempDir temp("winapi_directories_");
  CurrentDirectoryRestorer restore;
  ASSERT_TRUE(SetCurrentDirectoryW(temp.wide_path().c_str()));
  const WideString here = CurrentDirectory();
  const WideString parent = here.substr(0, here.find_last_of(WIDE('\\')));
  // What a rooted path ("\x") is put on: the current drive on Windows, the
  // layer's single root on Linux.
  const WideString root = here.substr(0, here.find(WIDE('\\')));
  enum Base { kNone, kHere, kParent, kRoot };
  struct Case {
    const WideChar* name;
    Base base;
    const WideChar* rest;  // appended to the base
  };
  const Case cases[] = {
      {WIDE("a"), kHere, WIDE("\\a")},
      {WIDE("a\\b\\..\\c"), kHere, WIDE("\\a\\c")},
      {WIDE("a/./b/"), kHere, WIDE("\\a\\b\\")},
      {WIDE("a\\\\b"), kHere, WIDE("\\a\\b")},
      {WIDE("."), kHere, WIDE("")},
      {WIDE("a\\."), kHere, WIDE("\\a")},
      {WIDE("a\\.."), kHere, WIDE("")},
      {WIDE(".."), kParent, WIDE("")},
      {WIDE("..\\x"), kParent, WIDE("\\x")},
      // Dots and blanks that end the path go; a folder loses one dot.
      {WIDE("a."), kHere, WIDE("\\a")},
      {WIDE("a.."), kHere, WIDE("\\a")},
      {WIDE("a. . "), kHere, WIDE("\\a")},
      {WIDE("a.\\b"), kHere, WIDE("\\a\\b")},
      {WIDE("a..\\b"), kHere, WIDE("\\a.\\b")},
      {WIDE("a \\b"), kHere, WIDE("\\a \\b")},
      {WIDE("a\\b\\ "), kHere, WIDE("\\a\\b\\")},
      {WIDE("\\x\\.\\y"), kRoot, WIDE("\\x\\y")},
      {WIDE("\\x\\..\\..\\y"), kRoot, WIDE("\\y")},
      {WIDE("C:\\a\\b\\..\\c"), kNone, WIDE("C:\\a\\c")},
      {WIDE("c:/a/./b"), kNone, WIDE("c:\\a\\b")},
      {WIDE("q:x\\..\\y"), kNone, WIDE("q:\\y")},
      {WIDE("C:\\a\\..\\..\\.."), kNone, WIDE("C:\\")},
      {WIDE("C:\\a\\"), kNone, WIDE("C:\\a\\")},
      {WIDE("C:\\a.\\b. "), kNone, WIDE("C:\\a\\b")},
      {WIDE("C:\\a\\\\\\b"), kNone, WIDE("C:\\a\\b")},
      {WIDE("\\\\server\\share\\x\\..\\..\\y"), kNone, WIDE("\\\\server\\share\\y")},
      {WIDE("\\\\?\\C:\\a\\..\\b"), kNone, WIDE("\\\\?\\C:\\b")},
      // Device names, whatever the folder, extension or blanks after them.
      {WIDE("nul"), kNone, WIDE("\\\\.\\nul")},
      {WIDE("COM1.txt"), kNone, WIDE("\\\\.\\COM1")},
      {WIDE("C:\\dir\\Aux .log"), kNone, WIDE("\\\\.\\Aux")},
      {WIDE("sub\\lpt9"), kNone, WIDE("\\\\.\\lpt9")},
      {WIDE("con:"), kNone, WIDE("\\\\.\\con")},
      {WIDE("com0"), kHere, WIDE("\\com0")},
      {WIDE("com10"), kHere, WIDE("\\com10")},
      {WIDE("nul\\x"), kHere, WIDE("\\nul\\x")},
      {WIDE("nulx"), kHere, WIDE("\\nulx")},
      {WIDE("\\\\server\\share\\nul"), kNone, WIDE("\\\\server\\share\\nul")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FsPath(c.name).string());
    const WideString base = c.base == kHere     ? here
                            : c.base == kParent ? parent
                            : c.base == kRoot   ? root
                                                : WideString();
    WCHAR buffer[MAX_PATH];
    const DWORD length = GetFullPathNameW(c.name, MAX_PATH, buffer, nullptr);
    EXPECT_EQ(base + c.rest, WideString(buffer, length < MAX_PATH ? length : 0));
  }
}

#if !defined(_WIN32)
// Linux only: Windows refuses names beyond 32767 units, the layer takes any
// length, so a huge name must fold in one pass rather than hang the caller.
TEST(GetFullPathNameWLinux, AHugeNameFoldsInOnePass) {
  std::u16string name;
  for (int i = 0; i < 1000000; ++i) name += u".\\a\\..\\";
  name += u"x.";
  const DWORD needed = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  ASSERT_GT(needed, 3u);
  std::u16string full(needed, u'\0');
  ASSERT_EQ(needed - 1, GetFullPathNameW(name.c_str(), needed, &full[0], nullptr));
  full.resize(needed - 1);
  EXPECT_EQ(CurrentDirectory() + u"\\x", full);
}
#endif

TEST(GetFullPathNameW, PointsAtTheLastComponentOnlyWhenThePathFits) {
  struct Case {
    const WideChar* name;
    DWORD size;
    DWORD result;
    int file_part;  // its offset in the buffer, -1 for null
  };
  const Case cases[] = {
      {WIDE("C:\\a\\name"), MAX_PATH, 9, 5},
      {WIDE("C:\\a\\name."), MAX_PATH, 9, 5},
      {WIDE("C:\\a\\"), MAX_PATH, 5, -1},
      {WIDE("C:\\"), MAX_PATH, 3, -1},
      {WIDE("C:\\a\\name"), 9, 10, -1},
      {WIDE("C:\\a\\name"), 0, 10, -1},
      {WIDE("C:\\a\\nul.txt"), MAX_PATH, 7, -1},
      // A server alone is all root.
      {WIDE("\\\\server"), MAX_PATH, 8, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << FsPath(c.name).string() << " in " << c.size);
    WCHAR buffer[MAX_PATH];
    std::fill(buffer, buffer + MAX_PATH, WCHAR('#'));
    LPWSTR file_part = buffer;
    EXPECT_EQ(c.result, GetFullPathNameW(c.name, c.size, buffer, &file_part));
    EXPECT_EQ(c.file_part < 0 ? nullptr : buffer + c.file_part, file_part);
    // A buffer that is too small is left alone.
    if (c.result >= c.size) {
      EXPECT_EQ(WCHAR('#'), buffer[0]);
    }
  }
  // A rooted path of one component: its root is the current drive's (its
  // length differs between systems), its last component the name.
  for (const WideChar* name : {WIDE("\\x"), WIDE("/etc")}) {
    SCOPED_TRACE(FsPath(name).string());
    WCHAR buffer[MAX_PATH];
    LPWSTR file_part = nullptr;
    const DWORD length = GetFullPathNameW(name, MAX_PATH, buffer, &file_part);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, DWORD(MAX_PATH));
    const size_t component = WideString(name).size() - 1;
    EXPECT_EQ(buffer + length - component, file_part);
  }
}

// An empty name gives 0 and sets no last error.
TEST(GetFullPathNameW, FailsOnAnEmptyName) {
  WCHAR buffer[MAX_PATH];
  SetLastError(0);
  EXPECT_EQ(0u, GetFullPathNameW(WIDE(""), MAX_PATH, buffer, nullptr));
  EXPECT_EQ(0u, GetLastError());
}

TEST(GetTempPathW, EndsWithASeparatorAndExists) {
  const WideString temp = TempPath();
  ASSERT_TRUE(EndsWithSeparator(temp));
  EXPECT_TRUE(GetFileAttributesW(temp.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
}

#if !defined(_WIN32)
// Windows takes the temporary directory from TMP and TEMP; the layer follows
// the POSIX variable.
TEST(GetTempPathW, FollowsTmpdir) {
  const char* saved = getenv("TMPDIR");
  const std::string saved_value = saved ? saved : "";
  setenv("TMPDIR", "/some/where", 1);
  EXPECT_EQ(WideString(u"\\some\\where\\"), TempPath());
  setenv("TMPDIR", "/some/where/", 1);
  EXPECT_EQ(WideString(u"\\some\\where\\"), TempPath());
  unsetenv("TMPDIR");
  EXPECT_EQ(WideString(u"\\tmp\\"), TempPath());
  if (saved) setenv("TMPDIR", saved_value.c_str(), 1);
}
#endif

TEST(GetFileAttributesW, TellsDirectoriesFromFilesAndWhatIsMissing) {
  const winapi::testing::ScopedTempDir temp("winapi_directories_");
  std::ofstream(temp.path() / "file") << "x";
  std::filesystem::create_directory(temp.path() / "dir");
  const DWORD file = GetFileAttributesW(temp.Child(WIDE("file")).c_str());
  ASSERT_NE(INVALID_FILE_ATTRIBUTES, file);
  EXPECT_FALSE(file & FILE_ATTRIBUTE_DIRECTORY);
  const DWORD dir = GetFileAttributesW(temp.Child(WIDE("dir")).c_str());
  ASSERT_NE(INVALID_FILE_ATTRIBUTES, dir);
  EXPECT_TRUE(dir & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(GetFileAttributesW((temp.wide_path() + WIDE("/dir")).c_str()) &
              FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(PathFileExistsW(temp.Child(WIDE("file")).c_str()));
  EXPECT_TRUE(PathFileExistsW(temp.Child(WIDE("dir")).c_str()));

  struct Case {
    WideString path;
    DWORD error;
  };
  const Case missing[] = {
      {temp.Child(WIDE("missing")), ERROR_FILE_NOT_FOUND},
      {temp.Child(WIDE("missing\\")), ERROR_FILE_NOT_FOUND},
      {temp.Child(WIDE("missing\\deeper")), ERROR_PATH_NOT_FOUND},
      {temp.Child(WIDE("missing\\deeper\\")), ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : missing) {
    SetLastError(0);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(c.path.c_str()));
    EXPECT_EQ(c.error, GetLastError());
    EXPECT_FALSE(PathFileExistsW(c.path.c_str()));
  }
}

TEST(SystemDirectories, AreAbsolute) {
  WCHAR windows[MAX_PATH];
  WCHAR system[MAX_PATH];
  ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  for (const WideString& path : {WideString(windows), WideString(system)}) {
    WCHAR full[MAX_PATH];
    const DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
    EXPECT_EQ(path, WideString(full, length));
  }
}

}  // namespace
