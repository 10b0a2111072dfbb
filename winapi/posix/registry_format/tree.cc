#include "winapi/posix/registry_format/tree.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "winapi/posix/core/text.h"
#include "winapi/posix/registry_format/internal/decode.h"
#include "winapi/posix/registry_format/internal/read_back.h"

namespace winapi {
namespace registry {

const char* RootName(Root root) {
  return root == Root::kCurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

bool IsStorableName(std::u16string_view name) {
  for (size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    if (c == 0 || c == u'\r' || c == u'\n') return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

Key& Key::operator=(Key&& other) noexcept {
  if (this != &other) {
    Key released(std::move(*this));
    name = std::move(other.name);
    values = std::move(other.values);
    value_index = std::move(other.value_index);
    undecoded = std::move(other.undecoded);
    children = std::move(other.children);
  }
  return *this;
}

Key::~Key() {
  std::vector<std::unique_ptr<Key>> pending;
  for (auto& entry : children) pending.push_back(std::move(entry.second));
  children.clear();
  while (!pending.empty()) {
    std::unique_ptr<Key> key = std::move(pending.back());
    pending.pop_back();
    for (auto& entry : key->children) pending.push_back(std::move(entry.second));
    key->children.clear();
  }  // each key is destroyed here, without children left to recurse into
}

Key* Find(Key* root, const std::vector<std::u16string>& path) {
  Key* key = root;
  for (const std::u16string& name : path) {
    auto it = key->children.find(name);
    if (it == key->children.end()) return nullptr;
    key = it->second.get();
  }
  return key;
}

const Key* Find(const Key* root, const std::vector<std::u16string>& path) {
  return Find(const_cast<Key*>(root), path);
}

Key* Child(Key* parent, std::u16string_view name, bool* created) {
  std::u16string folded = internal::FoldedAsciiCase(name);
  auto& children = parent->children;
  // Keys read in the store's order come after all their siblings so far.
  const auto it = children.empty() || children.rbegin()->first < folded
                      ? children.emplace_hint(children.end(), std::move(folded), nullptr)
                      : children.try_emplace(std::move(folded)).first;
  std::unique_ptr<Key>& slot = it->second;
  if (!slot) {
    slot = std::make_unique<Key>();
    slot->name = std::u16string(name);
    *created = true;
  }
  return slot.get();
}

const Value* FindValue(const Key* key, std::u16string_view name) {
  const auto it = key->value_index.find(internal::FoldedAsciiCase(name));
  return it == key->value_index.end() ? nullptr : &key->values[it->second];
}

namespace {

// Turns a key's value lines kept as text into values, before they change.
// A key whose lines cannot be read back has no values to decode: its tree
// is stale (ReadBackFailed), and the writer makes no text of it.
void DecodeDeferred(Key* key) {
  if (!ReadBack(*key)) return;
  if (key->undecoded.pieces.empty()) return;
  const std::vector<std::string_view> pieces = std::move(key->undecoded.pieces);
  key->undecoded.pieces.clear();
  LineStarts().swap(key->undecoded.lines);
  DecodeInto(pieces, key);
}
}  // namespace

void SetValue(Key* key, std::u16string_view name, DWORD type, std::string data) {
  DecodeDeferred(key);
  const auto [it, inserted] =
      key->value_index.emplace(internal::FoldedAsciiCase(name), key->values.size());
  if (!inserted) {
    Value& value = key->values[it->second];
    value.type = type;
    value.data = std::move(data);
    return;
  }
  key->values.push_back(Value{std::u16string(name), type, std::move(data)});
}

bool DeleteValue(Key* key, std::u16string_view name) {
  DecodeDeferred(key);
  const auto it = key->value_index.find(internal::FoldedAsciiCase(name));
  if (it == key->value_index.end()) return false;
  const size_t position = it->second;
  key->value_index.erase(it);
  key->values.erase(key->values.begin() + static_cast<std::ptrdiff_t>(position));
  // Values after the removed one move up by one.
  for (auto& entry : key->value_index) {
    if (entry.second > position) --entry.second;
  }
  return true;
}

void ClearValues(Key* key) {
  key->values.clear();
  key->value_index.clear();
  key->undecoded.clear();
}

namespace {

// A copy of a whole tree, without recursion: `copy_values(from, to)` gives
// each key of the copy its values.
template <typename CopyValues>
std::unique_ptr<Key> CopyTree(const Key& tree, CopyValues copy_values) {
  auto copy = std::make_unique<Key>();
  std::vector<std::pair<const Key*, Key*>> pending{{&tree, copy.get()}};
  while (!pending.empty()) {
    const auto [from, to] = pending.back();
    pending.pop_back();
    to->name = from->name;
    to->values = from->values;
    to->value_index = from->value_index;
    copy_values(*from, to);
    for (const auto& [folded, child] : from->children) {
      std::unique_ptr<Key>& slot = to->children[folded];
      slot = std::make_unique<Key>();
      pending.emplace_back(child.get(), slot.get());
    }
  }
  return copy;
}

}  // namespace

std::unique_ptr<Key> CloneTree(const Key& tree) {
  return CopyTree(tree, [](const Key& from, Key* to) {
    ReadBack(from);
    DecodeInto(from.undecoded.pieces, to);
  });
}

std::unique_ptr<Key> CopyTreeKeepingText(const Key& tree) {
  return CopyTree(tree, [](const Key& from, Key* to) {
    // Lines not read back yet are read back by the copy when it needs them;
    // those read back are views into `from`, as lines of a whole text are.
    std::unique_lock<std::mutex> hold;
    const TextSource* source = from.undecoded.source;
    if (source) hold = std::unique_lock<std::mutex>(source->read_back_lock());
    to->undecoded.source = source;
    to->undecoded.pending = from.undecoded.pending;
    to->undecoded.pieces = from.undecoded.pieces;
    for (size_t k = 0; k < from.undecoded.lines.size(); ++k) {
      to->undecoded.lines.push_back(from.undecoded.lines[k]);
    }
  });
}

}  // namespace registry
}  // namespace winapi
