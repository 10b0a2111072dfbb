/*
 * Runs FormatInt and ParseInt over tables of cases. Each ParseInt case pins both the return value
 * and the number left in the output, because a rejected text still yields one.
 */
#include "base/strings/string_number_conversions.h"

#include <cstdint>
#include <string>

#include "gtest/gtest.h"

namespace base {
namespace {

// INT32_MIN is the edge case: its magnitude, 2147483648, fits only in the unsigned type FormatInt
// works in.
TEST(StringNumberConversionsTest, FormatInt) {
  struct Case {
    int32_t value;
    const char* text;
  } const cases[] = {
      {0, "0"},
      {7, "7"},
      {-5, "-5"},
      {10, "10"},
      {-10, "-10"},
      {65535, "65535"},
      {1000000000, "1000000000"},
      {2147483647, "2147483647"},
      {-2147483647, "-2147483647"},
      {INT32_MIN, "-2147483648"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.text, FormatInt(c.value));
  }
}

// Overflow is caught before the multiplication. For "2147483648" the value so far, 214748364,
// equals the limit divided by ten and the digit 8 exceeds 7; for "2147483650" the value 214748365
// is already too large.
TEST(StringNumberConversionsTest, ParseIntReportsEveryFlawButStillGivesAValue) {
  struct Case {
    std::string text;
    int32_t value;
    bool valid;
  } const cases[] = {
      {"0", 0, true},
      {"123", 123, true},
      {"+12", 12, true},
      {"-0", 0, true},
      {"0012", 12, true},
      {"2147483647", 2147483647, true},
      {"-2147483648", INT32_MIN, true},
      // Overflow saturates.
      {"2147483648", 2147483647, false},
      {"2147483650", 2147483647, false},
      {"21474836470", 2147483647, false},
      {"99999999999999999999", 2147483647, false},
      {"-2147483649", INT32_MIN, false},
      {"-21474836480", INT32_MIN, false},
      // Anything but an optional sign and digits: the digits before the flaw.
      {" 12", 12, false},
      {"\t\n\v\f\r12", 12, false},
      {" -12", -12, false},
      {"12 ", 12, false},
      {"12a", 12, false},
      {"12a3", 12, false},
      {"-12a", -12, false},
      {"1.5", 1, false},
      {std::string("1\0", 2), 1, false},
      {"", 0, false},
      {" ", 0, false},
      {"-", 0, false},
      {"+", 0, false},
      {"+-1", 0, false},
      {"-+1", 0, false},
      {"++1", 0, false},
      {"- 1", 0, false},
      {"0x10", 0, false},
      {"\xD9\xA3", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    // No case expects 99, so even the texts without digits prove that the output was written.
    int32_t value = 99;
    EXPECT_EQ(c.valid, ParseInt(c.text, &value));
    EXPECT_EQ(c.value, value);
  }
}

}  // namespace
}  // namespace base
