// Contract: file names beyond ASCII reach the file system unchanged, through
// CreateFileW, GetFileAttributesW and GetCurrentDirectoryW; the long-path
// prefix, wildcards and read-only folders. On Linux, where a
// name is bytes that need not be UTF-8, the layer's path text keeps every
// byte (Linux-only tests below).
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "winapi/testing/scoped_temp_dir.h"
#include "winapi/windows_api.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>

#include "winapi/posix/core/text.h"
#endif

namespace {

WideString TempPath() {
  WCHAR buffer[MAX_PATH];
  const DWORD length = GetTempPathW(MAX_PATH, buffer);
  EXPECT_GT(length, 0u);
  return WideString(buffer, length);
}

bool CreateEmptyFile(const WideString& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

TEST(FileNames, NamesBeyondAsciiAreKeptWhole) {
  const winapi::testing::ScopedTempDir temp("winapi_names_");
  // e with acute, CJK, and a character beyond the basic plane (a pair).
  const WideString wide =
      temp.Child(WIDE("name_\u00e9\u6f22")) + WideChar(0xD83D) + WideChar(0xDE00);
  ASSERT_TRUE(CreateEmptyFile(wide));
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(wide.c_str()));
  // One unit changed is another name.
  WideString other = wide;
  other[other.size() - 1] = 0xDE01;
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(other.c_str()));
  EXPECT_TRUE(DeleteFileW(wide.c_str()));
}

// The full path of a name, as GetFullPathNameW gives it.
WideString FullPath(const WideString& name) {
  WCHAR buffer[MAX_PATH];
  const DWORD length = GetFullPathNameW(name.c_str(), MAX_PATH, buffer, nullptr);
  return length > 0 && length < MAX_PATH ? WideString(buffer, length) : WideString();
}

// "\\?\" before a full path lifts the length limit on Windows; every file
// call takes it, and GetFullPathNameW keeps it.
TEST(FileNames, TheLongPathPrefixIsAccepted) {
  const winapi::testing::ScopedTempDir temp("winapi_long_prefix_");
  const WideString full = FullPath(temp.Child(WIDE("file")));
  ASSERT_FALSE(full.empty());
  const WideString prefixed = WIDE("\\\\?\\") + full;
  ASSERT_TRUE(CreateEmptyFile(prefixed));
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(full.c_str()));
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(prefixed.c_str()));
  const HANDLE file = CreateFileW(prefixed.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(INVALID_HANDLE_VALUE, file);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  EXPECT_EQ(prefixed, FullPath(prefixed));
  EXPECT_TRUE(DeleteFileW(prefixed.c_str()));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(full.c_str()));
}

// No file name holds '*' or '?': a file call given one fails with
// ERROR_INVALID_NAME, whether or not something matches the pattern.
// Wildcards and the other characters no Windows file name may hold.
TEST(FileNames, WildcardsAndReservedCharactersAreInvalidNames) {
  const winapi::testing::ScopedTempDir temp("winapi_wild_");
  const WideString existing = temp.Child(WIDE("file.txt"));
  ASSERT_TRUE(CreateEmptyFile(existing));
  const WideString patterns[] = {
      temp.Child(WIDE("*.txt")),
      temp.Child(WIDE("file.tx?")),
      temp.Child(WIDE("winapi_no_such_folder\\*.txt")),
      temp.Child(WIDE("a<b")),
      temp.Child(WIDE("a>b")),
      temp.Child(WIDE("a|b")),
      temp.Child(WIDE("a\"b")),
      temp.Child(WIDE("a\tb")),
      temp.Child(WIDE("a\x01"
                      "b")),
      temp.Child(WIDE("bad|folder\\x")),
  };
  for (const WideString& pattern : patterns) {
    SCOPED_TRACE(std::string(pattern.begin(), pattern.end()));
    SetLastError(0);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(pattern.c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_NAME), GetLastError());
    for (const DWORD disposition : {DWORD(OPEN_EXISTING), DWORD(CREATE_ALWAYS)}) {
      SetLastError(0);
      EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileW(pattern.c_str(), GENERIC_WRITE, 0, nullptr,
                                                  disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
      EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_NAME), GetLastError());
    }
    SetLastError(0);
    EXPECT_FALSE(DeleteFileW(pattern.c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_NAME), GetLastError());
    SetLastError(0);
    EXPECT_FALSE(SetCurrentDirectoryW(pattern.c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_NAME), GetLastError());
  }
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(existing.c_str()));
  EXPECT_TRUE(DeleteFileW(existing.c_str()));
}

