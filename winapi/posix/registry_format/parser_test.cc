// The reader of registry-file text: what parses, what it gives when written
// again, and what is refused, read decoded and with its values kept as text
// alike. Pure text, no files.
#include "winapi/posix/registry_format/parser.h"

#include <gtest/gtest.h>

#include <string>

#include "winapi/posix/registry_format/tree.h"
#include "winapi/posix/registry_format/writer.h"

namespace {

using winapi::registry::Key;
using winapi::registry::OtherRoots;
using winapi::registry::Root;

constexpr char kHeader[] = "Windows Registry Editor Version 5.00\n\n";

std::string Utf16Le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// Parsed text, written again: the canonical form of what it says.
TEST(RegistryFormatTest, TextReadsBackInItsCanonicalForm) {
  const std::string kEmptyRoot = std::string(kHeader) + "[HKEY_CURRENT_USER]\n\n";
  const struct {
    std::string text;
    std::string written;  // after kHeader
  } kCases[] = {
      {"", "[HKEY_CURRENT_USER]\n\n"},
      {"\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n; a comment\r\n"
       "[hkey_current_user]\r\n\"pv\" = \"2.0\"\r\n",
       "[HKEY_CURRENT_USER]\n\"pv\"=\"2.0\"\n\n"},
      {Utf16Le("Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER]\r\n@=\"x\"\r\n"),
       "[HKEY_CURRENT_USER]\n@=\"x\"\n\n"},
      // Escapes, every form of data, a continued hex list.
      {std::string(kHeader) +
           "[HKEY_CURRENT_USER\\A]\n\"q\\\"\\\\\"=\"a\\\\b\\\"\"\n"
           "\"d\"=dword:FF\n\"b\"=hex:01,ab\n\"e\"=hex(2):25,00,00,00\n\"m\"=hex(7):61,00,\\\n"
           "  00,00\n\"n\"=hex(0):\n",
       "[HKEY_CURRENT_USER]\n\n[HKEY_CURRENT_USER\\A]\n\"q\\\"\\\\\"=\"a\\\\b\\\"\"\n"
       "\"d\"=dword:000000ff\n\"b\"=hex:01,ab\n\"e\"=hex(2):25,00,00,00\n"
       "\"m\"=hex(7):61,00,00,00\n\"n\"=hex(0):\n\n"},
      // Deletions; a value set twice in two cases keeps its first name.
      {std::string(kHeader) + "[HKEY_CURRENT_USER\\Gone\\Deep]\n[HKEY_CURRENT_USER]\n"
                              "\"Name\"=\"1\"\n\"x\"=\"2\"\n\"NAME\"=\"3\"\n\"x\"=-\n\"y\"=-\n"
                              "[-HKEY_CURRENT_USER\\gone]\n[-HKEY_CURRENT_USER\\Never\\There]\n",
       "[HKEY_CURRENT_USER]\n\"Name\"=\"3\"\n\n"},
      // Subkeys in the order of their folded names, each in its own section.
      {std::string(kHeader) + "[HKEY_CURRENT_USER\\b]\n[HKEY_CURRENT_USER\\A\\c]\n"
                              "[HKEY_CURRENT_USER\\_]\n",
       "[HKEY_CURRENT_USER]\n\n[HKEY_CURRENT_USER\\_]\n\n[HKEY_CURRENT_USER\\A]\n\n"
       "[HKEY_CURRENT_USER\\A\\c]\n\n[HKEY_CURRENT_USER\\b]\n\n"},
      // Sections of the other root are skipped when asked, with their values.
      {std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\S]\n\"v\"=\"1\"\n[HKEY_CURRENT_USER]\n"
                              "\"w\"=\"2\"\n",
       "[HKEY_CURRENT_USER]\n\"w\"=\"2\"\n\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    Key tree;
    std::string error;
    ASSERT_TRUE(
        winapi::registry::ParseText(c.text, Root::kCurrentUser, OtherRoots::kSkip, &tree, &error))
        << error;
    const std::string written = winapi::registry::FormatText(tree, Root::kCurrentUser);
    EXPECT_EQ(std::string(kHeader) + c.written, written);
    Key again;
    ASSERT_TRUE(winapi::registry::ParseText(written, Root::kCurrentUser, OtherRoots::kReject,
                                            &again, &error));
    EXPECT_EQ(written, winapi::registry::FormatText(again, Root::kCurrentUser));
  }
}

TEST(RegistryFormatTest, MalformedTextIsRefusedWithItsLine) {
  const std::string kRoot = std::string(kHeader) + "[HKEY_CURRENT_USER]\n";
  // A run of the common lines "name"="text", which the line numbers count.
  std::string run = kRoot;
  for (int i = 0; i < 40; ++i) run += "\"n" + std::to_string(i) + "\"=\"text\"\n";
  const struct {
    std::string text;
    const char* error;
  } kCases[] = {
      {"pv=2.0\n", "line 1"},
      {std::string(kHeader) + "\"pv\"=\"2.0\"\n", "outside any key"},
      {std::string(kHeader) + "[HKEY_LOCAL_MACHINE]\n", "outside HKEY_CURRENT_USER"},
      {std::string(kHeader) + "[HKEY_CURRENT_USER\n", "closing ']'"},
      {std::string(kHeader) + "[HKEY_CURRENT_USER\\a\\\\b]\n", "empty key name"},
      {std::string(kHeader) + "[-HKEY_CURRENT_USER]\n", "root cannot be deleted"},
      {std::string(kHeader) + "[HKEY_CURRENT_USER\\" + std::string(257, 'k') + "]\n", "too long"},
      {kRoot + "\"" + std::string(16384, 'v') + "\"=\"x\"\n", "too long"},
      {kRoot + "\"pv\"=\"2.0\n", "line 4"},
      {kRoot + "\"p\\v\"=\"2.0\"\n", "unknown escape"},
      {kRoot + "\"pv\"=dword:123456789\n", "dword"},
      {kRoot + "\"pv\"=hex:1,2,xyz\n", "hex list"},
      {kRoot + "\"pv\"=hex(x):01\n", "hex type"},
      {kRoot + "\"pv\"=hex:01,\\\n\n\"next\"=\"x\"\n", "continued onto nothing"},
      {kRoot + "\"pv\"=2.0\n", "unknown form"},
      {kRoot + "nonsense\n", "neither a section nor a value"},
      {"\xFF\xFE\x41", "odd number of bytes"},
      // Lines that look almost like the common ones, after a run of those.
      {run + "\"a\"=\"b\"c\"\n", "line 44: a string that is not one quoted text"},
      {run + "\"a\"=\"b\" x\n", "line 44: a string that is not one quoted text"},
      {run + "\"a\"=\"b\"\rx\n", "line 44: a string that is not one quoted text"},
      {run + "\"a\"=\"b\n\"\n", "line 44: a string that is not one quoted text"},
      {run + "\"a\"=\"b\\q\"\n", "line 44: a string that is not one quoted text"},
      {run + "\"a\"=\"b", "line 44: a string that is not one quoted text"},
      {run + "\"a\"\n", "line 44: no '='"},
      {run + "\"a\"=\"\"\n[x\n", "line 45"},
      // Escapes, dwords and hex lists as the store writes them, after such a
      // run, each but for one fault.
      {run + "\"a\\q\"=\"b\"\n", "line 44: a value name without its closing quote"},
      {run + "\"a\\", "line 44: a value name without its closing quote"},
      {run + "\"a\"=\"C:\\\\x\\\"\n", "line 44: a string that is not one quoted text"},
      {run + "\"a\"=\"\\\"x\\\"\"y\n", "line 44: a string that is not one quoted text"},
      {run + "\"a\"=dword:\n", "line 44: a dword"},
      {run + "\"a\"=dword:0000000g\n", "line 44: a dword"},
      {run + "\"a\"=dword:000000001\n", "line 44: a dword"},
      {run + "\"a\"=hex:00,1g\n", "line 44: a hex list"},
      {run + "\"a\"=hex:000,01\n", "line 44: a hex list"},
      {run + "\"a\"=hex:00,,01\n", "line 44: a hex list"},
      {run + "\"a\"=hex:00,01\\\n  02\n", "line 45: a hex list"},
      {run + "\"a\"=hex(2):00,\\\n  0x\n", "line 45: a hex list"},
      {run + "\"a\"=hex(2):00,\\\n\n", "line 45: a hex list continued onto nothing"},
      {run + "\"a\"=hex(2):00,\\", "line 45: a hex list continued onto nothing"},
      {run + "\"a\"=hex():00\n", "line 44: a hex type"},
      {run + "\"a\"=hex(123456789):00\n", "line 44: a hex type"},
      {run + "\"a\"=hex(2)00\n", "line 44: no ':' after hex"},
      {run + "\"a\"=hex:00,01\n\"b\"=hex:\\\n  ,x\n", "line 46: a hex list"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text.substr(c.text.size() > 120 ? c.text.size() - 120 : 0));
    Key tree;
    std::string error;
    EXPECT_FALSE(winapi::registry::ParseText(c.text, Root::kCurrentUser, OtherRoots::kReject, &tree,
                                             &error));
    EXPECT_NE(std::string::npos, error.find(c.error)) << error;
    // Kept as text, the values are checked all the same.
    std::string deferred_error;
    Key deferred;
    EXPECT_FALSE(winapi::registry::ParseTextDeferringValues(c.text, Root::kCurrentUser, &deferred,
                                                            &deferred_error));
    EXPECT_EQ(error, deferred_error);
  }
  // Keys nest at most 512 levels below the root.
  std::string section = "[HKEY_CURRENT_USER";
  for (int i = 0; i < 512; ++i) section += "\\k";
  Key tree;
  std::string error;
  EXPECT_TRUE(winapi::registry::ParseText(std::string(kHeader) + section + "]\n",
                                          Root::kCurrentUser, OtherRoots::kReject, &tree, &error));
  EXPECT_FALSE(winapi::registry::ParseText(std::string(kHeader) + section + "\\k]\n",
                                           Root::kCurrentUser, OtherRoots::kReject, &tree, &error));
}

// A long hex list with one byte changed anywhere in it is read alike either
// way: refused both times, or (a blank beside a comma, say) the same bytes.
TEST(RegistryFormatTest, LongHexListsChangedAnywhereReadAlikeBothWays) {
  std::string list;
  for (int i = 0; i < 40; ++i) list += "0123456789abcdefABCDEF"[i % 22] + std::string("f,");
  list.pop_back();
  const std::string head = std::string(kHeader) + "[HKEY_CURRENT_USER]\n\"a\"=\"b\"\n\"h\"=hex:";
  for (size_t at = 0; at < list.size(); ++at) {
    for (const char changed : {'g', 'G', ' ', ';', ',', ':', '/', '@', '`', '\x80', '\\', '\n'}) {
      std::string text = head + list + "\n\"z\"=\"y\"\n";
      text[head.size() + at] = changed;
      SCOPED_TRACE(testing::Message() << "byte " << at << " changed to " << int(changed));
      Key eager, deferred;
      std::string eager_error, deferred_error;
      const bool read = winapi::registry::ParseText(text, Root::kCurrentUser, OtherRoots::kReject,
                                                    &eager, &eager_error);
      ASSERT_EQ(read, winapi::registry::ParseTextDeferringValues(text, Root::kCurrentUser,
                                                                 &deferred, &deferred_error));
      EXPECT_EQ(eager_error, deferred_error);
      if (read) {
        EXPECT_EQ(winapi::registry::FormatText(eager, Root::kCurrentUser),
                  winapi::registry::FormatText(deferred, Root::kCurrentUser));
      }
    }
  }
}

}  // namespace
