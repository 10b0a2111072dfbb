#include "base/strings/string_split.h"

#include <string>
#include <vector>

#include "base/logging.h"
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
    Pieces pieces = {"left over"};
    SplitAtChar(c.text, c.separator, &pieces);
    EXPECT_EQ(c.pieces, pieces);
  }
}

// Turns checks on and collects what they write to standard error.
class CheckCapture {
 public:
  CheckCapture() : saved_state_(CheckState), saved_destination_(LogDestination) {
    CheckState = 1;
    LogDestination = 0;
    testing::internal::CaptureStderr();
  }
  ~CheckCapture() {
    if (capturing_) testing::internal::GetCapturedStderr();
    CheckState = saved_state_;
    LogDestination = saved_destination_;
  }
  std::string Finish() {
    capturing_ = false;
    return testing::internal::GetCapturedStderr();
  }

 private:
  int saved_state_;
  int saved_destination_;
  bool capturing_ = true;
};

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
    const std::string text = std::string("a") + c.separator + "b";
    Pieces pieces;
    std::string written;
    {
      CheckCapture capture;
      SplitAtChar(text, c.separator, &pieces);
      written = capture.Finish();
    }
    EXPECT_EQ(Pieces({"a", "b"}), pieces);
    if (c.message == nullptr) {
      EXPECT_EQ("", written);
    } else {
      EXPECT_NE(std::string::npos, written.find(c.message)) << written;
      // Exactly one of the two checks fires.
      EXPECT_EQ(written.find("Check failed"), written.rfind("Check failed")) << written;
    }
  }
}

TEST(StringSplitTest, ChecksOffWriteNothing) {
  ASSERT_EQ(0, CheckState);
  testing::internal::CaptureStderr();
  Pieces pieces;
  SplitAtChar("a\x80" "b", '\x80', &pieces);
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  EXPECT_EQ(Pieces({"a", "b"}), pieces);
}

}  // namespace
}  // namespace base
