/*
 * Runs a table of texts through Version, then calls ParseDottedNumbers directly with a vector that
 * already holds a number. In the table an empty component list stands for a rejected text, so one
 * row settles both what IsWellFormed and what components must return.
 */
#include "base/version.h"

#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

using Components = std::vector<uint16_t>;

TEST(VersionTest, OnlyCanonicalDottedNumbersAreWellFormed) {
  struct Case {
    std::string text;
    Components components;  // Empty: not well formed.
  } const cases[] = {
      {"3.1.0.7", {3, 1, 0, 7}},
      {"0", {0}},
      {"0.0", {0, 0}},
      {"65535.65535", {65535, 65535}},
      {"1.2.3.4.5.6.7.8", {1, 2, 3, 4, 5, 6, 7, 8}},
      {" 1 . 2 ", {1, 2}},
      {"\t10\r.\n20\v.\f30", {10, 20, 30}},
      {"65536", {}},
      {"4294967296", {}},
      {"2147483648", {}},
      {"1.02", {}},
      {"00", {}},
      {"+1", {}},
      {"-1", {}},
      {"-0", {}},
      {"1.-0", {}},
      {"1..2", {}},
      {"1.", {}},
      {".1", {}},
      {".", {}},
      {"", {}},
      {" ", {}},
      {"1 2", {}},
      {"1.a", {}},
      {"1.2a", {}},
      {"1,2", {}},
      {"0x10", {}},
      {"1e3", {}},
      {std::string("1\0", 2), {}},
      {"\xD9\xA3", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    const Version version(c.text);
    EXPECT_EQ(!c.components.empty(), version.IsWellFormed());
    EXPECT_EQ(c.components, version.components());
  }
}

TEST(VersionTest, ParseDottedNumbersAppends) {
  Components numbers = {9};
  EXPECT_TRUE(ParseDottedNumbers("1.2", &numbers));
  EXPECT_EQ(Components({9, 1, 2}), numbers);
  // The piece "3" is appended before "x" fails, so `numbers` ends as 9, 1, 2, 3. The header leaves
  // the contents open after a failure, hence only the result is checked.
  EXPECT_FALSE(ParseDottedNumbers("3.x", &numbers));
}

}  // namespace
}  // namespace base