// A drive's root is the root, whichever separator follows it.
TEST(FileNames, ADriveAloneNamesTheRoot) {
  for (const WideChar* root : {WIDE("C:\\"), WIDE("c:/")}) {
    const DWORD attributes = GetFileAttributesW(root);
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes) << FullPath(root).size();
    EXPECT_NE(0u, attributes & FILE_ATTRIBUTE_DIRECTORY);
  }
}

// A component of more than 255 units names no file: "not found" for the
// last component, "path not found" for one before it.
TEST(FileNames, AComponentLongerThan255UnitsIsNotFound) {
  const winapi::testing::ScopedTempDir temp("winapi_long_");
  const WideString longest = temp.Child(WideString(255, WIDE('a')));
  ASSERT_TRUE(CreateEmptyFile(longest));
  EXPECT_TRUE(DeleteFileW(longest.c_str()));
  const WideString too_long = temp.Child(WideString(256, WIDE('a')));
  const WideString below = too_long + WIDE("\\x");
  const auto open = [](const WideString& path, DWORD disposition) {
    return CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                       nullptr) != INVALID_HANDLE_VALUE;
  };
  const struct {
    const char* call;
    std::function<bool()> succeeds;
    DWORD error;
  } cases[] = {
      {"create", [&] { return open(too_long, CREATE_NEW); }, ERROR_FILE_NOT_FOUND},
      {"open", [&] { return open(too_long, OPEN_EXISTING); }, ERROR_FILE_NOT_FOUND},
      {"create below", [&] { return open(below, CREATE_NEW); }, ERROR_PATH_NOT_FOUND},
      {"open below", [&] { return open(below, OPEN_EXISTING); }, ERROR_PATH_NOT_FOUND},
      {"attributes",
       [&] { return GetFileAttributesW(too_long.c_str()) != INVALID_FILE_ATTRIBUTES; },
       ERROR_FILE_NOT_FOUND},
      {"attributes below",
       [&] { return GetFileAttributesW(below.c_str()) != INVALID_FILE_ATTRIBUTES; },
       ERROR_PATH_NOT_FOUND},
      {"delete", [&] { return DeleteFileW(too_long.c_str()) != FALSE; }, ERROR_FILE_NOT_FOUND},
      {"current directory", [&] { return SetCurrentDirectoryW(too_long.c_str()) != FALSE; },
       ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(c.succeeds()) << c.call;
    EXPECT_EQ(c.error, GetLastError()) << c.call;
  }
}

// A folder no one may write to is read-only, as a file is: the kernel's
// /proc, which Wine shows as Z:\proc. (A Windows program cannot take the
// write permission away from a folder under Wine, which ignores the
// read-only attribute set on one.)
TEST(FileNames, AFolderNoOneMayWriteIsReadOnly) {
  DWORD attributes = GetFileAttributesW(WIDE("Z:\\proc"));
  if (attributes == INVALID_FILE_ATTRIBUTES) attributes = GetFileAttributesW(WIDE("\\proc"));
  if (attributes == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "no /proc here";
  EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY),
            attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY));
  const DWORD temp = GetFileAttributesW(TempPath().c_str());
  EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY),
            temp & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY));
}

#if !defined(_WIN32)
using winapi::internal::PathBytesFromUtf16;
using winapi::internal::Utf16FromPathBytes;

