// Linux only: the layer's lookup of file names without regard to case, the
// rules Windows programs rely on where names are case-sensitive (the
// contract tests in files_test and modules_test show the same through the
// API, on both platforms).
#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "winapi/posix/core/path_lookup.h"
#include "winapi/testing/scoped_temp_dir.h"

namespace {

using winapi::internal::CallIgnoringCase;
using winapi::internal::FindPathIgnoringCase;

class PathLookupLinux : public ::testing::Test {
 protected:
  void SetUp() override { root_ = temp_.path(); }

  void File(const std::string& name) { std::ofstream(root_ + "/" + name) << name; }
  void Folder(const std::string& name) { ASSERT_EQ(0, mkdir((root_ + "/" + name).c_str(), 0700)); }

  const winapi::testing::ScopedTempDir temp_{"winapi_path_lookup_"};
  std::string root_;
};

TEST_F(PathLookupLinux, ReplacesMissingComponentsByTheirNameInAnotherCase) {
  Folder("Dir");
  Folder("Dir/Sub");
  File("Dir/Sub/File.txt");
  File("both");
  File("Both");
  File("BOTH");
  File("MIXED");
  File("Mixed");
  File("caf\xc3\xa9");
  ASSERT_EQ(0, symlink("Dir", (root_ + "/Link").c_str()));
  const struct {
    const char* given;
    const char* found;  // null: nothing replaced
  } cases[] = {
      {"Dir/Sub/File.txt", nullptr},
      {"dir/sub/file.txt", "Dir/Sub/File.txt"},
      {"DIR/SUB/FILE.TXT", "Dir/Sub/File.txt"},
      // Only the last name in another case, in folders found as given, also
      // through a link; a file is no folder.
      {"Dir/Sub/FILE.TXT", "Dir/Sub/File.txt"},
      {"Link/Sub/file.TXT", "Link/Sub/File.txt"},
      {"Dir/Sub/File.txt/X", nullptr},
      // The exact name wins over every other case of it.
      {"both", nullptr},
      {"Both", nullptr},
      // Without one, the first in byte order ('I' before 'i').
      {"mixed", "MIXED"},
      {"mIxEd", "MIXED"},
      // The first missing name ends the lookup; the rest stays as given.
      {"dir/new/FILE.txt", "Dir/new/FILE.txt"},
      {"dir/Sub/new.txt", "Dir/Sub/new.txt"},
      {"new", nullptr},
      {"new/dir", nullptr},
      // Separators, "." and ".." are kept; ".." climbs as the system does.
      {"dir//./sub/../SUB/file.txt", "Dir//./Sub/../Sub/File.txt"},
      {"dir/sub/", "Dir/Sub/"},
      {"./DIR", "./Dir"},
      // A link is found as any other name and followed as before.
      {"link/SUB", "Link/Sub"},
      // Only ASCII letters fold.
      {"CAF\xc3\xa9", "caf\xc3\xa9"},
      {"caf\xc3\x89", nullptr},
      {"dir/sub/file.tx", "Dir/Sub/file.tx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    std::string absolute = root_ + "/" + c.given;
    EXPECT_EQ(c.found != nullptr, FindPathIgnoringCase(&absolute));
    EXPECT_EQ(root_ + "/" + (c.found ? c.found : c.given), absolute);
  }

  // Relative paths are looked up from the current directory and stay relative.
  char saved[4096];
  ASSERT_NE(nullptr, getcwd(saved, sizeof(saved)));
  ASSERT_EQ(0, chdir(root_.c_str()));
  std::string relative = "dir/sub";
  EXPECT_TRUE(FindPathIgnoringCase(&relative));
  EXPECT_EQ("Dir/Sub", relative);
  ASSERT_EQ(0, chdir(saved));
}

TEST_F(PathLookupLinux, HostileFoldersAndPathsEndTheLookupQuickly) {
  Folder("Locked");
  File("Locked/Inner");
  ASSERT_EQ(0, chmod((root_ + "/Locked").c_str(), 0300));  // may be entered, not listed
  std::string path = root_ + "/Locked/inner";
  // Root lists every folder: only a user that cannot list it misses the name.
  const bool listable = geteuid() == 0;
  EXPECT_EQ(listable, FindPathIgnoringCase(&path));
  chmod((root_ + "/Locked").c_str(), 0700);
  // A huge run of "." costs no more than its length, and a path longer than
  // the system takes finds nothing.
  path = root_;
  for (int i = 0; i < 1000000; ++i) path += "/.";
  path += "/LOCKED";
  const std::string huge = path;
  EXPECT_FALSE(FindPathIgnoringCase(&path));
  EXPECT_EQ(huge, path);
  // A FIFO where a folder should be is never opened for waiting.
  ASSERT_EQ(0, mkfifo((root_ + "/fifo").c_str(), 0600));
  path = root_ + "/fifo/x";
  EXPECT_FALSE(FindPathIgnoringCase(&path));
}

TEST_F(PathLookupLinux, CallRunsAgainOnlyWhenAnotherNameIsFound) {
  File("Name");
  int calls = 0;
  const auto stat_call = [&calls](const std::string& p) {
    ++calls;
    struct stat info;
    return stat(p.c_str(), &info);
  };
  const struct {
    const char* given;
    int result;
    int calls;
    const char* used;
  } cases[] = {
      {"Name", 0, 1, "Name"},
      {"NAME", 0, 2, "Name"},
      {"missing", -1, 1, "missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    calls = 0;
    std::string path = root_ + "/" + c.given;
    errno = 0;
    EXPECT_EQ(c.result, CallIgnoringCase(&path, stat_call));
    EXPECT_EQ(c.calls, calls);
    EXPECT_EQ(root_ + "/" + c.used, path);
    if (c.result != 0) {
      EXPECT_EQ(ENOENT, errno);
    }
  }
}

}  // namespace
#endif  // !defined(_WIN32)
