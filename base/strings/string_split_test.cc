#include "base/strings/string_split.h"

#include <string>
#include <vector>

#include "base/logging.h"
#include "base/test/check_capture.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using Pieces = std::vector<std::string>;

TEST(StringSplitTest, SplitAtChar) {
  struct Case {
    std::string text;
    char separator;
    Pieces pieces;
  } const cases[] = {
      {"1.2.3", '.', {"1", "2", "3"}},
      {" 1 . 2 ", '.', {"1", "2"}},
      {"\t1\n.\r2\v.\f3 ", '.', {"1", "2", "3"}},
      {"abc", '.', {"abc"}},
      {" a b ", '.', {"a b"}},
      // Blank texts give nothing; separators always give their pieces.
      {"", '.', {}},
      {" ", '.', {}},
      {" \t\r\n", '.', {}},
      {"1.", '.', {"1", ""}},
      {".1", '.', {"", "1"}},
      {".", '.', {"", ""}},
      {" . ", '.', {"", ""}},
      {"1..2", '.', {"1", "", "2"}},
      {"a,b.c", ',', {"a", "b.c"}},
      {"a b", ' ', {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    // Starts non-empty so that a call which appended instead of replacing would fail, even where
    // no pieces are expected.
    Pieces pieces = {"left over"};
    SplitAtChar(c.text, c.separator, &pieces);
    EXPECT_EQ(c.pieces, pieces);
  }
}

TEST(StringSplitTest, NonAsciiSeparatorIsReportedAndSplittingGoesOn) {
  struct Case {
    char separator;
    const char* message;  // Null: no check fires.
  } const cases[] = {
      {'.', nullptr},
      {'\x7E', nullptr},
      {'\x7F', ":string_split(49)] Check failed: c < 0x7F. \n"},
      {'\x80', ":string_split(47)] Check failed: c >= 0. \n"},
      {'\xFF', ":string_split(47)] Check failed: c >= 0. \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c.separator)));
    // The separator is part of the text, so even '\x80' and '\xFF', negative where char is signed,
    // must still be found.
    const std::string text = std::string("a") + c.separator + "b";
    Pieces pieces;
    const std::string written =
        test::ChecksReportedBy([&] { SplitAtChar(text, c.separator, &pieces); });
    EXPECT_EQ(Pieces({"a", "b"}), pieces);
    if (c.message == nullptr) {
      EXPECT_EQ("", written);
    } else {
      // Searched for rather than compared whole, since other text may precede the message.
      EXPECT_NE(std::string::npos, written.find(c.message)) << written;
      // Exactly one of the two checks fires.
      EXPECT_EQ(written.find("Check failed"), written.rfind("Check failed")) << written;
    }
  }
}

TEST(StringSplitTest, ChecksOffWriteNothing) {
  ASSERT_EQ(0, CheckState);
  Pieces pieces;
  EXPECT_EQ("", test::ChecksReportedBy(
                    [&] {
                      SplitAtChar(
                          "a\x80"
                          "b",
                          '\x80', &pieces);
                    },
                    test::Checks::kOff));
  EXPECT_EQ(Pieces({"a", "b"}), pieces);
}

}  // namespace
}  // namespace base
