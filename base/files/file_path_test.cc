#include "base/files/file_path.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/strings/utf_string_conversions.h"
#include "base/test/check_capture.h"

namespace base {
namespace {

// Paths in the tables are written with '|' for a backslash, so that each case
// reads as the path it is; "" is the empty path.
WideString P(const char* text) {
  // Only '|' is replaced, so '/' reaches FilePath as written and a table can mix both separators.
  // A literal '|' cannot be expressed in this notation.
  WideString out = WideFromUtf8(text);
  for (WideChar& unit : out) {
    if (unit == '|') unit = '\\';
  }
  return out;
}

// The reverse of P(), with quotes so that an empty path shows as '' and trailing blanks stay
// visible. Slashes are left alone, so a result with the wrong kind of separator still differs from
// the expected one.
std::string Show(const WideString& path) {
  std::string out = Utf8FromWide(path);
  for (char& c : out) {
    if (c == '\\') c = '|';
  }
  return "'" + out + "'";
}

struct UnaryCase {
  const char* input;
  const char* expected;
};

// Runs `operation` on every case of a table and names the failing input.
template <typename Operation, size_t N>
void ExpectEach(const UnaryCase (&cases)[N], Operation operation) {
  for (const UnaryCase& c : cases) {
    EXPECT_EQ(Show(P(c.expected)), Show(operation(FilePath(P(c.input))).value()))
        << "input " << Show(P(c.input));
  }
}

using test::CheckCapture;

TEST(FilePathTest, ConstructionStopsAtTheFirstNul) {
  const WideChar text[] = {'C', ':', '\\', 'a', 0, 'b', 0};
  // The length is given, so the view holds NUL units: of its six units only the four before the
  // first NUL are kept.
  const FilePath path(WideStringView(text, 6));
  EXPECT_EQ(P("C:|a"), path.value());
  // This view begins with the NUL, so nothing is kept and the path equals a default-built one.
  EXPECT_EQ(FilePath(), FilePath(WideStringView(text + 4, 2)));
  EXPECT_TRUE(FilePath().empty());
}

TEST(FilePathTest, Equality) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"C:|x", "c:|x", true}, {"C:|a", "C:|A", false}, {"ab", "AB", false},
      {"", "", true},         {"a|b", "a/b", false},   {"C:", "c:", true},
      {"C:x", "D:x", false},  {"1:x", "1:x", true},    {"|x", "/x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.equal, FilePath(P(c.a)) == FilePath(P(c.b))) << c.a << " vs " << c.b;
    EXPECT_EQ(c.equal, FilePath(P(c.b)) == FilePath(P(c.a))) << c.b << " vs " << c.a;
    EXPECT_NE(c.equal, FilePath(P(c.a)) != FilePath(P(c.b))) << c.a << " vs " << c.b;
  }
}

TEST(FilePathTest, TrimTrailingSeparators) {
  const UnaryCase cases[] = {
      {"a|", "a"},
      {"a||", "a"},
      {"|", "|"},
      {"||", "||"},
      {"|||", "|"},
      {"||||", "|"},
      {"C:|", "C:|"},
      {"C:||", "C:||"},
      {"C:|||", "C:|"},
      {"C:a|", "C:a"},
      {"||server|", "||server"},
      {"", ""},
      {"a/b//", "a/b"},
      {"//", "//"},
      {"C:/", "C:/"},
      {"a", "a"},
      {"C:", "C:"},
      {"1:||", "1:"},
  };
  ExpectEach(cases, [](const FilePath& p) { return p.TrimTrailingSeparators(); });
}

TEST(FilePathTest, DirName) {
  // The results are stripped again after the cut: 'a||||b' is first cut to 'a|||', then to 'a'. In
  // '|||a' the last separator is at 2, past a root pair, so the cut leaves '||', which stripping
  // keeps. A drive path stops at its root, so 'C:|' is its own directory.
  const UnaryCase cases[] = {
      {"C:|a|b", "C:|a"},
      {"C:|a", "C:|"},
      {"C:|", "C:|"},
      {"C:a", "C:"},
      {"C:", "C:"},
      {"a", "."},
      {"", "."},
      {".", "."},
      {"|a", "|"},
      {"||server", "||"},
      {"||server|share", "||server"},
      {"a|b||", "a"},
      {"||", "||"},
      {"/", "/"},
      {"C:/a/b", "C:/a"},
      {"C:||a", "C:||"},
      {"a||||b", "a"},
      {"|||a", "||"},
      {"a/b\\c", "a/b"},
  };
  ExpectEach(cases, [](const FilePath& p) { return p.DirName(); });
}

