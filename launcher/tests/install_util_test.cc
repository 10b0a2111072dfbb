// The install-location test against other spellings of one folder: short
// 8.3 names on Windows, symbolic links on Linux.
#include "launcher/install_util.h"

#include <filesystem>
#include <string>

#include "base/strings/utf_string_conversions.h"
#include "gtest/gtest.h"
#include "winapi/testing/scoped_temp_dir.h"
#include "winapi/windows_api.h"

namespace {

// A stand-in for the Program Files folder with an install below it, an
// install outside it, and the other spelling of each (made by Spell).
class InstallLocationTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder :
         {"Program Files Folder/App", "Program Files Folder (x86)/App", "Elsewhere Folder/App"}) {
      std::filesystem::create_directories(temp_.path() / folder);
    }
    WCHAR buffer[1024];
    const DWORD length = GetLongPathNameW(temp_.wide_path().c_str(), buffer, 1024);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, 1024u);
    root_.assign(buffer, length);
  }

  WideString At(const char* relative) const {
    return root_ + WIDE("\\") + base::WideFromAscii(relative);
  }

  // Another spelling of the folder `relative`: its short form on Windows, a
  // link to it on Linux (named `link`); empty when the system has none.
  WideString Spell(const char* relative, const char* link) {
#if defined(_WIN32)
    (void)link;
    const WideString path = At(relative);
    WCHAR buffer[1024];
    const DWORD length = GetShortPathNameW(path.c_str(), buffer, 1024);
    if (length == 0 || length >= 1024) return WideString();
    const WideString spelled(buffer, length);
    return spelled == path ? WideString() : spelled;
#else
    std::filesystem::create_directory_symlink(temp_.path() / relative, temp_.path() / link);
    return At(link);
#endif
  }

  winapi::testing::ScopedTempDir temp_{"qavorin_install_location_"};
  WideString root_;
};

TEST_F(InstallLocationTest, EitherSpellingOfTheFolderOrTheInstallIsInside) {
  const WideString folder = At("Program Files Folder");
  const WideString folder_spelled = Spell("Program Files Folder", "pf");
  const WideString app_spelled = Spell("Program Files Folder/App", "app");
  const WideString elsewhere_spelled = Spell("Elsewhere Folder/App", "elsewhere");
  if (folder_spelled.empty() || app_spelled.empty() || elsewhere_spelled.empty()) {
    GTEST_SKIP() << "no other spelling here";
  }
  struct Case {
    const char* what;
    WideString directory;
    WideString folder;
    bool outside;
  } const cases[] = {
      {"both as given", At("Program Files Folder/App"), folder, false},
      {"the install spelled otherwise", app_spelled, folder, false},
      {"the folder spelled otherwise", At("Program Files Folder/App"), folder_spelled, false},
      {"the folder spelled otherwise, the install the same way", folder_spelled + WIDE("\\App"),
       folder_spelled, false},
      {"a sibling that begins with the folder's name", At("Program Files Folder (x86)/App"),
       folder_spelled, false},
      {"another letter case", At("PROGRAM FILES FOLDER/App"), folder_spelled, false},
      {"outside", At("Elsewhere Folder/App"), folder_spelled, true},
      {"outside, spelled otherwise", elsewhere_spelled, folder, true},
      {"no long form for an install that does not exist: its text as given",
       folder_spelled + WIDE("\\Gone"), folder, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.outside, IsOutsideFolder(c.directory, c.folder));
  }
}

#if !defined(_WIN32)
// A link inside the folder that leads out of it: the launcher's path, as
// the system reports it, is the resolved one, and that lies outside. A link
// outside that leads in reaches a launcher that lies inside.
TEST_F(InstallLocationTest, LinuxOnlyALinkMovesNoInstallIntoTheFolder) {
  std::filesystem::create_directory_symlink(temp_.path() / "Elsewhere Folder",
                                            temp_.path() / "Program Files Folder" / "escape");
  std::filesystem::create_directory_symlink(temp_.path() / "Program Files Folder",
                                            temp_.path() / "Elsewhere Folder" / "way in");
  const WideString folder = At("Program Files Folder");
  EXPECT_TRUE(IsOutsideFolder(At("Elsewhere Folder/App"), folder));
  EXPECT_FALSE(IsOutsideFolder(At("Elsewhere Folder/way in/App"), folder));
}
#endif

}  // namespace
