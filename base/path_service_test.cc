#include "base/path_service.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/at_exit.h"
#include "base/files/file_path.h"
#include "base/test/check_capture.h"
#include "base/test/path_service_test_hook.h"
#include "winapi/windows_api.h"

namespace base {
namespace {

// The keys providers were asked for, by a spy at the front of the chain.
std::vector<int> g_asked;

// Declines without touching the path, so the walk goes on to the next provider and the check on
// modified paths stays quiet.
bool SpyProvider(int key, FilePath*) {
  g_asked.push_back(key);
  return false;
}

// Each test owns an exit manager, so the service it builds (cache and
// prepended providers included) is torn down when the test ends.
class PathServiceTest : public ::testing::Test {
 protected:
  // The log is a global that outlives each test, so keys from an earlier test would otherwise show
  // up in the comparisons.
  PathServiceTest() { g_asked.clear(); }

  AtExitManager exit_manager_;
};

WideString RawCurrentDirectory() {
  WCHAR buffer[MAX_PATH];
  const DWORD length = GetCurrentDirectoryW(MAX_PATH, buffer);
  EXPECT_GT(length, 0u);
  // When the buffer is too small the call returns the size it needs, which is more than the buffer
  // holds; such a length yields an empty string instead of a read past the end.
  return WideString(buffer, length < MAX_PATH ? length : 0);
}

TEST_F(PathServiceTest, CurrentDirectoryIsReadAfreshAndNeverCached) {
  const WideString saved = RawCurrentDirectory();
  test::PrependPathProviderForTesting(&SpyProvider);

  FilePath first;
  ASSERT_TRUE(PathService::Get(DIR_CURRENT, &first));
  EXPECT_EQ(saved, first.value());

  // The system's directories never end in a separator, except at a root.
  FilePath temp;
  ASSERT_TRUE(PathService::Get(DIR_TEMPORARY, &temp));
  // Moving the whole process makes a stale answer visible: a cached first result would fail the
  // comparisons below. The test relies on not starting in the temporary directory.
  ASSERT_TRUE(SetCurrentDirectoryW(temp.value().c_str()));
  FilePath second;
  ASSERT_TRUE(PathService::Get(DIR_CURRENT, &second));
  EXPECT_EQ(RawCurrentDirectory(), second.value());
  EXPECT_NE(first, second);

  // A lone backslash means the root of the current drive, the one case where trimming must leave
  // the separator in place.
  ASSERT_TRUE(SetCurrentDirectoryW(WIDE("\\")));
  FilePath root;
  ASSERT_TRUE(PathService::Get(DIR_CURRENT, &root));
  EXPECT_EQ(RawCurrentDirectory(), root.value());
  EXPECT_TRUE(FilePath::IsSeparator(root.value().back()));

  // The current directory belongs to the process, so it is put back for the tests that follow.
  SetCurrentDirectoryW(saved.c_str());
  EXPECT_FALSE(test::IsPathCachedForTesting(DIR_CURRENT));
  // Get answered the three DIR_CURRENT lookups before reaching the chain, so the spy saw just the
  // one other key.
  EXPECT_EQ(std::vector<int>{DIR_TEMPORARY}, g_asked);
}

TEST_F(PathServiceTest, FirstLookupCachesWhatItBuiltOn) {
  test::PrependPathProviderForTesting(&SpyProvider);
  FilePath exe_dir;
  ASSERT_TRUE(PathService::Get(DIR_EXECUTABLE, &exe_dir));
  // The spy sees DIR_EXECUTABLE first; the provider that answers it then looks up FILE_EXECUTABLE
  // through Get, which starts a second walk from the head of the chain.
  EXPECT_EQ((std::vector<int>{DIR_EXECUTABLE, FILE_EXECUTABLE}), g_asked);
  EXPECT_TRUE(test::IsPathCachedForTesting(DIR_EXECUTABLE));
  EXPECT_TRUE(test::IsPathCachedForTesting(FILE_EXECUTABLE));

  g_asked.clear();
  FilePath again;
  FilePath exe;
  ASSERT_TRUE(PathService::Get(DIR_EXECUTABLE, &again));
  ASSERT_TRUE(PathService::Get(FILE_EXECUTABLE, &exe));
  EXPECT_TRUE(g_asked.empty());
  EXPECT_EQ(exe_dir, again);
  EXPECT_EQ(exe.DirName(), exe_dir);
}

TEST_F(PathServiceTest, UnknownKeysFailAndLeaveTheResult) {
  test::PrependPathProviderForTesting(&SpyProvider);
  // 0 and -7 lie below DIR_CURRENT, which is 1, but that check only reports, so they walk the
  // chain like the others.
  const int keys[] = {0, -7, 10, 100, 118, 1000};
  for (int key : keys) {
    FilePath result(WIDE("untouched"));
    EXPECT_FALSE(PathService::Get(key, &result)) << key;
    EXPECT_EQ(WIDE("untouched"), result.value());
    EXPECT_FALSE(test::IsPathCachedForTesting(key));
  }
  // Every one of them went down the chain.
  EXPECT_EQ(std::vector<int>(std::begin(keys), std::end(keys)), g_asked);
}

TEST_F(PathServiceTest, ChecksReportKeysBelowTheFirst) {
  FilePath result;
  EXPECT_NE(std::string::npos,
            test::ChecksReportedBy([&] {
              PathService::Get(0, &result);
            }).find("path_service(186)] Check failed: key >= base::DIR_CURRENT (0 vs. 1)"));
  EXPECT_NE(std::string::npos, test::ChecksReportedBy([&] {
                                 PathService::Get(-7, &result);
                               }).find("Check failed: key >= base::DIR_CURRENT (-7 vs. 1)"));
  EXPECT_EQ(std::string(), test::ChecksReportedBy([&] { PathService::Get(DIR_CURRENT, &result); }));
  // A null result is reported, and the lookup fails instead of writing
  // through it.
  bool found = true;
  EXPECT_NE(std::string::npos, test::ChecksReportedBy([&] {
                                 found = PathService::Get(DIR_TEMPORARY, nullptr);
                               }).find("path_service(185)] Check failed: result. "));
  EXPECT_FALSE(found);
}

bool ParentReferenceProvider(int key, FilePath* result) {
  if (key == DIR_USER_PROFILE) {
    *result = FilePath(WIDE("C:\\a\\b\\..\\c"));
    return true;
  }
  if (key == DIR_APP_DATA_LOCAL) {
    // Folded, this still needs more than 259 units.
    *result = FilePath(WIDE("C:\\") + WideString(300, WIDE('x')) + WIDE("\\y\\.."));
    return true;
  }
  return false;
}

TEST_F(PathServiceTest, ParentReferencesAreFolded) {
  test::PrependPathProviderForTesting(&ParentReferenceProvider);
  FilePath profile;
  ASSERT_TRUE(PathService::Get(DIR_USER_PROFILE, &profile));
  EXPECT_EQ(WIDE("C:\\a\\c"), profile.value());
  // The second lookup comes from the cache, which must hold the folded path and not the provider's
  // raw one.
  ASSERT_TRUE(PathService::Get(DIR_USER_PROFILE, &profile));
  EXPECT_EQ(WIDE("C:\\a\\c"), profile.value());

  FilePath local(WIDE("untouched"));
  // Folding drops "\y\.." and leaves 3 + 300 = 303 units, too many for the MAX_PATH buffer, so
  // MakeAbsolute returns an empty path and Get fails before storing anything.
  EXPECT_FALSE(PathService::Get(DIR_APP_DATA_LOCAL, &local));
  EXPECT_EQ(WIDE("untouched"), local.value());
  EXPECT_FALSE(test::IsPathCachedForTesting(DIR_APP_DATA_LOCAL));
}

// Claims the key but leaves the path empty; Get stops at the first provider that returns true, so
// later ones get no chance to answer.
bool EmptyAnswerProvider(int key, FilePath*) { return key == DIR_TEMPORARY; }

TEST_F(PathServiceTest, AnEmptyAnswerFailsAndEndsTheWalk) {
  test::PrependPathProviderForTesting(&SpyProvider);
  test::PrependPathProviderForTesting(&EmptyAnswerProvider);
  FilePath temp(WIDE("untouched"));
  EXPECT_FALSE(PathService::Get(DIR_TEMPORARY, &temp));
  EXPECT_EQ(WIDE("untouched"), temp.value());
  EXPECT_FALSE(test::IsPathCachedForTesting(DIR_TEMPORARY));
  EXPECT_TRUE(g_asked.empty());
}

// A provider that breaks the contract: it writes a path and then declines.
bool MeddlingProvider(int key, FilePath* result) {
  // Get hands one FilePath to every provider in a walk, so this text is still there when the next
  // one is asked.
  if (key == DIR_DESKTOP) *result = FilePath(WIDE("meddled"));
  return false;
}

// Answers with what it was handed, to show that it was passed on.
bool EchoProvider(int key, FilePath* result) {
  if (key != DIR_DESKTOP) return false;
  *result = FilePath(result->value() + WIDE("-echoed"));
  return true;
}

TEST_F(PathServiceTest, AModifiedPathIsReportedAndPassedOn) {
  test::PrependPathProviderForTesting(&EchoProvider);
  test::PrependPathProviderForTesting(&MeddlingProvider);
  FilePath desktop;
  const std::string reported =
      test::ChecksReportedBy([&] { PathService::Get(DIR_DESKTOP, &desktop); });
  EXPECT_NE(std::string::npos, reported.find("path_service(212)] Check failed: path.empty(). "
                                             "provider should not have modified path"))
      << reported;
  EXPECT_EQ(WIDE("meddled-echoed"), desktop.value());
}

// Uses no fixture because it needs two exit managers, one after the other, with the service torn
// down between them.
TEST(PathServiceTeardown, TheExitManagerEmptiesTheCache) {
  FilePath first;
  {
    AtExitManager exit_manager;
    ASSERT_TRUE(PathService::Get(DIR_EXECUTABLE, &first));
    test::PrependPathProviderForTesting(&SpyProvider);
  }
  g_asked.clear();
  AtExitManager exit_manager;
  // A fresh service: nothing cached, and the spy went with the old chain.
  EXPECT_FALSE(test::IsPathCachedForTesting(DIR_EXECUTABLE));
  FilePath second;
  ASSERT_TRUE(PathService::Get(DIR_EXECUTABLE, &second));
  EXPECT_EQ(first, second);
  EXPECT_TRUE(g_asked.empty());
}

}  // namespace
}  // namespace base
