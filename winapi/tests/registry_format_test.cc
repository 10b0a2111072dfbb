// The Linux layer's registry-file text: what parses, what it gives when
// written again, and what is refused; and the tree's value index. Pure text,
// no files. (Windows has no such format to test: there the test is empty.)
#include <gtest/gtest.h>

#ifndef _WIN32
#include <string>
#include <vector>

#include "winapi/posix/registry_format/deferred_values.h"
#include "winapi/posix/registry_format/parser.h"
#include "winapi/posix/registry_format/tree.h"
#include "winapi/posix/registry_format/writer.h"
#include "winapi/windows_api.h"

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
      {std::string(kHeader) + "[HKEY_CURRENT_USER\\A]\n\"q\\\"\\\\\"=\"a\\\\b\\\"\"\n"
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
    ASSERT_TRUE(winapi::registry::ParseText(c.text, Root::kCurrentUser, OtherRoots::kSkip, &tree,
                                            &error))
        << error;
    const std::string written = winapi::registry::FormatText(tree, Root::kCurrentUser);
    EXPECT_EQ(std::string(kHeader) + c.written, written);
    Key again;
    ASSERT_TRUE(winapi::registry::ParseText(written, Root::kCurrentUser, OtherRoots::kReject,
                                            &again, &error));
    EXPECT_EQ(written, winapi::registry::FormatText(again, Root::kCurrentUser));
  }
}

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
  ASSERT_TRUE(winapi::registry::ParseText(text, Root::kLocalMachine, OtherRoots::kReject, &again,
                                          &error))
      << error;
  ASSERT_EQ(4u, again.values.size());
  for (size_t i = 0; i < tree.values.size(); ++i) {
    EXPECT_EQ(tree.values[i].name, again.values[i].name);
    EXPECT_EQ(tree.values[i].type, again.values[i].type);
    EXPECT_EQ(tree.values[i].data, again.values[i].data);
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
      {std::string(kHeader) + "[HKEY_CURRENT_USER\\" + std::string(257, 'k') + "]\n",
       "too long"},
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
    EXPECT_FALSE(winapi::registry::ParseText(c.text, Root::kCurrentUser, OtherRoots::kReject,
                                             &tree, &error));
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
                                           Root::kCurrentUser, OtherRoots::kReject, &tree,
                                           &error));
}

// `text` read both ways: decoded, and with its values kept as text.
void ParseBothWays(const std::string& text, Key* eager, Key* deferred) {
  std::string error;
  ASSERT_TRUE(winapi::registry::ParseText(text, Root::kCurrentUser, OtherRoots::kReject, eager,
                                          &error))
      << error;
  ASSERT_TRUE(
      winapi::registry::ParseTextDeferringValues(text, Root::kCurrentUser, deferred, &error))
      << error;
}

// Each name is found in the key kept as text exactly when the decoded key
// has it, with the same type and data.
void ExpectSameLookups(const Key& eager, const Key& deferred,
                       const std::vector<std::u16string>& names) {
  for (const std::u16string& name : names) {
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    const winapi::registry::Value* expected = winapi::registry::FindValue(&eager, name);
    const auto found = winapi::registry::LookUpValue(deferred, name);
    ASSERT_EQ(expected != nullptr, found.has_value());
    if (expected) {
      EXPECT_EQ(expected->type, found->type);
      EXPECT_EQ(expected->data, found->data);
    }
  }
}

