// The registry's tree: keys, their values and the index of values by folded
// name, without any file access. Its text form is read by parser.h and
// written by writer.h; registry_file.h keeps a tree in a file, registry.cc
// answers the API from it. Not part of the layer's interface.
#ifndef WINAPI_POSIX_REGISTRY_FORMAT_TREE_H_
#define WINAPI_POSIX_REGISTRY_FORMAT_TREE_H_

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "winapi/posix/registry_format/deferred_text.h"
#include "winapi/posix/types.h"

namespace winapi {
namespace registry {

enum class Root { kCurrentUser, kLocalMachine };

struct Value {
  std::u16string name;  // as first written; empty for the default value
  DWORD type;
  std::string data;  // the bytes exactly as set
};

// Folded value names -> positions in a key's values, made when the first
// value is set: the keys of a large file keep their values as text and
// never need one.
class ValueIndex {
 public:
  using Map = std::unordered_map<std::u16string, size_t>;
  ValueIndex() = default;
  ValueIndex(const ValueIndex& other) { *this = other; }
  ValueIndex& operator=(const ValueIndex& other) {
    map_ = other.map_ ? std::make_unique<Map>(*other.map_) : nullptr;
    return *this;
  }
  ValueIndex(ValueIndex&&) noexcept = default;
  ValueIndex& operator=(ValueIndex&&) noexcept = default;

  Map::iterator begin() { return map_ ? map_->begin() : Empty().begin(); }
  Map::iterator end() { return map_ ? map_->end() : Empty().end(); }
  Map::const_iterator end() const { return map_ ? map_->cend() : Empty().cend(); }
  Map::iterator find(const std::u16string& name) { return map_ ? map_->find(name) : end(); }
  Map::const_iterator find(const std::u16string& name) const {
    return map_ ? map_->find(name) : end();
  }
  std::pair<Map::iterator, bool> emplace(std::u16string name, size_t position) {
    if (!map_) map_ = std::make_unique<Map>();
    return map_->emplace(std::move(name), position);
  }
  void erase(Map::iterator it) { map_->erase(it); }
  void clear() { map_.reset(); }

 private:
  // What an index without a map iterates: nothing, ever.
  static Map& Empty() {
    static Map* empty = new Map();
    return *empty;
  }

  std::unique_ptr<Map> map_;
};

// One key. Values keep the order they were first set in (the order of the
// file); change them only through SetValue, DeleteValue and ClearValues,
// which keep the index by folded name in step. A key read by
// ParseTextDeferringValues holds its value lines undecoded instead (read
// them with LookUpValue and ValuesOf; CloneTree, SetValue and DeleteValue
// decode them, ClearValues drops them).
struct Key {
  Key() = default;
  Key(Key&&) = default;
  // Both release the subtree one key at a time, so that a tree of any depth
  // is freed without deep recursion.
  Key& operator=(Key&& other) noexcept;
  ~Key();

  std::u16string name;  // as created
  std::vector<Value> values;
  ValueIndex value_index;                                   // folded name -> position in values
  std::map<std::u16string, std::unique_ptr<Key>> children;  // by folded name
  // Its value lines kept as text, when it was read so.
  UndecodedValues undecoded;
};

// Limits of the store, as Wine has them: key names of up to 256 UTF-16 units
// (Windows documents 255), value names of up to 16,383, keys up to 512
// levels below a root.
// The text of a root is at most kMaxTextBytes, when read and when written.
constexpr size_t kMaxKeyNameLength = 256;
constexpr size_t kMaxValueNameLength = 16383;
constexpr size_t kMaxDepth = 512;
constexpr size_t kMaxTextBytes = 64u << 20;

// "HKEY_CURRENT_USER" or "HKEY_LOCAL_MACHINE".
const char* RootName(Root root);

// Names compare with ASCII letters folded to lower case
// (internal::FoldedAsciiCase).
// Whether a key or value name can be written to the file and read back the
// same: no NUL, CR or LF, and no unpaired surrogate (the file is UTF-8).
bool IsStorableName(std::u16string_view name);

// The key at a path of folded names below `root`, or null.
Key* Find(Key* root, const std::vector<std::u16string>& path);
const Key* Find(const Key* root, const std::vector<std::u16string>& path);
// The child named `name`, created when missing (then *created becomes true).
Key* Child(Key* parent, std::u16string_view name, bool* created);
// The decoded value named `name` (any case), or null: a key that keeps its
// value lines as text has none (LookUpValue in deferred_values.h reads
// either).
const Value* FindValue(const Key* key, std::u16string_view name);
// Sets a value; one that exists under another case keeps its name and place.
void SetValue(Key* key, std::u16string_view name, DWORD type, std::string data);
// Removes a value; false when the key has none of that name.
bool DeleteValue(Key* key, std::u16string_view name);
// Removes every value, those kept as text included.
void ClearValues(Key* key);
// A copy of a whole tree (without recursion), its values decoded; the keys
// of a tree gone stale (ReadBackFailed in deferred_values.h) that could not
// be read back have none in the copy.
std::unique_ptr<Key> CloneTree(const Key& tree);
// A copy of a whole tree whose keys read with ParseTextDeferringValues keep
// their value lines as text (views into the same text, which must outlive
// the copy): changing a large tree costs its structure, not its values.
// SetValue and DeleteValue decode a key's lines first; ClearValues drops them.
std::unique_ptr<Key> CopyTreeKeepingText(const Key& tree);

}  // namespace registry
}  // namespace winapi

#endif  // WINAPI_POSIX_REGISTRY_FORMAT_TREE_H_
