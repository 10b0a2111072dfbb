/*
 * Checks the conversion loops that take an int length, the decoder for a single UTF-8 tail, and
 * the ASCII widening and narrowing. Each table gives the input, the expected text or code point
 * and whatever else the call reports: a success flag, a moved index or a check message. Results
 * are mostly compared as Hex or AsVector values, so that malformed or unprintable text stays
 * legible in a failure. The narrowing test runs each conversion twice, with checks on and off, and
 * expects the same bytes from both.
 */
#include "base/strings/utf_string_conversions.h"

#include <cstdint>
#include <string>
#include <vector>

#include "base/test/check_capture.h"
#include "gtest/gtest.h"
#include "text/test/wide_text.h"

namespace base {
namespace {

using text::test::AsVector;
using text::test::Hex;
using text::test::Units;

// The int-length loops are the codec's (whose own tests cover the
// conversions): they append, report a replacement and take nothing from a
// length below 1.
TEST(UtfStringConversionsTest, IntLengthLoopsAppendAndReportReplacements) {
  struct Utf8Case {
    std::string utf8;
    // Passed as it stands and may be shorter than the text: 2 turns "abc" into "ab", and cuts the
    // three-byte 0x20AC into a single U+FFFD.
    int length;
    WideString appended;
    // False still comes with output. In "\xE2(\xA1" the lead has no continuation byte after it and
    // becomes one U+FFFD, '(' survives, and the stray 0xA1 becomes a second one.
    bool success;
  } const utf8_cases[] = {
      {"", 0, WIDE(""), true},
      {"abc", 0, WIDE(""), true},
      {"abc", -1, WIDE(""), true},
      {"abc", 2, WIDE("ab"), true},
      {std::string("a\0b", 3), 3, Units({'a', 0, 'b'}), true},
      {"\xE2\x82\xAC", 3, Units({0x20AC}), true},
      {"\xE2\x82\xAC", 2, Units({0xFFFD}), false},
      {"\xE2(\xA1", 3, Units({0xFFFD, '(', 0xFFFD}), false},
  };
  for (const Utf8Case& c : utf8_cases) {
    SCOPED_TRACE(Hex(c.utf8) + " length " + std::to_string(c.length));
    // The leading "x" must survive, which shows that the loop appends instead of replacing, also
    // when the length is below 1.
    WideString looped = WIDE("x");
    EXPECT_EQ(c.success, Utf8ToUtf16Units(c.utf8.data(), c.length, &looped));
    EXPECT_EQ(AsVector(WIDE("x") + c.appended), AsVector(looped));
  }

  struct Utf16Case {
    WideString wide;
    // Counted in units, not characters: 1 splits the pair 0xD83D 0xDE00, and the lone half becomes
    // U+FFFD, the bytes EF BF BD.
    int length;
    std::string appended;
    bool success;
  } const utf16_cases[] = {
      {WIDE(""), 0, "", true},
      {WIDE("abc"), 0, "", true},
      {WIDE("abc"), -1, "", true},
      {WIDE("abc"), 2, "ab", true},
      {Units({0xD83D, 0xDE00}), 2, "\xF0\x9F\x98\x80", true},
      {Units({0xD83D, 0xDE00}), 1, "\xEF\xBF\xBD", false},
      {Units({0xDC00, 'a'}), 2,
       "\xEF\xBF\xBD"
       "a",
       false},
  };
  for (const Utf16Case& c : utf16_cases) {
    SCOPED_TRACE(testing::PrintToString(AsVector(c.wide)) + " length " + std::to_string(c.length));
    std::string looped = "x";
    EXPECT_EQ(c.success, Utf16ToUtf8Bytes(c.wide.data(), c.length, &looped));
    EXPECT_EQ(Hex("x" + c.appended), Hex(looped));
  }
}

// Besides the code point, each row pins where the index stops, since a caller resumes there. 0xF8
// announces four trail bytes, so its row ends at 5, before the 'z'; 0xFC announces five, so its
// row ends at 6 with one continuation byte left over.
TEST(UtfStringConversionsTest, DecodeUtf8TailTakesWellFormedTailsAndSkipsWhatOneReplacementCovers) {
  // The lead byte is passed by itself; `bytes` holds what precedes the tail
  // (the lead too, as callers have it) and the tail.
  struct Case {
    const char* what;
    std::string bytes;
    int length;  // -1: the whole of bytes.
    // Index of the first byte after the lead, hence 3 for "ab\xC3\xA9z".
    int start;
    // Decides the decoding, whatever byte lies before `start`: "x\xA9" with lead 0xC3 gives 0xE9.
    unsigned char lead;
    CodePoint code_point;
    // Equal to `start` when no continuation byte follows the lead, or when the lead is outside
    // 0xC0 to 0xFD and nothing is read.
    int end;
  } const cases[] = {
      {"2 bytes", "\xC3\xA9", -1, 1, 0xC3, 0xE9, 2},
      {"2 bytes, smallest", "\xC2\x80", -1, 1, 0xC2, 0x80, 2},
      {"3 bytes", "\xE2\x82\xAC", -1, 1, 0xE2, 0x20AC, 3},
      {"3 bytes, smallest", "\xE0\xA0\x80", -1, 1, 0xE0, 0x800, 3},
      {"3 bytes, last below the surrogates", "\xED\x9F\xBF", -1, 1, 0xED, 0xD7FF, 3},
      {"3 bytes, a noncharacter", "\xEF\xBF\xBE", -1, 1, 0xEF, 0xFFFE, 3},
      {"4 bytes", "\xF0\x9F\x98\x80", -1, 1, 0xF0, 0x1F600, 4},
      {"4 bytes, largest", "\xF4\x8F\xBF\xBF", -1, 1, 0xF4, 0x10FFFF, 4},
      {"after other text", "ab\xC3\xA9z", -1, 3, 0xC3, 0xE9, 4},
      {"the lead argument, not the byte before", "x\xA9", -1, 1, 0xC3, 0xE9, 2},
      {"overlong 2", "\xC0\x80", -1, 1, 0xC0, kInvalidCodePoint, 2},
      {"overlong 2, largest", "\xC1\xBF", -1, 1, 0xC1, kInvalidCodePoint, 2},
      {"overlong 3", "\xE0\x9F\xBF", -1, 1, 0xE0, kInvalidCodePoint, 3},
      {"overlong 4", "\xF0\x8F\xBF\xBF", -1, 1, 0xF0, kInvalidCodePoint, 4},
      {"lead surrogate", "\xED\xA0\x80", -1, 1, 0xED, kInvalidCodePoint, 3},
      {"trail surrogate", "\xED\xBF\xBF", -1, 1, 0xED, kInvalidCodePoint, 3},
      {"above U+10FFFF", "\xF4\x90\x80\x80", -1, 1, 0xF4, kInvalidCodePoint, 4},
      {"lead F5", "\xF5\x80\x80\x80", -1, 1, 0xF5, kInvalidCodePoint, 4},
      {"lead F7", "\xF7\xBF\xBF\xBFz", -1, 1, 0xF7, kInvalidCodePoint, 4},
      {"5 bytes", "\xF8\x88\x80\x80\x80z", -1, 1, 0xF8, kInvalidCodePoint, 5},
      {"6 bytes", "\xFC\x84\x80\x80\x80\x80\x80", -1, 1, 0xFC, kInvalidCodePoint, 6},
      {"first trail not a continuation", "\xE2\x28\xA1", -1, 1, 0xE2, kInvalidCodePoint, 1},
      {"second trail not a continuation", "\xE2\x82\x41", -1, 1, 0xE2, kInvalidCodePoint, 2},
      {"truncated 2", "\xC3", -1, 1, 0xC3, kInvalidCodePoint, 1},
      {"truncated 3", "\xE2\x82", -1, 1, 0xE2, kInvalidCodePoint, 2},
      {"truncated 4", "\xF0\x9F\x98", -1, 1, 0xF0, kInvalidCodePoint, 3},
      {"truncated, then no continuation", "\xF0\x9F\x41", -1, 1, 0xF0, kInvalidCodePoint, 2},
      {"cut by the length", "\xE2\x82\xAC", 2, 1, 0xE2, kInvalidCodePoint, 2},
      {"cut by the length, at the lead", "\xC3\xA9", 1, 1, 0xC3, kInvalidCodePoint, 1},
      {"a continuation byte is no lead", "\x80\x80", -1, 1, 0x80, kInvalidCodePoint, 1},
      {"ASCII is no lead", "A\x80", -1, 1, 'A', kInvalidCodePoint, 1},
      {"FE is no lead", "\xFE\x80", -1, 1, 0xFE, kInvalidCodePoint, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each row, because the call moves it.
    int index = c.start;
    // The length counts from the start of `bytes`, not from the index: length 2 with index 1
    // leaves one trail byte, so "\xE2\x82\xAC" is cut and the index stops at 2.
    const int length = c.length < 0 ? static_cast<int>(c.bytes.size()) : c.length;
    EXPECT_EQ(c.code_point, DecodeUtf8Tail(c.bytes.data(), &index, length, c.lead));
    EXPECT_EQ(c.end, index);
  }
  // The rows above use the constant by name and would pass with another value; this pins the
  // number.
  EXPECT_EQ(-1, kInvalidCodePoint);
}

TEST(UtfStringConversionsTest, AsciiWidening) {
  EXPECT_EQ(WIDE(""), WideFromAscii(""));
  EXPECT_EQ(WIDE("Framework_VERSION"), WideFromAscii("Framework_VERSION"));
  // The explicit length keeps the zero byte, where a plain literal would end at it.
  EXPECT_EQ(Units({'a', 0, 'b'}), WideFromAscii(std::string("a\0b", 3)));
  // Outside the contract, but bytes must not be sign-extended.
  EXPECT_EQ(AsVector(Units({0x80, 0xE9, 0xFF})), AsVector(WideFromAscii("\x80\xE9\xFF")));
}

// A failed check only reports; the conversion carries on and keeps the low byte of each unit, so
// 0x4E2E yields 0x2E, a '.'.
TEST(UtfStringConversionsTest, AsciiNarrowingKeepsLowBytesAndReportsNonAscii) {
  struct Case {
    WideString wide;
    std::string ascii;
    // Part of the expected report. The place, the number and the condition text come from the
    // CHECK_AT line in AsciiFromWide, so editing that line means editing these strings. The
    // offending text follows in UTF-8: 0xE9 appears as C3 A9.
    const char* message;  // Null: no check fires.
  } const cases[] = {
      {WIDE(""), "", nullptr},
      {WIDE("3.1.0.7"), "3.1.0.7", nullptr},
      {Units({0x7F}), "\x7F", nullptr},
      {Units({'v', 0xE9}), "v\xE9",
       ":string_util(370)] Check failed: IsStringASCII(wide). v\xC3\xA9\n"},
      {Units({0x4E2E}), "\x2E",
       ":string_util(370)] Check failed: IsStringASCII(wide). \xE4\xB8\xAE\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(AsVector(c.wide)));
    std::string ascii;
    // ChecksReportedBy returns what was written, so the converted string leaves the lambda through
    // the captured variable.
    const std::string written = test::ChecksReportedBy([&] { ascii = AsciiFromWide(c.wide); });
    EXPECT_EQ(Hex(c.ascii), Hex(ascii));
    if (c.message == nullptr) {
      EXPECT_EQ("", written);
    } else {
      // Looks for a fragment only, so whatever else the report contains does not matter.
      EXPECT_NE(std::string::npos, written.find(c.message)) << written;
    }

    // With checks off nothing is written and the result is the same.
    std::string quiet_ascii;
    EXPECT_EQ("", test::ChecksReportedBy([&] { quiet_ascii = AsciiFromWide(c.wide); },
                                         test::Checks::kOff));
    // Turning checks off must silence the report without changing the returned bytes.
    EXPECT_EQ(Hex(c.ascii), Hex(quiet_ascii));
  }
}

}  // namespace
}  // namespace base