// Values kept as text until asked for read exactly as decoded ones: the last
// line for a name decides, deletions included, whatever the names' case,
// escapes or characters.
TEST(RegistryFormatTest, DeferredValuesReadAsDecodedOnes) {
  const std::string text = std::string(kHeader) +
                           "[HKEY_CURRENT_USER\\K]\n\"Name\"=\"1\"\n\"gone\"=\"x\"\n"
                           "\"q\\\"\\\\\"=dword:2\n\"\xC3\xA9t\xC3\xA9\"=\"summer\"\n@=\"d\"\n"
                           "\"long\"=hex:01,02,\\\n  03\n[HKEY_CURRENT_USER\\Other]\n\"x\"=\"y\"\n"
                           "[HKEY_CURRENT_USER\\k]\n\"NAME\"=\"2\"\n\"gone\"=-\n\"back\"=-\n"
                           "\"back\"=\"again\"\n"
                           // Blank and comment lines between values, a comment
                           // that looks like a value, a string ending in a
                           // backslash, blanks around lines.
                           "\n; \"name\"=\"commented\"\n;\"=\"z\"\n \t\"s\" = \"a\\\\\" \r\n"
                           "\"after\"=hex:01,\\\n 02\n\n\"plain\"=\"p\"\r\n"
                           // The default value written "" (after @ above), a name
                           // the layer would not store.
                           "\"\"=\"empty\"\n\"c\rr\"=\"cr\"\n";
  Key eager, deferred;
  ParseBothWays(text, &eager, &deferred);
  const Key* eager_key = eager.children.at(u"k").get();
  const Key* deferred_key = deferred.children.at(u"k").get();
  EXPECT_TRUE(deferred_key->values.empty());
  ExpectSameLookups(*eager_key, *deferred_key,
                    {u"name", u"NAME", u"gone", u"q\"\\", u"Q\"\\", u"\u00e9T\u00e9", u"\u00c9t\u00e9",
                     u"", u"long", u"back", u"x", u"absent", std::u16string(1, u'\xD800'), u"s",
                     u"after", u"PLAIN", u"C\rR"});
  const std::vector<winapi::registry::Value> values = winapi::registry::ValuesOf(*deferred_key);
  ASSERT_EQ(eager_key->values.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(eager_key->values[i].name, values[i].name);
    EXPECT_EQ(eager_key->values[i].data, values[i].data);
  }
  EXPECT_EQ(winapi::registry::FormatText(eager, Root::kCurrentUser),
            winapi::registry::FormatText(deferred, Root::kCurrentUser));
  EXPECT_EQ(winapi::registry::FormatText(eager, Root::kCurrentUser),
            winapi::registry::FormatText(*winapi::registry::CloneTree(deferred),
                                         Root::kCurrentUser));
  // A malformed value line is found on reading, not when asked for.
  Key broken;
  std::string error;
  EXPECT_FALSE(winapi::registry::ParseTextDeferringValues(
      std::string(kHeader) + "[HKEY_CURRENT_USER]\n\"a\"=\"1\"\n\"b\"=hex:zz\n",
      Root::kCurrentUser, &broken, &error));
  EXPECT_NE(std::string::npos, error.find("line 5")) << error;
}

// Every form of value line that the reader checks without splitting the text
// into lines, each after a run of others and each last in its text, reads as
// its decoded form.
TEST(RegistryFormatTest, StoreFormsKeptAsTextReadAsDecodedOnes) {
  const char* kLines[] = {
      "\"p\"=\"C:\\\\Program Files\\\\Vendor\\\\\"",
      "\"a\"=\"--x=\\\"C:\\\\a b\\\" -v\"",
      "\"q\\\"\\\\\"=\"\\\\\"",
      "\"d\"=dword:0",
      "\"d\"=dword:FFFFFFFF",
      "\"d\"=dword:00abCD01",
      "\"b\"=hex:",
      "\"b\"=hex:00",
      "\"b\"=hex:00,",
      "\"b\"=hex:0a,Bb,cC",
      "\"e\"=hex(2):25,00,41,00,\\\n  25,00,00,00",
      "\"e\"=hex(7):\\\n  00,00",
      "\"e\"=hex(FFFFFFFF):01,\\\n  02,\\\n 03,",
      "\"e\"=hex(0):01\r",
  };
  for (const char* line : kLines) {
    SCOPED_TRACE(line);
    std::string text = std::string(kHeader) + "[HKEY_CURRENT_USER]\n";
    for (int i = 0; i < 3; ++i) text += std::string(line) + "\n\"n" + std::to_string(i) + "\"=\"t\"\n";
    text += line;
    Key eager, deferred;
    ParseBothWays(text, &eager, &deferred);
    EXPECT_TRUE(deferred.values.empty());
    EXPECT_EQ(winapi::registry::FormatText(eager, Root::kCurrentUser),
              winapi::registry::FormatText(deferred, Root::kCurrentUser));
  }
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

// Many lines of one key, in two sections, with names and texts of every
// length around the 64 bytes the reader looks at together, in LF and CR LF
// lines, the last without a line end: every name is found as the decoded
// tree has it, and names that are not there (one of them only a prefix, or
// sharing the first letters of the others) are not.
TEST(RegistryFormatTest, DeferredLookupsInALargeKeyMatchTheDecodedTree) {
  std::string text = std::string(kHeader) + "[HKEY_CURRENT_USER\\K]\n";
  std::vector<std::u16string> names;
  for (int i = 0; i < 300; ++i) {
    if (i == 150) text += "[HKEY_CURRENT_USER\\Other]\n\"x\"=\"y\"\n[HKEY_CURRENT_USER\\k]\n";
    const std::string name = "Name" + std::string(static_cast<size_t>(i % 37), 'x') +
                             std::to_string(i);
    names.emplace_back(name.begin(), name.end());
    text += "\"" + name + "\"=\"" + std::string(static_cast<size_t>(i % 41), 't') + "\"";
    text += i % 7 == 0 ? "\r\n" : "\n";
  }
  // Set again in the second section, deleted, the default value.
  text += "\"NAME0\"=\"again\"\n\"name1\"=-\n\"\"=\"default\"";
  for (const char16_t* name : {u"", u"nam", u"Namex", u"name", u"NAME0x", u"absent"}) {
    names.emplace_back(name);
  }
  // Asked for in capitals.
  for (std::u16string& name : names) {
    for (char16_t& c : name) c = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
  }
  Key eager, deferred;
  ParseBothWays(text, &eager, &deferred);
  const Key* deferred_key = deferred.children.at(u"k").get();
  ASSERT_EQ(2u, deferred_key->deferred_values.size());
  ExpectSameLookups(*eager.children.at(u"k"), *deferred_key, names);
  EXPECT_EQ(winapi::registry::FormatText(eager, Root::kCurrentUser),
            winapi::registry::FormatText(deferred, Root::kCurrentUser));
}

// A copy that keeps the value lines as text changes as a decoded copy does:
// the keys it changes are decoded first, the others are written out as read,
// and the tree it came from is left as it was.
TEST(RegistryFormatTest, CopyKeepingTextChangesAsADecodedCopy) {
  const std::string text = std::string(kHeader) +
                           "[HKEY_CURRENT_USER\\A]\n\"one\"=\"1\"\n\"two\"=dword:2\n\"gone\"=-\n"
                           "[HKEY_CURRENT_USER\\B]\n\"x\"=\"y\"\n\"long\"=hex:01,\\\n 02\n"
                           "[HKEY_CURRENT_USER\\A\\Sub]\n\"s\"=\"t\"\n[HKEY_CURRENT_USER\\A]\n"
                           "\"ONE\"=\"again\"\n";
  Key eager, deferred;
  ParseBothWays(text, &eager, &deferred);
  const std::string before = winapi::registry::FormatText(deferred, Root::kCurrentUser);
  const struct {
    const char* name;
    void (*change)(Key* root);
  } kChanges[] = {
      {"set a new value",
       [](Key* root) { winapi::registry::SetValue(root->children.at(u"a").get(), u"new", 1, "n"); }},
      {"set a value read",
       [](Key* root) { winapi::registry::SetValue(root->children.at(u"a").get(), u"One", 4, "x"); }},
      {"delete a value read",
       [](Key* root) { winapi::registry::DeleteValue(root->children.at(u"b").get(), u"X"); }},
      {"clear a key",
       [](Key* root) { winapi::registry::ClearValues(root->children.at(u"a").get()); }},
      {"delete a key", [](Key* root) { root->children.erase(u"b"); }},
  };
  for (const auto& c : kChanges) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<Key> decoded = winapi::registry::CloneTree(eager);
    const std::unique_ptr<Key> kept = winapi::registry::CopyTreeKeepingText(deferred);
    c.change(decoded.get());
    c.change(kept.get());
    EXPECT_EQ(winapi::registry::FormatText(*decoded, Root::kCurrentUser),
              winapi::registry::FormatText(*kept, Root::kCurrentUser));
    EXPECT_EQ(before, winapi::registry::FormatText(deferred, Root::kCurrentUser));
  }
}