// Linux only: the byte form of a name and its UTF-16 form, both ways.
TEST(FileNamesLinux, BytesThatAreNotUtf8BecomeEscapesAndComeBack) {
  const struct {
    const char* name;
    std::string bytes;
    std::u16string wide;
  } kCases[] = {
      {"ascii", "a/b c", u"a/b c"},
      {"two-byte", "\xc3\xa9", u"\u00e9"},
      {"four-byte", "\xf0\x9f\x98\x80", u"\U0001F600"},
      {"stray byte",
       "a\xff"
       "b",
       u"a\xdcff"
       u"b"},
      {"lowest escape", "\x80", u"\xdc80"},
      {"cut sequence, then text", "\xc3(", u"\xdcc3("},
      {"cut sequence at the end", "x\xe6\xbc", u"x\xdce6\xdcbc"},
      {"overlong slash", "\xc0\xaf", u"\xdcc0\xdcaf"},
      {"encoded surrogate", "\xed\xa0\x80", u"\xdced\xdca0\xdc80"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", u"\xdcf4\xdc90\xdc80\xdc80"},
      {"stray byte, then a valid sequence", "\xa9\xc3\xa9", u"\xdca9\u00e9"},
      {"FFFD itself", "\xef\xbf\xbd", u"\ufffd"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.wide, Utf16FromPathBytes(c.bytes));
    EXPECT_EQ(c.bytes, PathBytesFromUtf16(c.wide));
  }
  // Every name of one or two bytes survives the round trip.
  for (int first = 1; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      std::string bytes(1, static_cast<char>(first));
      if (second) bytes.push_back(static_cast<char>(second));
      ASSERT_EQ(bytes, PathBytesFromUtf16(Utf16FromPathBytes(bytes))) << first << " " << second;
    }
  }
}

TEST(FileNamesLinux, OnlyPathTextEscapes) {
  // Unpaired surrogates that escape no byte have no byte form: U+FFFD.
  EXPECT_EQ("\xef\xbf\xbd", PathBytesFromUtf16(u"\xd800"));
  EXPECT_EQ("\xef\xbf\xbd", PathBytesFromUtf16(u"\xdc7f"));
  // Text that is no path (environment values, messages) keeps U+FFFD.
  EXPECT_EQ(u"\ufffd", winapi::internal::Utf16FromUtf8("\xff"));
  EXPECT_EQ("\xef\xbf\xbd", winapi::internal::Utf8FromUtf16(u"\xdcff"));
  // Separators are exchanged, nothing else.
  const std::u16string wide = winapi::internal::WindowsPathFromPosix("/a\xff/b");
  EXPECT_EQ(u"\\a\xdcff\\b", wide);
  EXPECT_EQ("/a\xff/b", winapi::internal::PosixPathFromWindows(wide.c_str()));
}

// Linux only: a directory whose name is not UTF-8 is the one the layer
// reports and the one it writes into, not a sibling named with U+FFFD.
TEST(FileNamesLinux, ADirectoryNamedWithBytesThatAreNotUtf8IsFoundAgain) {
  const winapi::testing::ScopedTempDir temp("winapi_bytes_");
  const std::string root = temp.path();
  const std::string own = root + "/app\xff";
  const std::string sibling = root + "/app\xef\xbf\xbd";
  ASSERT_EQ(0, mkdir(own.c_str(), 0700));
  ASSERT_EQ(0, mkdir(sibling.c_str(), 0700));
  char saved[4096];
  ASSERT_NE(nullptr, getcwd(saved, sizeof(saved)));
  ASSERT_EQ(0, chdir(own.c_str()));

  WideChar buffer[4096];
  const DWORD length = GetCurrentDirectoryW(4096, buffer);
  const WideString current(buffer, length);
  EXPECT_EQ(WideChar(0xDCFF), current.back());
  EXPECT_TRUE(CreateEmptyFile(current + WIDE("\\mine")));
  struct stat info;
  EXPECT_EQ(0, stat((own + "/mine").c_str(), &info));
  EXPECT_NE(0, stat((sibling + "/mine").c_str(), &info));
  EXPECT_TRUE(SetCurrentDirectoryW(current.c_str()));

  EXPECT_EQ(0, chdir(saved));
}
#endif

}  // namespace
