// Contract: the process's command-line text and its splitting into words.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "winapi/process_arguments.h"
#include "winapi/windows_api.h"

#if !defined(_WIN32)
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using Words = std::vector<WideString>;

Words Split(const WideChar* text) {
  int count = -1;
  LPWSTR* argv = CommandLineToArgvW(text, &count);
  Words words;
  if (!argv) return words;
  for (int i = 0; i < count; ++i) words.emplace_back(argv[i]);
  EXPECT_EQ(nullptr, argv[count]);
  EXPECT_EQ(nullptr, LocalFree(argv));
  return words;
}

struct SplitCase {
  const WideChar* text;
  Words words;
};

TEST(CommandLineToArgvW, SplitsByTheQuotingRules) {
  const SplitCase cases[] = {
      {WIDE(R"(prog a b)"), {WIDE("prog"), WIDE("a"), WIDE("b")}},
      {WIDE("prog  a\tb \t"), {WIDE("prog"), WIDE("a"), WIDE("b")}},
      {WIDE("prog \"a\tb\""), {WIDE("prog"), WIDE("a\tb")}},
      {WIDE(R"(prog "a b" c)"), {WIDE("prog"), WIDE("a b"), WIDE("c")}},
      {WIDE(R"(prog a"b c"d)"), {WIDE("prog"), WIDE("ab cd")}},
      {WIDE(R"(prog "" "")"), {WIDE("prog"), WIDE(""), WIDE("")}},
      // Backslashes are literal unless a quote follows them.
      {WIDE(R"(prog a\\b c\ d\)"), {WIDE("prog"), WIDE(R"(a\\b)"), WIDE(R"(c\)"), WIDE(R"(d\)")}},
      {WIDE(R"(prog a\"b \"c)"), {WIDE("prog"), WIDE(R"(a"b)"), WIDE(R"("c)")}},
      {WIDE(R"(prog a\\"b c")"), {WIDE("prog"), WIDE(R"(a\b c)")}},
      {WIDE(R"(prog a\\\"b)"), {WIDE("prog"), WIDE(R"(a\"b)")}},
      {WIDE(R"(prog "a\\" b)"), {WIDE("prog"), WIDE(R"(a\)"), WIDE("b")}},
      {WIDE(R"(prog "a\\\\" b)"), {WIDE("prog"), WIDE(R"(a\\)"), WIDE("b")}},
      {WIDE(R"(prog "C:\dir\\" x)"), {WIDE("prog"), WIDE(R"(C:\dir\)"), WIDE("x")}},
      // A doubled quote inside quotes is a literal quote and ends the quoting.
      {WIDE(R"(prog "a""b")"), {WIDE("prog"), WIDE(R"(a"b)")}},
      {WIDE(R"(prog "a""b c")"), {WIDE("prog"), WIDE(R"(a"b)"), WIDE("c")}},
      {WIDE(R"(prog """")"), {WIDE("prog"), WIDE(R"(")")}},
      {WIDE(R"(prog """ x)"), {WIDE("prog"), WIDE(R"(")"), WIDE("x")}},
      // An unclosed quote runs to the end.
      {WIDE(R"(prog "unclosed  word)"), {WIDE("prog"), WIDE("unclosed  word")}},
      // The program word: quoted up to the next quote, else up to a blank,
      // with no escapes.
      {WIDE(R"("C:\Program Files\app.exe" x)"), {WIDE(R"(C:\Program Files\app.exe)"), WIDE("x")}},
      {WIDE(R"("C:\a b\app.exe"x y)"), {WIDE(R"(C:\a b\app.exe)"), WIDE("x"), WIDE("y")}},
      {WIDE(R"(C:\dir\\x"y z)"), {WIDE(R"(C:\dir\\x"y)"), WIDE("z")}},
      {WIDE(R"("unclosed program)"), {WIDE("unclosed program")}},
      {WIDE(R"("" a)"), {WIDE(""), WIDE("a")}},
      {WIDE(" a b"), {WIDE(""), WIDE("a"), WIDE("b")}},
      // As many words as the text can hold: one unit each, one blank apart.
      {WIDE(" a b c d e f g h"),
       {WIDE(""), WIDE("a"), WIDE("b"), WIDE("c"), WIDE("d"), WIDE("e"), WIDE("f"), WIDE("g"),
        WIDE("h")}},
      {WIDE(R"(""a b c)"), {WIDE(""), WIDE("a"), WIDE("b"), WIDE("c")}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(c.words, Split(c.text));
  }
}

TEST(CommandLineToArgvW, EmptyTextGivesTheExecutable) {
  WCHAR module[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, module, MAX_PATH), 0u);
  const Words words = Split(WIDE(""));
  ASSERT_EQ(1u, words.size());
  EXPECT_EQ(WideString(module), words[0]);
}

TEST(CommandLineToArgvW, RejectsAMissingCount) {
  SetLastError(0);
  EXPECT_EQ(nullptr, CommandLineToArgvW(WIDE("prog a"), nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

TEST(GetCommandLineW, IsOneProcessWideText) {
  LPWSTR text = GetCommandLineW();
  ASSERT_NE(nullptr, text);
  EXPECT_EQ(text, GetCommandLineW());
  EXPECT_FALSE(Split(text).empty());
}

#if !defined(_WIN32)
// A program that a parent other than the layer started gets a text the
// layer builds from its arguments (on Windows, and from a parent of the
// layer, it is what the parent passed). A child of this test, started
// directly, checks that splitting its text gives back exactly the arguments
// it was started with.
const char* const kChildArguments[] = {
    "plain",
    "two words",
    "",
    "tab\there",
    R"(quote"inside)",
    R"(trailing\)",
    R"(dir with space\)",
    R"(back\\"slash)",
    R"(\\)",
    R"(a\"b)",
    "ünïcødé",
    "\"",
    " ",
};

// Last, an argument longer than the layer reads from the kernel at once.
const std::string& LongArgument() {
  static const std::string text(100000, 'x');
  return text;
}

TEST(GetCommandLineW, SplitsBackIntoTheProcessArguments) {
  if (const char* child = getenv("WINAPI_COMMAND_LINE_CHILD"); child && *child) {
    const Words words = Split(GetCommandLineW());
    // argv[0], the gtest filter, then the arguments and the long one.
    ASSERT_EQ(3 + sizeof(kChildArguments) / sizeof(kChildArguments[0]), words.size());
    EXPECT_EQ(std::u16string(LongArgument().begin(), LongArgument().end()), words.back());
    EXPECT_EQ(WideString(u"program name with spaces"), words[0]);
    EXPECT_EQ(WideString(u"--gtest_filter=GetCommandLineW.SplitsBackIntoTheProcessArguments"),
              words[1]);
    for (size_t i = 0; i < sizeof(kChildArguments) / sizeof(kChildArguments[0]); ++i) {
      std::u16string expected;
      for (const char* p = kChildArguments[i]; *p;) {
        // The arguments are ASCII except one; decode that one by hand.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x80) {
          expected += static_cast<char16_t>(c);
          ++p;
        } else {
          expected += static_cast<char16_t>(((c & 0x1F) << 6) | (p[1] & 0x3F));
          p += 2;
        }
      }
      EXPECT_EQ(expected, words[2 + i]) << "argument " << i;
    }
    return;
  }
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(length, 0);
  self[length] = 0;
  std::vector<char*> argv;
  std::string program = "program name with spaces";
  std::string filter = "--gtest_filter=GetCommandLineW.SplitsBackIntoTheProcessArguments";
  argv.push_back(program.data());
  argv.push_back(filter.data());
  for (const char* argument : kChildArguments) argv.push_back(const_cast<char*>(argument));
  std::string long_argument = LongArgument();
  argv.push_back(long_argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment_text = {"WINAPI_COMMAND_LINE_CHILD=1"};
  std::vector<char*> environment = {environment_text[0].data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(0, posix_spawn(&pid, self, nullptr, nullptr, argv.data(), environment.data()));
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

// Arguments that need no quotes are their own text, blanks between them;
// an empty one, or one that needs quotes, anywhere among them is quoted.
TEST(GetCommandLineW, PlainArgumentsAreTheirOwnText) {
  const std::string filter = "--gtest_filter=GetCommandLineW.PlainArgumentsAreTheirOwnText";
  if (const char* expected = getenv("WINAPI_COMMAND_LINE_EXPECTED"); expected && *expected) {
    const std::string text(expected);
    EXPECT_EQ(WideString(text.begin(), text.end()), WideString(GetCommandLineW()));
    return;
  }
  const struct {
    std::vector<std::string> arguments;
    std::string text;
  } cases[] = {
      {{"a", "b\rc", "x=y"}, "a b\rc x=y"}, {{"a", "", "b"}, "a \"\" b"},    {{"a", ""}, "a \"\""},
      {{"a b", "c"}, "\"a b\" c"},          {{"c", "a\"b"}, "c \"a\\\"b\""},
  };
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(length, 0);
  self[length] = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> words = {"prog", filter};
    words.insert(words.end(), c.arguments.begin(), c.arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::string variable = "WINAPI_COMMAND_LINE_EXPECTED=prog " + filter + " " + c.text;
    char* environment[] = {variable.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(0, posix_spawn(&pid, self, nullptr, nullptr, argv.data(), environment));
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
  }
}

// Whether the arguments may hold a key is answered from the arguments alone:
// no for a key that no argument after the program holds (letters compared
// without case), yes when one does, and yes whenever the bytes are not all
// ASCII or the key has what quoting adds. A child started with the case's
// arguments checks each key against the answer the environment names.
TEST(ProcessArgumentsMayHold, IsNoOnlyWhenNoArgumentHoldsTheKey) {
  const std::string filter =
      "--gtest_filter=ProcessArgumentsMayHold.IsNoOnlyWhenNoArgumentHoldsTheKey";
  if (const char* keys = getenv("WINAPI_MAY_HOLD_KEYS"); keys && *keys) {
    // "<0 or 1><key>" for each key, separated by newlines.
    std::string list(keys);
    for (size_t start = 0; start < list.size();) {
      size_t end = list.find('\n', start);
      if (end == std::string::npos) end = list.size();
      const std::string entry = list.substr(start, end - start);
      EXPECT_EQ(entry[0] == '1', winapi::ProcessArgumentsMayHold(entry.substr(1))) << entry;
      start = end + 1;
    }
    return;
  }
  const struct {
    std::vector<std::string> arguments;
    std::vector<std::string> keys;
  } cases[] = {
      {{"-a000001", "/Keldrin-VERSION=2.0", "x"},
       {"1keldrin-version", "1gtest_filter", "1a000001", "1version=2", "0keldrin-versions",
        "0absent", "0keldrin-x", "1", "1a\"b", "1back\\slash"}},
      // The program word is no argument; a key never spans two arguments.
      {{"-ab", "cd"}, {"0keldrinprog", "0abcd", "0b c", "1ab", "1cd"}},
      // Letters outside ASCII may narrow to any byte.
      {{"-x", "\xC3\xBC"}, {"1absent", "1x"}},
  };
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(length, 0);
  self[length] = 0;
  for (const auto& c : cases) {
    std::vector<std::string> words = {"keldrinprog", filter};
    words.insert(words.end(), c.arguments.begin(), c.arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::string variable = "WINAPI_MAY_HOLD_KEYS=";
    for (const std::string& key : c.keys) variable += key + "\n";
    SCOPED_TRACE(variable);
    char* environment[] = {variable.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(0, posix_spawn(&pid, self, nullptr, nullptr, argv.data(), environment));
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
  }
}
#endif

}  // namespace