// The index by folded name follows every change of the values, which keep
// the order they were first set in.
TEST(RegistryFormatTest, ValueIndexFollowsSetsAndDeletes) {
  Key key;
  for (const char16_t* name : {u"a", u"B", u"c", u"D"}) {
    winapi::registry::SetValue(&key, name, REG_SZ, std::string(1, static_cast<char>(name[0])));
  }
  EXPECT_TRUE(winapi::registry::DeleteValue(&key, u"b"));
  EXPECT_FALSE(winapi::registry::DeleteValue(&key, u"b"));
  winapi::registry::SetValue(&key, u"C", REG_DWORD, "new");
  winapi::registry::SetValue(&key, u"b", REG_SZ, "again");
  std::vector<std::u16string> order;
  for (const auto& value : key.values) order.push_back(value.name);
  EXPECT_EQ((std::vector<std::u16string>{u"a", u"c", u"D", u"b"}), order);
  const struct {
    const char16_t* name;
    const char* data;  // null: absent
  } kLookups[] = {{u"A", "a"}, {u"c", "new"}, {u"d", "D"}, {u"B", "again"}, {u"e", nullptr}};
  for (const auto& lookup : kLookups) {
    const winapi::registry::Value* value = winapi::registry::FindValue(&key, lookup.name);
    if (!lookup.data) {
      EXPECT_EQ(nullptr, value);
    } else {
      ASSERT_NE(nullptr, value);
      EXPECT_EQ(lookup.data, value->data);
    }
  }
  // A copy is a tree of its own.
  bool created = false;
  winapi::registry::Child(&key, u"Sub", &created);
  const std::unique_ptr<Key> copy = winapi::registry::CloneTree(key);
  winapi::registry::ClearValues(&key);
  key.children.clear();
  EXPECT_EQ(nullptr, winapi::registry::FindValue(&key, u"a"));
  ASSERT_NE(nullptr, winapi::registry::FindValue(copy.get(), u"a"));
  EXPECT_EQ(1u, copy->children.count(u"sub"));
  EXPECT_EQ(u"Sub", copy->children.at(u"sub")->name);
}

}  // namespace
#endif  // !_WIN32
