/*
 * Tests the parsing of command-line text into a program word, switches and arguments, mostly by
 * comparing whole word lists, switch maps and the index of the first argument with written-out
 * expectations. Instances made on a text source are checked differently: an eagerly parsed twin
 * supplies the expected answers, and switch lookups run before anything that forces the parse, so
 * that both lookup paths are exercised. Those tests share one global text pointer, which has to be
 * set before an instance first reads it. The last test works on the process-wide instance and
 * depends on nothing having created it earlier in the process.
 */
#include "base/command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/strings/utf_string_conversions.h"
#include "base/test/check_capture.h"
#include "winapi/windows_api.h"

namespace base {
namespace {

using Words = std::vector<WideString>;

// One text and the full state expected after parsing it. The words are listed in stored order,
// with switch words moved ahead of the arguments, not in the order typed.
struct ParseCase {
  const WideChar* text;
  Words words;
  // One more than the number of switch words, since the program fills slot 0. Repeated switches
  // count separately: "prog --a=1 --a=2" gives 3 although the map holds a single entry.
  size_t first_argument_index;
  CommandLine::SwitchMap switches;
};

// Switch words are compared in rebuilt form, not as typed: the name is lower-cased, the value
// keeps its case, and an empty value drops the "=", so "--a=" is stored as "--a". Arguments such
// as "-", "/" and whatever follows "--" stay as they are.
TEST(CommandLine, ParsesSwitchesAndArguments) {
  const ParseCase cases[] = {
      {WIDE("prog a --x=1 b"),
       {WIDE("prog"), WIDE("--x=1"), WIDE("a"), WIDE("b")},
       2,
       {{"x", WIDE("1")}}},
      {WIDE("prog --Foo=Bar"), {WIDE("prog"), WIDE("--foo=Bar")}, 2, {{"foo", WIDE("Bar")}}},
      {WIDE("prog /Foo -bar"),
       {WIDE("prog"), WIDE("/foo"), WIDE("-bar")},
       3,
       {{"bar", WIDE("")}, {"foo", WIDE("")}}},
      {WIDE("prog --a=1 --a=2"),
       {WIDE("prog"), WIDE("--a=1"), WIDE("--a=2")},
       3,
       {{"a", WIDE("2")}}},
      {WIDE("prog --a=b=c"), {WIDE("prog"), WIDE("--a=b=c")}, 2, {{"a", WIDE("b=c")}}},
      {WIDE("prog --a="), {WIDE("prog"), WIDE("--a")}, 2, {{"a", WIDE("")}}},
      {WIDE("prog -- --x y"), {WIDE("prog"), WIDE("--"), WIDE("--x"), WIDE("y")}, 1, {}},
      {WIDE("prog - / --"), {WIDE("prog"), WIDE("-"), WIDE("/"), WIDE("--")}, 1, {}},
      {WIDE("prog -=v"), {WIDE("prog"), WIDE("-=v")}, 2, {{"", WIDE("v")}}},
      // Quoted words are split by the platform's rules and then stripped.
      {WIDE("prog \"  a \" \"   \" \"--Q=two words\""),
       {WIDE("prog"), WIDE("--q=two words"), WIDE("a"), WIDE("")},
       2,
       {{"q", WIDE("two words")}}},
      {WIDE("  \"C:\\Program Files\\app.exe\"  x  "),
       {WIDE("C:\\Program Files\\app.exe"), WIDE("x")},
       1,
       {}},
      // Switches added later still come before every argument.
      {WIDE("prog a -b c /d=1"),
       {WIDE("prog"), WIDE("-b"), WIDE("/d=1"), WIDE("a"), WIDE("c")},
       3,
       {{"b", WIDE("")}, {"d", WIDE("1")}}},
  };
  for (const ParseCase& c : cases) {
    // The loop variable is a reference into the array, so the pointer difference is the index of
    // the case; iterating by value would break this.
    SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
    CommandLine line;
    line.ParseText(c.text);
    EXPECT_EQ(c.words, line.words());
    EXPECT_EQ(c.first_argument_index, line.first_argument_index());
    EXPECT_EQ(c.switches, line.switch_values());
  }
}

// Many arguments followed by many switches, then both mixed: every switch
// word still lands before every argument, each group in its own order.
TEST(CommandLine, LargeMixedCommandLineKeepsSwitchesBeforeArguments) {
  constexpr int kEach = 20000;
  WideString text = WIDE("prog");
  Words switch_words;
  Words arguments;
  CommandLine::SwitchMap switches;
  auto argument = [&](int i) {
    const WideString word = WIDE("arg") + WideFromAscii(std::to_string(i));
    text += WIDE(" ") + word;
    arguments.push_back(word);
  };
  // Names repeat every 1000 values while the words are all kept, so the map ends with 1000 entries
  // holding the last value written. For example, "s0" is set by 0, 1000 and so on up to 39000, and
  // 39000 is what must remain.
  auto option = [&](int i) {
    const std::string name = "s" + std::to_string(i % 1000);
    const WideString value = WideFromAscii(std::to_string(i));
    text += WIDE(" --") + WideFromAscii(name) + WIDE("=") + value;
    switch_words.push_back(WIDE("--") + WideFromAscii(name) + WIDE("=") + value);
    switches[name] = value;
  };
  // All arguments come before the first switch here, the costly layout for a parser that inserts
  // switch words one by one: every insertion would shift 20000 arguments.
  for (int i = 0; i < kEach; ++i) argument(i);
  for (int i = 0; i < kEach; ++i) option(i);
  for (int i = kEach; i < 2 * kEach; ++i) {
    argument(i);
    option(i);
  }
  CommandLine line;
  line.ParseText(text);
  Words expected{WIDE("prog")};
  expected.insert(expected.end(), switch_words.begin(), switch_words.end());
  expected.insert(expected.end(), arguments.begin(), arguments.end());
  EXPECT_EQ(expected, line.words());
  // The two loops add 20000 switch words each, so the arguments start at 40001.
  EXPECT_EQ(1 + switch_words.size(), line.first_argument_index());
  EXPECT_EQ(switches, line.switch_values());
}

TEST(CommandLine, SwitchLookupsFoldCaseButKeepPrefixes) {
  CommandLine line;
  line.ParseText(WIDE("prog --Foo=Bar --empty="));
  EXPECT_TRUE(line.ContainsSwitch("FOO"));
  EXPECT_TRUE(line.ContainsSwitch("foo"));
  // The stored key is "foo", and a lookup does not strip prefixes, so "--foo" is a different name.
  EXPECT_FALSE(line.ContainsSwitch("--foo"));
  EXPECT_EQ(WIDE("Bar"), line.SwitchValue("fOo"));
  // An empty value and an absent switch read the same; ContainsSwitch tells.
  EXPECT_TRUE(line.ContainsSwitch("empty"));
  EXPECT_EQ(WideString(), line.SwitchValue("empty"));
  EXPECT_FALSE(line.ContainsSwitch("absent"));
  EXPECT_EQ(WideString(), line.SwitchValue("absent"));
}

TEST(CommandLine, BlankTextLeavesTheObjectAsItWas) {
  for (const WideChar* text : {WIDE(""), WIDE("  \t \r\n")}) {
    CommandLine fresh;
    fresh.ParseText(text);
    // The braces build a list of one empty word, not an empty list: even an untouched object keeps
    // a slot for the program, which is why the argument index is 1.
    EXPECT_EQ(Words{WideString()}, fresh.words());
    EXPECT_EQ(1u, fresh.first_argument_index());
    EXPECT_TRUE(fresh.switch_values().empty());

    CommandLine used;
    used.ParseText(WIDE("prog --x a"));
    used.ParseText(text);
    EXPECT_EQ((Words{WIDE("prog"), WIDE("--x"), WIDE("a")}), used.words());
  }
}

// Nothing from the earlier parse may survive a reset: the old switch has to vanish from the map as
// well as from the words. The padded " prog " also shows that stripping applies to word 0.
TEST(CommandLine, ResetFromWordsStartsOver) {
  CommandLine line;
  line.ParseText(WIDE("old --old=1 arg"));
  const WideChar* const words[] = {WIDE(" prog "), WIDE("--New"), WIDE("x")};
  line.ResetFromWords(3, words);
  EXPECT_EQ((Words{WIDE("prog"), WIDE("--new"), WIDE("x")}), line.words());
  EXPECT_EQ(2u, line.first_argument_index());
  EXPECT_FALSE(line.ContainsSwitch("old"));

  // The array still holds three words, so this shows that the count alone decides; the object
  // falls back to one empty program word.
  for (int count : {0, -1}) {
    line.ResetFromWords(count, words);
    EXPECT_EQ(Words{WideString()}, line.words());
    EXPECT_EQ(1u, line.first_argument_index());
    EXPECT_TRUE(line.switch_values().empty());
  }
}

TEST(CommandLine, ResetFromItsOwnWordsKeepsThem) {
  CommandLine line;
  line.ParseText(WIDE("prog arg --b=2 -- --c"));
  // A copy is needed because words() returns a reference to the very vector being reset. The same
  // aliasing is the point of the next call: the reset must not clear its input before reading it.
  const Words words = line.words();
  line.ResetFromWords(line.words());
  EXPECT_EQ(words, line.words());
  // The stored order is prog, --b=2, arg, --, --c. Reading it again gives the same split, because
  // "--" was kept as a word and still shields "--c" from becoming a switch.
  EXPECT_EQ(2u, line.first_argument_index());
  EXPECT_EQ(WIDE("2"), line.SwitchValue("b"));
}

// The argument goes in first, so the three switches must be placed before it while keeping their
// own order. A name without a prefix gets "--"; "/" and "--" are kept as given.
TEST(CommandLine, AddSwitchKeepsTheGivenPrefix) {
  CommandLine line;
  line.AddArgument(WIDE("arg"));
  line.AddSwitch("Plain", WIDE("V"));
  line.AddSwitch("/Slash", WIDE(""));
  line.AddSwitch("--Dashes", WIDE("x=y"));
  EXPECT_EQ((Words{WIDE(""), WIDE("--plain=V"), WIDE("/slash"), WIDE("--dashes=x=y"), WIDE("arg")}),
            line.words());
  EXPECT_EQ(4u, line.first_argument_index());
  EXPECT_EQ(WIDE("x=y"), line.SwitchValue("dashes"));
  EXPECT_TRUE(line.ContainsSwitch("slash"));
}

// Names are meant to be ASCII; other units are cut to their low eight bits.
TEST(CommandLine, NonAsciiSwitchNamesKeepTheirLowBytes) {
  CommandLine line;
  // Spelled out unit by unit, with its own ending zero, so that the exact values do not depend on
  // the source file's encoding.
  const WideChar text[] = {'p', ' ', '-', '-', 0x00DC, 'x', '=', 'v', ' ', '/', 0x0141, 'B', 0};
  line.ParseText(text);
  EXPECT_TRUE(line.ContainsSwitch("\xDCx"));
  // Only the ASCII "X" is folded; the byte 0xDC has to pass through lower-casing unchanged for
  // this lookup to match.
  EXPECT_EQ(WIDE("v"), line.SwitchValue("\xDCX"));
  // U+0141 becomes 'A', which is then lower-cased like any ASCII letter.
  EXPECT_TRUE(line.ContainsSwitch("ab"));
  EXPECT_EQ(3u, line.first_argument_index());
}

// The text the pending instances below read.
const WideChar* g_pending_text = nullptr;
// Returns whatever the global holds at the time of the call. A pending instance calls it late, so
// the global must be set before the first query and left alone while that instance is in use.
const WideChar* PendingText() { return g_pending_text; }

std::string UpperCopy(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  }
  return text;
}

// An instance made on a text answers every query as ParseText on that text
// does: switch queries before the parse (which find the name in the split
// words), the parse itself, and queries after it.
TEST(CommandLine, PendingTextAnswersAsParsingIt) {
  // U+012D is not a dash as a wide unit, so the prefix is the single "-" before it; once narrowed,
  // the name becomes "-q". That is why both "q" and "-q" are among the names asked below.
  const WideChar dash_unit[] = {'p',    ' ', '-', 0x012D, 'q', '=', '1',    ' ', '-', '-',
                                0x00DC, 'x', '=', 'v',    ' ', '/', 0x0141, 'B', 0};
  const WideChar* const texts[] = {
      WIDE("prog a --x=1 b"),
      WIDE("prog --Foo=Bar -FOO=baz /foo=last"),
      WIDE("prog --a=b=c --empty= -e"),
      WIDE("prog --x=1 \"--X=\""),
      // "--" ends the switches, also when only whitespace surrounds it.
      WIDE("prog --x=1 -- --x=2 -y"),
      WIDE("prog --x=1 \" -- \" --x=2 -y"),
      WIDE("prog - / -- -x"),
      // Names split by quotes and backslashes in the text.
      WIDE("prog -kel\"drin\"-Version=1 --\"x\"=2 -\\\"a\\\"=3 -f\\oo=4"),
      WIDE("prog \"-x \" \"-x=\" \"--\t\" -x=3"),
      WIDE("prog \" -x=1\" \"\t/X=2\" --xy=3 -x -xx"),
      // Empty names, and a third dash that stays in the name.
      WIDE("prog -=v --=w ---a --a=2"),
      // Words stripped of whitespace, and whitespace-only words.
      WIDE("prog \"  --Keldrin-Version=1.2.3  \" \"   \" \"--k=two words\""),
      WIDE("  \"C:\\Program Files\\app.exe\"  --x  "),
      WIDE("prog \"--x=1  \"\t"),
      WIDE("prog --keldrin-version=\"2.0\" --keldrin-version"),
      WIDE("prog \"unclosed --x=1"),
      WIDE("prog"),
      WIDE(""),
      WIDE("  \t "),
      // Units outside ASCII keep their low byte; U+012D narrows to '-'.
      dash_unit,
  };
  for (const WideChar* text : texts) {
    SCOPED_TRACE(::testing::Message() << "case " << (&text - texts));
    CommandLine parsed;
    parsed.ParseText(text);
    // Besides names that occur, the list holds near misses: prefixed forms, the partial "fo", and
    // names containing a quote or a backslash.
    std::vector<std::string> names = {"",
                                      "x",
                                      "X",
                                      "--x",
                                      "-x",
                                      "/x",
                                      "y",
                                      "a",
                                      "-a",
                                      "e",
                                      "foo",
                                      "k",
                                      "q",
                                      "-q",
                                      "ab",
                                      "\"a\"",
                                      "f\\oo",
                                      "fo",
                                      "keldrin-version",
                                      "KELDRIN-VERSION",
                                      "absent"};
    // Adds every name the parse really found, so a text with unusual names is still queried for
    // them, in both cases.
    for (const auto& entry : parsed.switch_values()) {
      names.push_back(entry.first);
      names.push_back(UpperCopy(entry.first));
    }
    g_pending_text = text;
    CommandLine pending(&PendingText);
    // These lookups must precede words(), which would parse the text and leave the search through
    // the split words untested. For --x=1 followed by "--X=", both sides must give the empty last
    // value.
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      EXPECT_EQ(parsed.ContainsSwitch(name), pending.ContainsSwitch(name));
      EXPECT_EQ(parsed.SwitchValue(name), pending.SwitchValue(name));
    }
    EXPECT_EQ(parsed.words(), pending.words());
    EXPECT_EQ(parsed.first_argument_index(), pending.first_argument_index());
    EXPECT_EQ(parsed.switch_values(), pending.switch_values());
    // The same names again, now answered from the parsed map.
    for (const std::string& name : names) {
      EXPECT_EQ(parsed.SwitchValue(name), pending.SwitchValue(name)) << name;
    }
  }
}