TEST(FilePathTest, BaseName) {
  const UnaryCase cases[] = {
      {"C:|a|b", "b"}, {"a|b|", "b"},  {"C:", ""}, {"C:|", "|"},   {"||", "||"},
      {"C:a", "a"},    {"/", "/"},     {"", ""},   {"a", "a"},     {"||server", "server"},
      {"C:/a/b", "b"}, {"a/b|c", "c"}, {"|", "|"}, {"C:||", "||"},
  };
  ExpectEach(cases, [](const FilePath& p) { return p.BaseName(); });
}

TEST(FilePathTest, Append) {
  struct Case {
    const char* base;
    const char* component;
    const char* expected;
  } cases[] = {
      {"C:|a", "b", "C:|a|b"},
      {"C:|a||", "b", "C:|a|b"},
      {"C:|", "b", "C:|b"},
      {"C:", "b", "C:b"},
      {"", "b", "b"},
      {".", "b", "b"},
      {"a", "", "a"},
      {"||", "server", "||server"},
      {"C:/a", "b", "C:/a\\b"},
      {"a|", "b|c", "a|b|c"},
      {".", "", ""},
      {"a|||", "b", "a|b"},
      {"|", "b", "|b"},
      {"a", "b/", "a|b/"},
      {".|", "b", ".|b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Show(P(c.expected)), Show(FilePath(P(c.base)).Append(P(c.component)).value()))
        << Show(P(c.base)) << " + " << Show(P(c.component));
  }
}

TEST(FilePathTest, AppendCutsTheComponentAtNul) {
  const WideChar component[] = {'b', 0, 'c'};
  EXPECT_EQ(P("a|b"), FilePath(P("a")).Append(WideStringView(component, 3)).value());
  // The '.' base returns early with the component alone, so the cut has to hold on that path too.
  EXPECT_EQ(P("b"), FilePath(P(".")).Append(WideStringView(component, 3)).value());
}

TEST(FilePathTest, AppendOfAnAbsoluteComponentIsReportedAndStillAppended) {
  CheckCapture capture;
  const FilePath result = FilePath(P("a")).Append(P("C:|x"));
  const std::string written = capture.Finish();
  EXPECT_EQ(P("a|C:|x"), result.value());
  // The name and number are the ones Append passes to its check, not a position in the source, and
  // the log prefix drops the folder. They have to change together with that call.
  EXPECT_NE(std::string::npos, written.find("file_path(462)")) << written;
  EXPECT_NE(std::string::npos, written.find("Check failed: !IsPathAbsolute(*appended). "))
      << written;
}

TEST(FilePathTest, AppendOfARelativeComponentReportsNothing) {
  CheckCapture capture;
  FilePath(P("a")).Append(P("b|c"));
  // AppendASCII hands over to Append, so this call passes through the checks of both.
  FilePath(P("a")).AppendASCII("b");
  EXPECT_EQ("", capture.Finish());
}

TEST(FilePathTest, AppendASCII) {
  EXPECT_EQ(P("C:|a|b.txt"), FilePath(P("C:|a")).AppendASCII("b.txt").value());
  EXPECT_EQ(P("C:b"), FilePath(P("C:")).AppendASCII("b").value());
  // The length is explicit because a view made from the bare literal would end at the NUL and
  // never test the cut.
  EXPECT_EQ(P("a|b"), FilePath(P("a")).AppendASCII(std::string_view("b\0c", 3)).value());
}

TEST(FilePathTest, AppendASCIIOfAHighByteIsReported) {
  CheckCapture capture;
  const FilePath result = FilePath(P("a")).AppendASCII("\xE9");
  const std::string written = capture.Finish();
  EXPECT_EQ(3u, result.value().size());
  EXPECT_NE(std::string::npos, written.find("file_path(501)")) << written;
  EXPECT_NE(std::string::npos, written.find("Check failed: IsStringASCII(component). ")) << written;
}

TEST(FilePathTest, SplitComponents) {
  // Walking up 'C:|a|b' collects 'b', 'a', the root and then the drive letter, and the list is
  // reversed at the end. Doubled separators yield no empty component, and '.' and '..' inside a
  // path are kept as they are.
  struct Case {
    const char* path;
    std::vector<const char*> expected;
  } cases[] = {
      {"C:|a|b", {"C:", "|", "a", "b"}},
      {"a|b", {"a", "b"}},
      {"||server|share", {"||", "server", "share"}},
      {"C:a", {"C:", "a"}},
      {".", {}},
      {"", {}},
      {"C:", {"C:"}},
      {"|", {"|"}},
      {"C:/a//b/", {"C:", "/", "a", "b"}},
      {"a|.|..|b", {"a", ".", "..", "b"}},
      {"c:|A", {"c:", "|", "A"}},
  };
  for (const Case& c : cases) {
    std::vector<WideString> expected;
    for (const char* component : c.expected) expected.push_back(P(component));
    // The old entry must vanish in every case, including '' and '.', whose expected list is empty.
    std::vector<WideString> components = {P("stale")};
    FilePath(P(c.path)).SplitComponents(&components);
    EXPECT_EQ(expected, components) << Show(P(c.path));
  }
}

TEST(FilePathTest, SplitComponentsIntoNullIsReportedAndDoesNothing) {
  CheckCapture capture;
  FilePath(P("a|b")).SplitComponents(nullptr);
  const std::string written = capture.Finish();
  EXPECT_NE(std::string::npos, written.find("file_path(219)")) << written;
  EXPECT_NE(std::string::npos, written.find("Check failed: components. ")) << written;
}

TEST(FilePathTest, HasParentReference) {
  struct Case {
    const char* path;
    bool expected;
  } cases[] = {
      {"a|..|b", true}, {"a|...|b", true},  {"a| ..|b", true},  {"..", true},
      {"C:|..", true},  {"a/..\t/b", true}, {"a|..b|c", false}, {"a|.|b", false},
      {"a|b", false},   {"", false},        {"a|b..", false},   {"..a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, FilePath(P(c.path)).HasParentReference()) << Show(P(c.path));
  }
}

TEST(FilePathTest, TextTests) {
  struct Case {
    const char* text;
    int drive_letter_index;
    bool absolute;
    bool all_separators;
  } cases[] = {
      {"C:|x", 1, true, false},   {"C:/", 1, true, false},    {"C:", 1, false, false},
      {"C:x", 1, false, false},   {"z:|", 1, true, false},    {"||server", -1, true, false},
      {"//x", -1, true, false},   {"|x", -1, false, false},   {"|/", -1, true, true},
      {"", -1, false, true},      {"|", -1, false, true},     {"1:|x", -1, false, false},
      {"@:|x", -1, false, false}, {"[:|x", -1, false, false}, {"C", -1, false, false},
      {"a", -1, false, false},    {"ab:", -1, false, false},  {"|/|", -1, true, true},
  };
  for (const Case& c : cases) {
    const WideString text = P(c.text);
    EXPECT_EQ(c.drive_letter_index, FilePath::DriveLetterIndex(text)) << Show(text);
    EXPECT_EQ(c.absolute, FilePath::IsPathAbsolute(text)) << Show(text);
    EXPECT_EQ(c.all_separators, FilePath::IsAllSeparators(text)) << Show(text);
  }
  EXPECT_EQ(FilePath::kNoDriveLetter, FilePath::DriveLetterIndex(P("|x")));
  EXPECT_TRUE(FilePath::IsSeparator('\\'));
  EXPECT_TRUE(FilePath::IsSeparator('/'));
  EXPECT_FALSE(FilePath::IsSeparator(':'));
  EXPECT_FALSE(FilePath::IsSeparator(0));
}

TEST(FilePathTest, OperationsLeaveTheirOperandUnchanged) {
  // The trailing pair gives trimming and Append something to remove, so a change made to the
  // operand instead of a copy would show.
  const FilePath path(P("C:|a|b||"));
  path.DirName();
  path.BaseName();
  path.Append(P("c"));
  path.TrimTrailingSeparators();
  EXPECT_EQ(P("C:|a|b||"), path.value());
}

}  // namespace
}  // namespace base
