// Values kept as text (ParseTextDeferringValues) against the same text
// decoded: lookups, listings, copies that keep the text and the text written
// again. Pure text, no files.
#include "winapi/posix/registry_format/deferred_values.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "winapi/posix/registry_format/parser.h"
#include "winapi/posix/registry_format/tree.h"
#include "winapi/posix/registry_format/writer.h"

namespace {

using winapi::registry::Key;
using winapi::registry::OtherRoots;
using winapi::registry::Root;

constexpr char kHeader[] = "Windows Registry Editor Version 5.00\n\n";

// `text` read both ways: decoded, and with its values kept as text.
void ParseBothWays(const std::string& text, Key* eager, Key* deferred) {
  std::string error;
  ASSERT_TRUE(
      winapi::registry::ParseText(text, Root::kCurrentUser, OtherRoots::kReject, eager, &error))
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
                    {u"name", u"NAME", u"gone", u"q\"\\", u"Q\"\\", u"\u00e9T\u00e9",
                     u"\u00c9t\u00e9", u"", u"long", u"back", u"x", u"absent",
                     std::u16string(1, u'\xD800'), u"s", u"after", u"PLAIN", u"C\rR"});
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
      std::string(kHeader) + "[HKEY_CURRENT_USER]\n\"a\"=\"1\"\n\"b\"=hex:zz\n", Root::kCurrentUser,
      &broken, &error));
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
    for (int i = 0; i < 3; ++i)
      text += std::string(line) + "\n\"n" + std::to_string(i) + "\"=\"t\"\n";
    text += line;
    Key eager, deferred;
    ParseBothWays(text, &eager, &deferred);
    EXPECT_TRUE(deferred.values.empty());
    EXPECT_EQ(winapi::registry::FormatText(eager, Root::kCurrentUser),
              winapi::registry::FormatText(deferred, Root::kCurrentUser));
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
    const std::string name =
        "Name" + std::string(static_cast<size_t>(i % 37), 'x') + std::to_string(i);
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
  ASSERT_EQ(2u, deferred_key->undecoded.pieces.size());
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
       [](Key* root) {
         winapi::registry::SetValue(root->children.at(u"a").get(), u"new", 1, "n");
       }},
      {"set a value read",
       [](Key* root) {
         winapi::registry::SetValue(root->children.at(u"a").get(), u"One", 4, "x");
       }},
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

}  // namespace
