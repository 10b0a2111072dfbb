/*
 * Checks the folding from single units up to whole strings, then the comparison on pairs, running
 * the byte and wide overloads over the same cases so that they cannot drift apart.
 */
#include "text/ascii_case.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "text/utf_codec.h"

namespace text {
namespace {

TEST(AsciiCase, FoldingChangesOnlyAsciiCapitals) {
  // '@', '[', '`' and '{' sit just outside the letter ranges and catch a bound off by one; 0x0141
  // has the low byte of 'A' (0x41) and catches a fold that looks at one byte only.
  const struct {
    WideChar in;
    WideChar out;
  } kUnits[] = {
      {u'A', u'a'},     {u'Z', u'z'},     {u'a', u'a'},     {u'z', u'z'}, {u'@', u'@'},
      {u'[', u'['},     {u'`', u'`'},     {u'{', u'{'},     {u'0', u'0'}, {0x00C4, 0x00C4},
      {0x0130, 0x0130}, {0xFF21, 0xFF21}, {0x0141, 0x0141},
  };
  for (const auto& c : kUnits) {
    EXPECT_EQ(c.out, FoldAsciiCase(c.in)) << static_cast<int>(c.in);
    if (c.in < 0x80) {
      EXPECT_EQ(static_cast<char>(c.out), FoldAsciiCase(static_cast<char>(c.in)));
    }
  }
  // Bytes of UTF-8 text above 0x7F are never letters to fold.
  for (int byte = 0x80; byte < 0x100; ++byte) {
    // Where char is signed, 0x80 becomes -128, below 'A'; where it is unsigned, it lies above 'Z'.
    // Both must keep it.
    EXPECT_EQ(static_cast<char>(byte), FoldAsciiCase(static_cast<char>(byte))) << byte;
  }
  EXPECT_EQ(WIDE("kernel32.dll \u00c4"),
            FoldedAsciiCase(WideStringView(WIDE("KERNEL32.Dll \u00c4"))));
  EXPECT_EQ("software\\qavorin \xc3\x84",
            FoldedAsciiCase(std::string_view("SOFTWARE\\Qavorin \xc3\x84")));

  const struct {
    const char* a;
    const char* b;
    bool equal;
  } kPairs[] = {
      {"", "", true},
      {"Software", "SOFTWARE", true},
      {"Software", "Softwar", false},
      {"a", "b", false},
      {"@", "`", false},                // 0x40 and 0x60 differ by the case bit only
      {"[", "{", false},                // likewise 0x5B and 0x7B
      {"\xc3\x84", "\xc3\xa4", false},  // A and a with diaeresis: not ASCII
  };
  for (const auto& c : kPairs) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    EXPECT_EQ(c.equal, EqualsIgnoringAsciiCase(std::string_view(c.a), std::string_view(c.b)));
    // The strings WideFromUtf8 returns live until the full expression ends, so the views stay
    // valid during the call.
    EXPECT_EQ(c.equal, EqualsIgnoringAsciiCase(WideStringView(WideFromUtf8(c.a)),
                                               WideStringView(WideFromUtf8(c.b))));
  }
}

}  // namespace
}  // namespace text