// Every change, and a copy, starts from the parsed text.
TEST(CommandLine, PendingTextIsParsedBeforeAnyChange) {
  g_pending_text = WIDE("prog --x=1 arg");
  const Words parsed_words{WIDE("prog"), WIDE("--x=1"), WIDE("arg")};
  {
    CommandLine line(&PendingText);
    line.AddSwitch("Y", WIDE("2"));
    EXPECT_EQ((Words{WIDE("prog"), WIDE("--x=1"), WIDE("--y=2"), WIDE("arg")}), line.words());
  }
  {
    CommandLine line(&PendingText);
    line.AddArgument(WIDE("more"));
    EXPECT_EQ((Words{WIDE("prog"), WIDE("--x=1"), WIDE("arg"), WIDE("more")}), line.words());
    EXPECT_EQ(WIDE("1"), line.SwitchValue("x"));
  }
  {
    // A blank text leaves the object as it was: holding the pending text.
    CommandLine line(&PendingText);
    line.ParseText(WIDE("  "));
    EXPECT_EQ(parsed_words, line.words());
  }
  {
    CommandLine line(&PendingText);
    // The new text must also end the pending state; otherwise a later query could bring back "x"
    // from the old text.
    line.ParseText(WIDE("other -z"));
    EXPECT_EQ((Words{WIDE("other"), WIDE("-z")}), line.words());
    EXPECT_FALSE(line.ContainsSwitch("x"));
  }
  {
    CommandLine line(&PendingText);
    line.ResetFromWords(line.words());
    EXPECT_EQ(parsed_words, line.words());
  }
  {
    const CommandLine line(&PendingText);
    CommandLine copy(line);
    EXPECT_EQ(parsed_words, copy.words());
    // The target is itself still pending, so assignment has to replace that state too, not just
    // the stored words.
    CommandLine assigned(&PendingText);
    assigned = CommandLine();
    EXPECT_EQ(Words{WideString()}, assigned.words());
    EXPECT_FALSE(assigned.ContainsSwitch("x"));
  }
}

