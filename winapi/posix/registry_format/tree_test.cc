// The registry's tree: the value index by folded name, and copies of a tree.
#include "winapi/posix/registry_format/tree.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "winapi/windows_api.h"

namespace {

using winapi::registry::Key;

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
