// The writer of registry-file text: data that is no plain text is written as
// hex lists within the line width and read back the same. Pure text, no
// files.
#include "winapi/posix/registry_format/writer.h"

#include <gtest/gtest.h>

#include <string>

#include "winapi/posix/registry_format/parser.h"
#include "winapi/posix/registry_format/tree.h"
#include "winapi/windows_api.h"

namespace {

using winapi::registry::Key;
using winapi::registry::OtherRoots;
using winapi::registry::Root;

TEST(RegistryFormatTest, DataThatIsNotPlainTextIsWrittenAsHexAndReadBackTheSame) {
  Key tree;
  const std::string kUnterminated("x\0", 2);
  const std::string kInnerNul("a\0\0\0b\0\0\0", 8);
  const std::string kLong(100, '\x5a');
  winapi::registry::SetValue(&tree, u"u", REG_SZ, kUnterminated);
  winapi::registry::SetValue(&tree, u"n", REG_SZ, kInnerNul);
  winapi::registry::SetValue(&tree, u"l", REG_BINARY, kLong);
  winapi::registry::SetValue(&tree, u"q", REG_QWORD, std::string(8, '\x01'));
  const std::string text = winapi::registry::FormatText(tree, Root::kLocalMachine);
  for (size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    EXPECT_LE(end - start, 80u) << text.substr(start, end - start);
  }
  Key again;
  std::string error;
  ASSERT_TRUE(
      winapi::registry::ParseText(text, Root::kLocalMachine, OtherRoots::kReject, &again, &error))
      << error;
  ASSERT_EQ(4u, again.values.size());
  for (size_t i = 0; i < tree.values.size(); ++i) {
    EXPECT_EQ(tree.values[i].name, again.values[i].name);
    EXPECT_EQ(tree.values[i].type, again.values[i].type);
    EXPECT_EQ(tree.values[i].data, again.values[i].data);
  }
}

}  // namespace
