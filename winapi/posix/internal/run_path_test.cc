/*
 * Checks the run path helpers on fixed strings, with no file or loader involved. The table rows
 * run under SCOPED_TRACE, so a failure names its input. The tests share `kValues`; where a token
 * must have no value, they clear `platform` in a copy and leave the shared one alone.
 */
#include "winapi/posix/internal/run_path.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace winapi {
namespace internal {
namespace {

const DynamicStringValues kValues{"/app/bin", "x86_64", "lib/x86_64-linux-gnu"};

TEST(ExpandDynamicStrings, ReplacesTheTokensTheLoaderKnows) {
  const struct {
    const char* text;
    const char* expanded;  // null: a token without a value
  } kCases[] = {
      {"$ORIGIN", "/app/bin"},
      {"$ORIGIN/../lib", "/app/bin/../lib"},
      {"${ORIGIN}/x", "/app/bin/x"},
      {"/usr/$LIB/$PLATFORM", "/usr/lib/x86_64-linux-gnu/x86_64"},
      {"${LIB}${PLATFORM}", "lib/x86_64-linux-gnux86_64"},
      // Not a token: more name characters follow, a brace is not closed,
      // or the name is unknown. The '$' stays.
      {"$ORIGINAL", "$ORIGINAL"},
      {"${ORIGIN", "${ORIGIN"},
      {"$HOME/x", "$HOME/x"},
      {"a$", "a$"},
      {"$ORIGIN$ORIGIN", "/app/bin/app/bin"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    std::string out;
    // ASSERT ends the test at the first row that returns false, whose `out` would be incomplete.
    ASSERT_TRUE(ExpandDynamicStrings(c.text, kValues, &out));
    EXPECT_EQ(c.expanded, out);
  }
  DynamicStringValues no_platform = kValues;
  no_platform.platform.clear();
  std::string out;
  EXPECT_FALSE(ExpandDynamicStrings("/x/$PLATFORM/y", no_platform, &out));
  // "PLATFORMS" runs on past the token's name, so the empty value is not asked for and the call
  // succeeds.
  EXPECT_TRUE(ExpandDynamicStrings("/x/$PLATFORMS", no_platform, &out));
}

TEST(RunPathFolders, SplitsFoldsAndKeepsEachFolderOnce) {
  const struct {
    const char* list;
    const char* separators;
    std::vector<std::string> folders;
  } kCases[] = {
      {"$ORIGIN", ":", {"/app/bin/"}},
      {"/a//:/b/:/a", ":", {"/a/", "/b/"}},
      {"/", ":", {"/"}},
      // An empty element is the current folder.
      {"/a::/b", ":", {"/a/", "", "/b/"}},
      {"", ":", {""}},
      // A run path is split at ':' only, LD_LIBRARY_PATH at ';' too.
      {"/a;/b", ":", {"/a;/b/"}},
      {"/a;/b:/c", ":;", {"/a/", "/b/", "/c/"}},
      {"$ORIGIN/.:$ORIGIN/./", ":", {"/app/bin/./"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(c.folders, RunPathFolders(c.list, kValues, c.separators));
  }
  DynamicStringValues no_platform = kValues;
  no_platform.platform.clear();
  // The element with the token is dropped whole, not cut down to "/a/".
  EXPECT_EQ(std::vector<std::string>({"/b/"}), RunPathFolders("/a/$PLATFORM:/b", no_platform));
}

TEST(RunPathFolders, AMillionSeparatorsAreOneFolder) {
  // A million separators make 1,000,001 empty elements, all the same folder, so duplicates must be
  // cheap to drop.
  const std::string list(1000000, ':');
  EXPECT_EQ(std::vector<std::string>({""}), RunPathFolders(list, kValues));
  std::string many;
  // Every round ends in ':', so the list closes with an empty element, which gives the second
  // folder, "".
  for (int i = 0; i < 100000; ++i) many += "/x:";
  EXPECT_EQ(std::vector<std::string>({"/x/", ""}), RunPathFolders(many, kValues));
}

TEST(OriginOf, IsTheFolderOfTheNameAsOpened) {
  EXPECT_EQ("/app/bin", OriginOf("/app/bin/x.so", "/cwd"));
  // The "." stays because the name is cut as text, not resolved.
  EXPECT_EQ("/app/./bin", OriginOf("/app/./bin/x.so", "/cwd"));
  EXPECT_EQ("/", OriginOf("/x.so", "/cwd"));
  EXPECT_EQ("/cwd", OriginOf("x.so", "/cwd"));
  EXPECT_EQ("/cwd/sub", OriginOf("sub/x.so", "/cwd"));
}

}  // namespace
}  // namespace internal
}  // namespace winapi
