/*
 * Runs the stripping, ASCII test, prefix and case mapping functions over literal inputs and
 * compares the results with values written out by hand. Most tests loop over a local array of
 * cases and attach the current input to each failure, since the assertion alone would not say
 * which row broke. Many rows sit just outside a rule: neighbours of a range, or units whose low
 * byte alone would qualify. No state passes from one test to another, so rows and tests can be
 * added in any order.
 */
#include "base/strings/string_util.h"

#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "text/test/wide_text.h"

namespace base {
namespace {

using text::test::AsVector;
using text::test::Units;

// The result is the overlap of the ends asked for and the ends that had something to remove,
// except for all-blank input, where it is simply the request. With STRIP_NONE even blank input
// must come back unchanged.
TEST(StringUtilTest, StripWhitespaceReportsTheEndsStripped) {
  struct Case {
    WideString input;
    StripEnds ends;
    WideString output;
    // Can be less than `ends`: "a " stripped with STRIP_BOTH reports STRIP_BACK, because nothing
    // was removed in front.
    StripEnds result;
  } const cases[] = {
      {WIDE(" a "), STRIP_BOTH, WIDE("a"), STRIP_BOTH},
      {WIDE("a "), STRIP_BOTH, WIDE("a"), STRIP_BACK},
      {WIDE(" a"), STRIP_BOTH, WIDE("a"), STRIP_FRONT},
      {WIDE("a"), STRIP_BOTH, WIDE("a"), STRIP_NONE},
      {WIDE(" a b "), STRIP_BOTH, WIDE("a b"), STRIP_BOTH},
      {WIDE("  a  "), STRIP_FRONT, WIDE("a  "), STRIP_FRONT},
      {WIDE("  a  "), STRIP_BACK, WIDE("  a"), STRIP_BACK},
      {WIDE("  a  "), STRIP_NONE, WIDE("  a  "), STRIP_NONE},
      // All blank: empty output, the requested ends come back.
      {WIDE(" \t "), STRIP_BOTH, WIDE(""), STRIP_BOTH},
      {WIDE(" \t "), STRIP_FRONT, WIDE(""), STRIP_FRONT},
      {WIDE(" \t "), STRIP_BACK, WIDE(""), STRIP_BACK},
      {WIDE(" \t "), STRIP_NONE, WIDE(" \t "), STRIP_NONE},
      {WIDE(""), STRIP_BOTH, WIDE(""), STRIP_NONE},
      {WIDE(""), STRIP_NONE, WIDE(""), STRIP_NONE},
      // Non-ASCII members of the set, and U+200B which is not one.
      {Units({0x3000, 'a', 0x00A0}), STRIP_BOTH, WIDE("a"), STRIP_BOTH},
      {Units({0x200C, 'a'}), STRIP_BOTH, WIDE("a"), STRIP_FRONT},
      {Units({0x200B, 'a', 0x200B}), STRIP_BOTH, Units({0x200B, 'a', 0x200B}), STRIP_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(AsVector(c.input)) + " ends " + std::to_string(c.ends));
    // Starts non-empty so that the function has to replace the old content. With an empty start,
    // the "" rows would pass even if the output were never written.
    WideString output = WIDE("junk");
    EXPECT_EQ(c.result, StripWhitespace(c.input, c.ends, &output));
    EXPECT_EQ(AsVector(c.output), AsVector(output));
  }
}

// Pins the set from both sides. The 27 distinct units listed here must each be stripped, and the
// table must have exactly 27 entries, so an additional member shows up even if no row below tries
// it.
TEST(StringUtilTest, WideWhitespaceSetIsExact) {
  const uint16_t whitespace[] = {0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085,
                                 0x00A0, 0x1680, 0x180E, 0x2000, 0x2001, 0x2002, 0x2003,
                                 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A,
                                 0x200C, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  // Counts the units before the terminating zero, which is not a member itself.
  size_t table_length = 0;
  while (kWideWhitespace[table_length] != 0) ++table_length;
  // Has to change together with the `whitespace` list above when a member is added or removed.
  EXPECT_EQ(27u, table_length);

  WideString output;
  for (uint16_t unit : whitespace) {
    // The trace prints the unit in decimal: 0x3000 appears as 12288.
    SCOPED_TRACE(unit);
    EXPECT_EQ(STRIP_BOTH, StripWhitespace(Units({unit, 'x', unit}), STRIP_BOTH, &output));
    EXPECT_EQ(WIDE("x"), output);
    // A named string, because TrimWhitespace returns a view into its argument and the checks below
    // read through that view.
    const WideString text = Units({unit, 'x', unit});
    EXPECT_EQ(WideStringView(WIDE("x")), TrimWhitespace(text, STRIP_BOTH));
    // The view must begin one unit into `text` itself; a view of some copy would have equal
    // content but another address.
    EXPECT_EQ(text.data() + 1, TrimWhitespace(text, STRIP_BOTH).data());
  }
  // Neighbours of the members, and the units whose low byte is whitespace.
  const uint16_t not_whitespace[] = {0x0008, 0x000E, 0x001F, 0x0021, 0x0084, 0x0086, 0x00A1,
                                     0x180D, 0x200B, 0x200D, 0x2027, 0x202A, 0x205E, 0x3001,
                                     0x0120, 0x0109, 0xFEFF, 0x167F, 0x1681};
  // 0x0120 and 0x0109 end in 0x20 and 0x09, so a comparison cut down to eight bits would take them
  // for a space and a tab.
  for (uint16_t unit : not_whitespace) {
    SCOPED_TRACE(unit);
    EXPECT_EQ(STRIP_NONE, StripWhitespace(Units({unit, 'x', unit}), STRIP_BOTH, &output));
    EXPECT_EQ(3u, output.size());
    // The temporary string lives until the end of the full expression, so taking the size of the
    // view here is valid; keeping the view for a later statement would not be.
    EXPECT_EQ(3u, TrimWhitespace(Units({unit, 'x', unit}), STRIP_BOTH).size());
  }
}

// U+00A0 and U+0085 are in the wide set, but bytes of the same value must stay: in UTF-8 they
// occur as continuation bytes, and stripping them could cut a character.
TEST(StringUtilTest, StripAsciiWhitespaceStripsOnlyTheSixAsciiBlanks) {
  // Some literals are split after a hex escape because a following 'a' would be read as another
  // hex digit. The row with zero bytes guards against counting the terminator of the set as a
  // member, as a strchr lookup would.
  struct Case {
    std::string input;
    std::string output;
    StripEnds result;
  } const cases[] = {
      {"\t\n\v\f\r a \t\n\v\f\r", "a", STRIP_BOTH},
      {" a b", "a b", STRIP_FRONT},
      {"\xA0"
       "a\xA0",
       "\xA0"
       "a\xA0",
       STRIP_NONE},
      {"\x85"
       "a",
       "\x85"
       "a",
       STRIP_NONE},
      {std::string("\0a\0", 3), std::string("\0a\0", 3), STRIP_NONE},
      {"\x1F"
       "a\x7F",
       "\x1F"
       "a\x7F",
       STRIP_NONE},
      {"   ", "", STRIP_BOTH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::string output = "junk";
    EXPECT_EQ(c.result, StripAsciiWhitespace(c.input, STRIP_BOTH, &output));
    EXPECT_EQ(c.output, output);
  }
}

// Input and output are the same object here, so clearing or shortening the output before both ends
// are known would destroy the text still to be read.
TEST(StringUtilTest, StripCharsMayWriteOverItsInput) {
  std::string narrow = "xyaxbyx";
  // "xy" goes from the front and "yx" from the back; the 'x' between 'a' and 'b' is a set member
  // too but stays, as stripping stops at the first non-member.
  EXPECT_EQ(STRIP_BOTH, StripChars(narrow, "xy", STRIP_BOTH, &narrow));
  EXPECT_EQ("axb", narrow);

  WideString wide = WIDE("..a.b..");
  EXPECT_EQ(STRIP_BACK, StripChars(wide, WIDE("."), STRIP_BACK, &wide));
  EXPECT_EQ(WIDE("..a.b"), wide);

  WideString blank = WIDE("...");
  // Every unit is a member, so stripping the front alone empties the string, and STRIP_FRONT is
  // reported rather than STRIP_BOTH.
  EXPECT_EQ(STRIP_FRONT, StripChars(blank, WIDE("."), STRIP_FRONT, &blank));
  EXPECT_EQ(WIDE(""), blank);
}

TEST(StringUtilTest, IsStringASCII) {
  // Where char is signed, "\x80" holds a negative value, and a plain "at most 0x7F" comparison
  // without a cast would accept it.
  struct NarrowCase {
    std::string text;
    bool ascii;
  } const narrow_cases[] = {
      {"", true},          {"abc", true},   {std::string("a\0b", 3), true},
      {"\x7F", true},      {"\x80", false}, {"abc\xFF", false},
      {"\xC3\xA9", false},
  };
  for (const NarrowCase& c : narrow_cases) {
    EXPECT_EQ(c.ascii, IsStringASCII(c.text)) << c.text;
  }

  // 0x4E2E ends in 0x2E, an ASCII '.', and 0xFF41 in 0x41, 'A', so the whole unit has to be
  // tested.
  struct WideCase {
    WideString text;
    bool ascii;
  } const wide_cases[] = {
      {WIDE(""), true},
      {WIDE("abc"), true},
      {Units({0x7F}), true},
      {Units({0x80}), false},
      // Units whose low byte is ASCII must not pass.
      {Units({'a', 0x0100}), false},
      {Units({0x4E2E}), false},
      {Units({0xFF41}), false},
      {Units({0xD83D, 0xDE00}), false},
  };
  for (const WideCase& c : wide_cases) {
    EXPECT_EQ(c.ascii, IsStringASCII(c.text)) << testing::PrintToString(AsVector(c.text));
  }
}

TEST(StringUtilTest, BeginsWith) {
  // '@' and '`' are 0x40 and 0x60, the same 0x20 apart as 'A' and 'a', so folding by that bit
  // without a range test would match them. The pair 0x00C9 and 0x00E9 has the same distance.
  struct Case {
    WideString text;
    WideString prefix;
    bool case_sensitive;
    bool result;
  } const cases[] = {
      {WIDE("C:\\Program Files\\X"), WIDE("c:\\program files"), false, true},
      {WIDE("C:\\Program Files\\X"), WIDE("c:\\program files"), true, false},
      {WIDE("C:\\Program Files\\X"), WIDE("C:\\Program Files"), true, true},
      {WIDE("abc"), WIDE("ABC"), false, true},
      {WIDE("ABC"), WIDE("abc"), false, true},
      {WIDE("abc"), WIDE("abcd"), false, false},
      {WIDE("abc"), WIDE("abcd"), true, false},
      {WIDE("abc"), WIDE(""), false, true},
      {WIDE("abc"), WIDE(""), true, true},
      {WIDE(""), WIDE(""), false, true},
      {WIDE(""), WIDE("a"), false, false},
      {WIDE("abc"), WIDE("abd"), false, false},
      // Only 'A'-'Z' fold: the bytes next to the letter ranges do not.
      {WIDE("@"), WIDE("`"), false, false},
      {WIDE("["), WIDE("{"), false, false},
      {WIDE("^"), WIDE("~"), false, false},
      // Non-ASCII letters compare unchanged, including those whose low byte
      // is an ASCII capital.
      {Units({0x00C9}), Units({0x00E9}), false, false},
      {Units({0x0141}), Units({0x0161}), false, false},
      {Units({0x0141, 'x'}), Units({0x0141}), false, true},
      {Units({0xFFFF, 0x8000}), Units({0xFFFF, 0x8000}), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(AsVector(c.text)) + " / " +
                 testing::PrintToString(AsVector(c.prefix)));
    EXPECT_EQ(c.result, BeginsWith(c.text, c.prefix, c.case_sensitive));
  }
}

TEST(StringUtilTest, AsciiCaseMappingTouchesOnlyAsciiLetters) {
  // '@', '[', '`' and '{' are the direct neighbours of the two letter ranges. 0xC1, 0xDA, 0xE1 and
  // 0xFA are 'A', 'Z', 'a' and 'z' with the top bit set, which a mapping that masks that bit would
  // change.
  const std::string input = "@AZ[`az{ Hello\x80\xC1\xDA\xE1\xFA\xFF";
  std::string lower = input;
  LowerAsciiInPlace(&lower);
  EXPECT_EQ("@az[`az{ hello\x80\xC1\xDA\xE1\xFA\xFF", lower);

  std::string upper = input;
  UpperAsciiInPlace(&upper);
  EXPECT_EQ("@AZ[`AZ{ HELLO\x80\xC1\xDA\xE1\xFA\xFF", upper);

  // The copying form must agree with the in-place one, and `input` must still hold its mixed case
  // afterwards.
  EXPECT_EQ(lower, LowerAsciiCopy(input));
  EXPECT_EQ("@AZ[`az{ Hello\x80\xC1\xDA\xE1\xFA\xFF", input);
}

}  // namespace
}  // namespace base