TEST(SplitSwitch, AcceptsOnlyAPrefixWithSomethingAfterIt) {
  struct Case {
    const WideChar* word;
    bool is_switch;
    const WideChar* name;
    const WideChar* value;
    size_t prefix;
  };
  const Case cases[] = {
      {WIDE("--a=b"), true, WIDE("--a"), WIDE("b"), 2},
      {WIDE("-a"), true, WIDE("-a"), WIDE(""), 1},
      {WIDE("/a=b=c"), true, WIDE("/a"), WIDE("b=c"), 1},
      {WIDE("---a"), true, WIDE("---a"), WIDE(""), 2},
      {WIDE("-="), true, WIDE("-"), WIDE(""), 1},
      {WIDE("--"), false, WIDE(""), WIDE(""), 2},
      {WIDE("-"), false, WIDE(""), WIDE(""), 1},
      {WIDE("a=-b"), false, WIDE(""), WIDE(""), 0},
      {WIDE(""), false, WIDE(""), WIDE(""), 0},
      {WIDE("\\a"), false, WIDE(""), WIDE(""), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
    // Filled beforehand so that the rejected words prove both outputs are emptied even when the
    // result is false.
    WideString name = WIDE("stale");
    WideString value = WIDE("stale");
    EXPECT_EQ(c.is_switch, SplitSwitch(c.word, &name, &value));
    EXPECT_EQ(c.name, name);
    EXPECT_EQ(c.value, value);
    // The prefix length is independent of the verdict: "--" has a prefix of 2 yet is no switch, as
    // nothing follows it.
    EXPECT_EQ(c.prefix, SwitchPrefixLength(c.word));
  }
}

// The steps are order-dependent: the null result can only be seen before creation, and the
// instance then lasts for the rest of the process.
TEST(CommandLine, ProcessInstanceIsCreatedOnce) {
  CommandLine* before_creation = nullptr;
  const std::string reported =
      test::ChecksReportedBy([&] { before_creation = CommandLine::Current(); });
  EXPECT_EQ(nullptr, before_creation);
  EXPECT_NE(std::string::npos,
            reported.find("command_line(214)] Check failed: current_process_commandline_. "))
      << reported;

  EXPECT_TRUE(CommandLine::CreateForProcess());
  CommandLine* current = CommandLine::Current();
  ASSERT_NE(nullptr, current);
  // Asked before anything parses it, the process's text gives the answers
  // that parsing it gives.
  CommandLine parsed;
  parsed.ParseText(GetCommandLineW());
  // Whether the filter flag is present depends on how the test binary was started, so the answers
  // are compared with a parsed twin instead of fixed values. This comes before words(), which
  // would force the parse.
  for (const char* name : {"gtest_filter", "GTEST_FILTER", "absent"}) {
    EXPECT_EQ(parsed.ContainsSwitch(name), current->ContainsSwitch(name)) << name;
    EXPECT_EQ(parsed.SwitchValue(name), current->SwitchValue(name)) << name;
  }
  EXPECT_EQ(parsed.words(), current->words());
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  ASSERT_NE(nullptr, words);
  EXPECT_EQ(WideString(words[0]), current->words()[0]);
  // The word array is a single block owned by the caller, so it is released only after words[0]
  // has been compared.
  LocalFree(words);

  // The marker tells the existing instance from a fresh one: it must still be there after the
  // second creation is refused.
  current->AddSwitch("marker", WIDE("1"));
  EXPECT_FALSE(CommandLine::CreateForProcess());
  EXPECT_EQ(current, CommandLine::Current());
  EXPECT_TRUE(CommandLine::Current()->ContainsSwitch("marker"));
}

}  // namespace
}  // namespace base
