// The fast check of value lines the store wrote: what it takes, and what it
// leaves to the grammar. Pure text.
#include "winapi/posix/registry_format/internal/store_lines.h"

#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "winapi/posix/registry_format/deferred_text.h"
#include "winapi/posix/registry_format/tree.h"

namespace winapi {
namespace registry {
namespace {

// The fast check takes value lines written as the store writes them, from
// the first on, and leaves every other line (and all after it) to the
// grammar: `taken` is the part it takes, `values` how many values that is.
TEST(StoreLinesTest, TakesOnlyLinesAsTheStoreWritesThem) {
  const std::string long_name(kMaxValueNameLength, 'n');
  const struct {
    const char* what;
    std::string text;
    std::string taken;
    size_t values;
  } cases[] = {
      {"strings, dwords and typed hex lists",
       "\"a\"=\"b\"\n\"c\"=dword:0000000a\n\"e\"=hex(2):41,00\n",
       "\"a\"=\"b\"\n\"c\"=dword:0000000a\n\"e\"=hex(2):41,00", 3},
      {"escaped quotes and backslashes", "\"a\\\\b\\\"\"=\"C:\\\\x\"\n",
       "\"a\\\\b\\\"\"=\"C:\\\\x\"", 1},
      {"a hex list continued as the store continues it", "\"h\"=hex:01,02,\\\n  03\n\"i\"=\"j\"",
       "\"h\"=hex:01,02,\\\n  03\n\"i\"=\"j\"", 2},
      {"CR LF line ends", "\"a\"=\"b\"\r\n\"c\"=\"d\"\r\n", "\"a\"=\"b\"\r\n\"c\"=\"d\"", 2},
      {"the longest name", "\"" + long_name + "\"=\"v\"", "\"" + long_name + "\"=\"v\"", 1},
      // Left to the grammar, with everything after them.
      {"blanks around '='", "\"a\"=\"b\"\n\"c\" = \"d\"\n\"e\"=\"f\"", "\"a\"=\"b\"", 1},
      {"a blank after the data", "\"a\"=\"b\" \n", "", 0},
      {"a deletion", "\"a\"=-\n", "", 0},
      {"the default value written @", "@=\"x\"\n", "", 0},
      {"an escape other than \\\\ and \\\"", "\"a\\q\"=\"b\"\n", "", 0},
      {"a CR without its line feed", "\"a\"=\"b\"\r\"c\"=\"d\"", "", 0},
      {"a dword of nine digits", "\"a\"=dword:000000001\n", "", 0},
      {"a hex list continued onto nothing", "\"h\"=hex:01,\\\n\n", "", 0},
      {"a name that is too long", "\"" + long_name + "n\"=\"v\"", "", 0},
      {"a comment", "; \"a\"=\"b\"\n", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LineStarts starts;
    EXPECT_EQ(c.taken.size(), StoreLinesLength(c.text, &starts));
    EXPECT_EQ(c.values, starts.size());
  }
}

}  // namespace
}  // namespace registry
}  // namespace winapi
