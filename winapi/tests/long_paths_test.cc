// Contract: the long form of a path (GetLongPathNameW).
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "winapi/testing/scoped_temp_dir.h"
#include "winapi/windows_api.h"

namespace {

const WideChar kFolder[] = WIDE("A Folder With A Long Name");
const WideChar kFile[] = WIDE("A File With A Long Name.text");

// A folder and a file with names that are no 8.3 names, below the long form
// of a fresh temporary directory.
class LongPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(temp_.path() / kFolder);
    std::ofstream(temp_.path() / kFolder / kFile) << "x";
    WCHAR buffer[1024];
    const DWORD length = GetLongPathNameW(temp_.wide_path().c_str(), buffer, 1024);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, 1024u);
    root_.assign(buffer, length);
    folder_ = root_ + WIDE("\\") + kFolder;
    file_ = folder_ + WIDE("\\") + kFile;
  }

  // The long form by the call with a buffer of `size` units; the last error
  // in *error when the call returns 0.
  static WideString LongForm(const WideString& path, DWORD* error = nullptr) {
    WCHAR buffer[1024];
    SetLastError(0xABCD);
    const DWORD length = GetLongPathNameW(path.c_str(), buffer, 1024);
    if (error) *error = length == 0 ? GetLastError() : ERROR_SUCCESS;
    if (length == 0 || length >= 1024) return WideString();
    return WideString(buffer, length);
  }

  winapi::testing::ScopedTempDir temp_{"qavorin_long_paths_"};
  WideString root_;
  WideString folder_;
  WideString file_;
};

TEST_F(LongPathsTest, ALongPathIsItsOwnLongForm) {
  EXPECT_EQ(folder_, LongForm(folder_));
  EXPECT_EQ(file_, LongForm(file_));
  // A trailing separator stays.
  EXPECT_EQ(folder_ + WIDE("\\"), LongForm(folder_ + WIDE("\\")));
  // Either separator is taken.
  WideString forward = file_;
  for (WideChar& c : forward) {
    if (c == WIDE('\\')) c = WIDE('/');
  }
  EXPECT_FALSE(LongForm(forward).empty());
}

TEST_F(LongPathsTest, ANameInOtherLetterCaseIsFound) {
  WideString upper = file_;
  const size_t name = upper.size() - (sizeof(kFile) / sizeof(WideChar) - 1);
  for (size_t i = name; i < upper.size(); ++i) {
    if (upper[i] >= WIDE('a') && upper[i] <= WIDE('z')) upper[i] = upper[i] - WIDE('a') + WIDE('A');
  }
  DWORD error;
  const WideString found = LongForm(upper, &error);
  EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), error);
  EXPECT_EQ(file_.size(), found.size());
}

TEST_F(LongPathsTest, TheBufferTakesTheTextOnlyWithItsTerminator) {
  const DWORD needed = static_cast<DWORD>(file_.size() + 1);
  EXPECT_EQ(needed, GetLongPathNameW(file_.c_str(), nullptr, 0));
  WideString buffer(needed - 1, WIDE('#'));
  EXPECT_EQ(needed, GetLongPathNameW(file_.c_str(), &buffer[0], needed - 1));
  EXPECT_EQ(WideString(needed - 1, WIDE('#')), buffer) << "a buffer too small is left alone";
  buffer.assign(needed, WIDE('#'));
  EXPECT_EQ(needed - 1, GetLongPathNameW(file_.c_str(), &buffer[0], needed));
  EXPECT_EQ(file_ + WideChar(0), buffer);
}

TEST_F(LongPathsTest, TheInputBufferMayTakeTheResult) {
  WCHAR buffer[1024] = {};
  file_.copy(buffer, file_.size());
  EXPECT_EQ(file_.size(), GetLongPathNameW(buffer, buffer, 1024));
  EXPECT_EQ(file_, WideString(buffer));
}

TEST_F(LongPathsTest, WhatDoesNotExistFails) {
  struct Case {
    const char* what;
    WideString path;
    DWORD error;
  } const cases[] = {
      {"a missing file", folder_ + WIDE("\\missing.txt"), ERROR_FILE_NOT_FOUND},
      {"below a missing folder", folder_ + WIDE("\\missing\\x.txt"), ERROR_FILE_NOT_FOUND},
      {"below a file", file_ + WIDE("\\x.txt"), ERROR_FILE_NOT_FOUND},
      {"a wildcard", folder_ + WIDE("\\*"), ERROR_INVALID_NAME},
      {"the empty text", WideString(), ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DWORD error;
    EXPECT_EQ(WideString(), LongForm(c.path, &error));
    EXPECT_EQ(c.error, error);
  }
  SetLastError(0xABCD);
  WCHAR buffer[16];
  EXPECT_EQ(0u, GetLongPathNameW(nullptr, buffer, 16));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

#if defined(_WIN32)
// The short form of a long name names the same file.
TEST_F(LongPathsTest, TheShortFormGivesTheLongOne) {
  WCHAR buffer[1024];
  const DWORD length = GetShortPathNameW(file_.c_str(), buffer, 1024);
  ASSERT_GT(length, 0u);
  ASSERT_LT(length, 1024u);
  const WideString short_form(buffer, length);
  EXPECT_NE(file_, short_form);
  EXPECT_EQ(file_, LongForm(short_form));
}
#else
// Linux has no short names; the other spelling of a folder is a link, and
// the long form resolves it as the executable's path is resolved.
TEST_F(LongPathsTest, LinuxOnlyLinksAreResolved) {
  std::filesystem::create_directory_symlink(temp_.path() / kFolder, temp_.path() / "link");
  EXPECT_EQ(file_, LongForm(root_ + WIDE("\\link\\") + kFile));
  EXPECT_EQ(folder_, LongForm(root_ + WIDE("\\link")));
  std::filesystem::create_symlink(temp_.path() / "nowhere", temp_.path() / "dangling");
  DWORD error;
  EXPECT_EQ(WideString(), LongForm(root_ + WIDE("\\dangling"), &error));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), error);
}
#endif

}  // namespace
