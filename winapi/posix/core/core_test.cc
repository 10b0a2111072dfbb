// The layer's private core: UTF-16LE bytes, the one rule for malformed text
// that the layer shares with the text library's codec, the environment and
// the not-found rule. POSIX only: the Windows build has no such core.
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "text/utf_codec.h"
#include "winapi/posix/core/environment.h"
#include "winapi/posix/core/errors.h"
#include "winapi/posix/core/text.h"
#include "winapi/testing/scoped_temp_dir.h"
#include "winapi/windows_api.h"

namespace winapi {
namespace internal {
namespace {

std::vector<int> UnitsOf(const std::u16string& text) { return {text.begin(), text.end()}; }

TEST(CoreText, Utf16LittleEndianBytes) {
  const struct {
    std::u16string text;
    std::string bytes;
  } kCases[] = {
      {u"", ""},
      {u"A", std::string("A\0", 2)},
      {u"\u20ac", "\xac\x20"},
      {u"\xfffe", "\xfe\xff"},
      {u"\xd83d\xde00", std::string("\x3d\xd8\x00\xde", 4)},
      {std::u16string(u"\0a", 2), std::string("\0\0a\0", 4)},
      // An unpaired surrogate is a unit like any other here.
      {u"\xdc80", "\x80\xdc"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(UnitsOf(c.text)));
    EXPECT_EQ(c.bytes, PackUtf16Le(c.text));
    EXPECT_EQ(c.text, UnpackUtf16Le(c.bytes));
  }
  // A value cut in the middle of a unit: the odd byte is dropped.
  EXPECT_EQ(u"A", UnpackUtf16Le(std::string("A\0B", 3)));
  EXPECT_EQ(u"", UnpackUtf16Le("x"));
}

// The environment variable this test writes; removed again by each test.
constexpr char kVariable[] = "WINAPI_CORE_TEST_VALUE";

class CoreEnvironment : public ::testing::Test {
 protected:
  void TearDown() override { SetEnvironmentUtf8(kVariable, nullptr); }
};

// One rule for malformed UTF-8 in the whole tree: the text codec's conversion,
// the layer's, and the layer's API (a value set as bytes and read back with
// GetEnvironmentVariableW) give the same units.
TEST_F(CoreEnvironment, MalformedUtf8IsReplacedAlikeInTheLibraryAndTheLayer) {
  const struct {
    std::string bytes;
    std::u16string text;
  } kCases[] = {
      {"abc", u"abc"},
      {"\xe2\x82\xac", u"\u20ac"},
      {"\xf0\x9f\x98\x80", u"\xd83d\xde00"},
      {"\xef\xbf\xbe", u"\xfffe"},
      // One replacement for each rejected sequence: the lead and the
      // continuation bytes after it, at most as many as the lead announced.
      {"\xc0\x80", u"\xfffd"},
      {"\xe0\x80\x80", u"\xfffd"},
      {"\xed\xa0\x80", u"\xfffd"},
      {"\xf4\x90\x80\x80", u"\xfffd"},
      {"\xf5\x80\x80\x80", u"\xfffd"},
      {"\xf8\x88\x80\x80\x80", u"\xfffd"},
      {"\xfc\x84\x80\x80\x80\x80", u"\xfffd"},
      {"\x80", u"\xfffd"},
      {"\xfe", u"\xfffd"},
      {"\x80\x80", u"\xfffd\xfffd"},
      {"\xe2\x82"
       "A",
       u"\xfffd"
       u"A"},
      {"\xe2(\xa1", u"\xfffd(\xfffd"},
      {"a\xc3", u"a\xfffd"},
      {"\xf0\x9f\x98", u"\xfffd"},
      {"\xc3\xa9\xff\xc3\xa9", u"\u00e9\xfffd\u00e9"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(UnitsOf(c.text), UnitsOf(text::WideFromUtf8(c.bytes)));
    EXPECT_EQ(UnitsOf(c.text), UnitsOf(Utf16FromUtf8(c.bytes)));

    ASSERT_TRUE(SetEnvironmentUtf8(kVariable, c.bytes.c_str()));
    char16_t buffer[64] = {};
    const DWORD length = GetEnvironmentVariableW(u"WINAPI_CORE_TEST_VALUE", buffer, 64);
    EXPECT_EQ(UnitsOf(c.text), UnitsOf(std::u16string(buffer, length)));
  }
}

TEST_F(CoreEnvironment, LoneSurrogatesAreReplacedAlikeInTheLibraryAndTheLayer) {
  const struct {
    std::u16string text;
    std::string bytes;
  } kCases[] = {
      {u"\xdc00", "\xef\xbf\xbd"},
      {u"a\xd800", "a\xef\xbf\xbd"},
      {u"\xd800"
       u"A",
       "\xef\xbf\xbd"
       "A"},
      {u"\xdcff", "\xef\xbf\xbd"},  // an escape only in file names
      {u"\xd800\xd800\xdc00", "\xef\xbf\xbd\xf0\x90\x80\x80"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(UnitsOf(c.text)));
    EXPECT_EQ(c.bytes, text::Utf8FromWide(c.text));
    EXPECT_EQ(c.bytes, Utf8FromUtf16(c.text));
    ASSERT_TRUE(SetEnvironmentVariableW(u"WINAPI_CORE_TEST_VALUE", c.text.c_str()));
    EXPECT_EQ(c.bytes, GetEnvironmentUtf8(kVariable).value_or("(unset)"));
  }
}

TEST_F(CoreEnvironment, ReadsWritesAndRemoves) {
  EXPECT_FALSE(GetEnvironmentUtf8(kVariable));
  ASSERT_TRUE(SetEnvironmentUtf8(kVariable, "a=b"));
  EXPECT_EQ("a=b", GetEnvironmentUtf8(kVariable).value_or("(unset)"));
  ASSERT_TRUE(SetEnvironmentUtf8(kVariable, ""));
  EXPECT_EQ("", GetEnvironmentUtf8(kVariable).value_or("(unset)"));
  bool listed = false;
  for (const std::string& entry : EnvironmentEntries())
    listed |= entry == std::string(kVariable) + "=";
  EXPECT_TRUE(listed);
  ASSERT_TRUE(SetEnvironmentUtf8(kVariable, nullptr));
  EXPECT_FALSE(GetEnvironmentUtf8(kVariable));

  // Names that no variable has: nothing is read, nothing is written.
  for (const char* name :
       {static_cast<const char*>(nullptr), "", "A=B", "WINAPI_CORE_TEST_VALUE="}) {
    SCOPED_TRACE(name ? name : "(null)");
    EXPECT_FALSE(GetEnvironmentUtf8(name));
    errno = 0;
    EXPECT_FALSE(SetEnvironmentUtf8(name, "x"));
    EXPECT_EQ(EINVAL, errno);
  }
  // "A=x" must not match the entry "A=x=1".
  ASSERT_TRUE(SetEnvironmentUtf8(kVariable, "x=1"));
  EXPECT_FALSE(GetEnvironmentUtf8("WINAPI_CORE_TEST_VALUE=x"));
}

TEST_F(CoreEnvironment, HomeIsAnAbsoluteHomeVariableElseThePasswordEntry) {
  const std::optional<std::string> saved = GetEnvironmentUtf8("HOME");
  ASSERT_TRUE(SetEnvironmentUtf8("HOME", "/some/home"));
  EXPECT_EQ("/some/home", HomeDirectory());
  // Relative, empty or unset: the password database decides, the same way
  // each time, and never with a relative folder.
  ASSERT_TRUE(SetEnvironmentUtf8("HOME", nullptr));
  const std::string from_database = HomeDirectory();
  EXPECT_TRUE(from_database.empty() || from_database[0] == '/') << from_database;
  for (const char* home : {"relative/home", ""}) {
    ASSERT_TRUE(SetEnvironmentUtf8("HOME", home));
    EXPECT_EQ(from_database, HomeDirectory()) << home;
  }
  SetEnvironmentUtf8("HOME", saved ? saved->c_str() : nullptr);
}

TEST(CoreErrors, NotFoundTellsAMissingFileFromAMissingFolder) {
  const winapi::testing::ScopedTempDir temp("winapi_core_test_");
  const std::string root = temp.path();
  const std::string file = root + "/file";
  std::FILE* created = std::fopen(file.c_str(), "w");
  ASSERT_NE(nullptr, created);
  std::fclose(created);
  const struct {
    std::string path;
    DWORD error;
  } kCases[] = {
      {root + "/missing", ERROR_FILE_NOT_FOUND},
      {root + "/missing/", ERROR_FILE_NOT_FOUND},
      {root + "/missing//", ERROR_FILE_NOT_FOUND},
      {root + "/missing/name", ERROR_PATH_NOT_FOUND},
      {root + "/missing/name/", ERROR_PATH_NOT_FOUND},
      {file + "/name", ERROR_PATH_NOT_FOUND},  // the folder is a file
      {"/winapi_core_test_missing", ERROR_FILE_NOT_FOUND},
      {"missing", ERROR_FILE_NOT_FOUND},  // no folder named
  };
  for (const auto& c : kCases) EXPECT_EQ(c.error, NotFoundError(c.path)) << c.path;
}

}  // namespace
}  // namespace internal
}  // namespace winapi
