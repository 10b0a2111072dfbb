// The tests' scoped temporary directory, on Linux and under Wine.
#include "winapi/testing/scoped_temp_dir.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "winapi/windows_api.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;
using winapi::testing::ScopedTempDir;

TEST(ScopedTempDir, MakesAFreshPrivateDirectoryThatTheApiFindsByItsWidePath) {
  const ScopedTempDir first("scoped_temp_dir_test_");
  const ScopedTempDir second("scoped_temp_dir_test_");
  EXPECT_NE(first.path(), second.path());
  EXPECT_TRUE(fs::is_empty(first.path()));
  EXPECT_EQ(0u, first.path().filename().string().find("scoped_temp_dir_test_"));
#if !defined(_WIN32)
  struct stat info;
  ASSERT_EQ(0, lstat(first.path().c_str(), &info));
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(0700u, info.st_mode & 07777);
#endif

  const WideString wide = first.wide_path();
  ASSERT_FALSE(wide.empty());
  EXPECT_EQ(WideString::npos, wide.find(WIDE('/')));
  EXPECT_NE(WIDE('\\'), wide.back());
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
  std::ofstream(first.path() / "file") << "x";
  EXPECT_EQ(wide + WIDE("\\file"), first.Child(WIDE("file")));
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(first.Child(WIDE("file")).c_str()));
}

// What a test leaves inside goes too, read-only or not; a link is removed,
// and what it points to is kept.
TEST(ScopedTempDir, RemovesEverythingInsideButNothingALinkPointsTo) {
  const ScopedTempDir outside("scoped_temp_dir_test_");
  const fs::path victim = outside.path() / "victim";
  std::ofstream(victim) << "kept";
  fs::path removed;
  {
    const ScopedTempDir temp("scoped_temp_dir_test_");
    removed = temp.path();
    fs::create_directories(temp.path() / "a" / "b");
    std::ofstream(temp.path() / "a" / "b" / "read-only") << "x";
    fs::permissions(temp.path() / "a" / "b" / "read-only", fs::perms::owner_read);
#if !defined(_WIN32)
    fs::create_symlink(victim, temp.path() / "link");
    fs::create_directory_symlink(outside.path(), temp.path() / "folder-link");
    // Not even listable by its owner.
    fs::permissions(temp.path() / "a", fs::perms::none);
#endif
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(removed))) << removed;
  std::ifstream in(victim);
  std::string text;
  in >> text;
  EXPECT_EQ("kept", text);
}

}  // namespace
