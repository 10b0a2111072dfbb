#include "winapi/posix/registry.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "winapi/posix/core/handles.h"
#include "winapi/posix/core/text.h"
#include "winapi/posix/errors.h"
#include "winapi/posix/handles.h"
#include "winapi/posix/registry_file.h"
#include "winapi/posix/registry_format/deferred_values.h"
#include "winapi/posix/registry_format/tree.h"

namespace winapi {
namespace {

using registry::Key;
using registry::Root;
using registry::Snapshot;

// Where an enumeration through one key stands, so that walking the indexes
// in order costs one step each: the snapshot it walks, the subkey reached
// last, and the values in enumeration order. Enumeration follows the folded
// names, subkeys and values alike, as Wine does.
struct EnumerationCursor {
  std::mutex lock;
  Snapshot tree;  // keeps `key` and the iterators valid
  const Key* key = nullptr;
  size_t child_index = 0;
  std::map<std::u16string, std::unique_ptr<Key>>::const_iterator child;
  std::vector<registry::Value> values;  // sorted as enumerated
  bool values_listed = false;

  // Starts over on `key` of `snapshot` unless the cursor already walks it.
  void Walk(const Snapshot& snapshot, const Key* walked) {
    if (tree == snapshot && key == walked) return;
    tree = snapshot;
    key = walked;
    child_index = 0;
    child = walked->children.begin();
    values.clear();
    values_listed = false;
  }

  const Key* ChildAt(size_t index) {
    if (index < child_index) {
      child_index = 0;
      child = key->children.begin();
    }
    while (child_index < index && child != key->children.end()) {
      ++child;
      ++child_index;
    }
    return child == key->children.end() ? nullptr : child->second.get();
  }

  // Null past the last value, and when the key's values could not be read
  // back from its file (registry::ReadBackFailed).
  const registry::Value* ValueAt(size_t index) {
    if (!values_listed) {
      std::vector<registry::Value> listed = registry::ValuesOf(*key);
      if (registry::ReadBackFailed(*key)) return nullptr;
      std::vector<std::pair<std::u16string, registry::Value>> order;
      for (registry::Value& value : listed) {
        order.emplace_back(internal::FoldedAsciiCase(value.name), std::move(value));
      }
      std::sort(order.begin(), order.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
      for (auto& entry : order) values.push_back(std::move(entry.second));
      values_listed = true;
    }
    return index < values.size() ? &values[index] : nullptr;
  }
};

// An open key, in the layer's handle table: which root, the path below it
// (folded names) and the rights it was opened with.
class KeyObject : public internal::KernelObject {
 public:
  KeyObject(Root root, std::vector<std::u16string> path, REGSAM access)
      : root(root), path(std::move(path)), access(access) {}

  const Root root;
  const std::vector<std::u16string> path;
  const REGSAM access;
  EnumerationCursor cursor;
};

// The predefined roots enumerate through cursors of their own.
EnumerationCursor& RootCursor(Root root) {
  static auto* cursors = new EnumerationCursor[2];
  return cursors[root == Root::kCurrentUser ? 0 : 1];
}

constexpr REGSAM kAllKeyRights = KEY_ALL_ACCESS;

// The key rights a requested mask grants; the generic bits map as Windows
// maps them for keys.
REGSAM KeyRights(REGSAM access) {
  REGSAM rights = access & kAllKeyRights;
  if (access & 0x80000000u) rights |= KEY_READ;   // GENERIC_READ
  if (access & 0x40000000u) rights |= KEY_WRITE;  // GENERIC_WRITE
  if (access & 0x20000000u) rights |= KEY_READ;   // GENERIC_EXECUTE
  if (access & (0x10000000u | 0x02000000u))
    rights |= kAllKeyRights;  // GENERIC_ALL, MAXIMUM_ALLOWED
  return rights;
}

bool IsPredefined(HKEY key) {
  const auto value = reinterpret_cast<ULONG_PTR>(key);
  const auto low = static_cast<uint32_t>(value);
  return (value >> 32 == 0xFFFFFFFFu || value >> 32 == 0) && low >= 0x80000000u &&
         low <= 0x80000060u;
}

// A key handle resolved: a predefined root (all rights) or an open key, kept
// referenced while the call runs.
class ResolvedKey {
 public:
  explicit ResolvedKey(HKEY key) {
    if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE) {
      root_ = key == HKEY_CURRENT_USER ? Root::kCurrentUser : Root::kLocalMachine;
      valid_ = true;
      return;
    }
    if (!key || IsPredefined(key)) return;
    // Registry calls report their status and leave the last error alone.
    const DWORD last_error = GetLastError();
    internal::KernelObject* object = internal::ReferenceHandle(reinterpret_cast<HANDLE>(key));
    if (object) {
      object_ = dynamic_cast<KeyObject*>(object);
      if (!object_) object->Release();
    }
    SetLastError(last_error);
    if (object_) {
      root_ = object_->root;
      valid_ = true;
    }
  }
  ~ResolvedKey() {
    if (object_) object_->Release();
  }
  ResolvedKey(const ResolvedKey&) = delete;
  ResolvedKey& operator=(const ResolvedKey&) = delete;

  bool valid() const { return valid_; }
  Root root() const { return root_; }
  const std::vector<std::u16string>& path() const { return object_ ? object_->path : kNoPath; }
  REGSAM access() const { return object_ ? object_->access : kAllKeyRights; }
  EnumerationCursor& cursor() const { return object_ ? object_->cursor : RootCursor(root_); }

 private:
  static inline const std::vector<std::u16string> kNoPath;
  bool valid_ = false;
  Root root_ = Root::kCurrentUser;
  KeyObject* object_ = nullptr;
};

HKEY NewKeyHandle(Root root, std::vector<std::u16string> path, REGSAM access) {
  return reinterpret_cast<HKEY>(internal::NewHandle(new KeyObject(root, std::move(path), access)));
}

// Splits a subkey path into folded names. A leading separator is an error;
// empty names between separators (doubled or trailing ones) are skipped, as
// Windows does; an empty or null path names the key itself. Names longer
// than a key name may be, or that the store cannot keep (a NUL, a line break,
// an unpaired surrogate), are invalid.
LONG SplitSubkey(LPCWSTR subkey, std::vector<std::u16string>* names,
                 std::vector<std::u16string>* spelled) {
  const std::u16string_view text(subkey ? subkey : u"", internal::WideLength(subkey));
  if (text.empty()) return ERROR_SUCCESS;
  if (text.front() == u'\\') return ERROR_BAD_PATHNAME;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(u'\\', start);
    if (end == std::u16string_view::npos) end = text.size();
    const std::u16string_view name = text.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    if (name.size() > registry::kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
    if (!registry::IsStorableName(name)) return ERROR_INVALID_PARAMETER;
    names->push_back(internal::FoldedAsciiCase(name));
    if (spelled) spelled->emplace_back(name);
  }
  return ERROR_SUCCESS;
}

std::u16string NameOf(LPCWSTR name) {
  return std::u16string(name ? name : u"", internal::WideLength(name));
}

std::vector<std::u16string> Joined(const std::vector<std::u16string>& a,
                                   const std::vector<std::u16string>& b) {
  std::vector<std::u16string> out(a);
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Copies a name and its NUL into a caller's buffer of *size units, as the
// enumeration calls do: false (nothing copied, *size kept) when it does not
// fit with its NUL, else *size becomes its length without the NUL.
bool CopyName(const std::u16string& name, LPWSTR buffer, LPDWORD size) {
  if (name.size() >= *size) return false;
  std::memcpy(buffer, name.data(), name.size() * sizeof(char16_t));
  buffer[name.size()] = 0;
  *size = static_cast<DWORD>(name.size());
  return true;
}

// How often a root is read again when the value lines of the key asked for
// are found changed in its file (rewritten in place since it was read)
// before the call fails with ERROR_REGISTRY_CORRUPT, as for a file that
// cannot be read as one text.
constexpr int kReadBackAttempts = 4;

// Loads the root's current tree and calls `read(key)` on the key at `path`
// (ERROR_KEY_DELETED when it is gone): when the key's values could not be
// read back as the tree was read, the root is read again and `read` called
// anew, so that nothing read from a stale tree is answered.
template <typename Read>
LONG ReadKey(Root root, const std::vector<std::u16string>& path, Read read) {
  for (int attempt = 1;; ++attempt) {
    Snapshot tree;
    if (LONG status = registry::Load(root, &tree)) return status;
    const Key* found = registry::Find(tree.get(), path);
    if (!found) return ERROR_KEY_DELETED;
    const LONG status = read(tree, *found);
    if (!registry::ReadBackFailed(*found)) return status;
    if (attempt == kReadBackAttempts) return ERROR_REGISTRY_CORRUPT;
  }
}

// Loads the root's current tree and hands `visit` the key's enumeration
// cursor, walked to the key and held locked for the call. A key deleted since
// it was opened gives ERROR_KEY_DELETED.
template <typename Visit>
LONG Enumerate(const ResolvedKey& opened, Visit visit) {
  return ReadKey(opened.root(), opened.path(), [&](const Snapshot& tree, const Key& found) {
    EnumerationCursor& cursor = opened.cursor();
    std::lock_guard<std::mutex> hold(cursor.lock);
    cursor.Walk(tree, &found);
    return visit(cursor);
  });
}

bool IsStringType(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// The unit of string data at `index` (unaligned data is allowed).
char16_t UnitAt(const BYTE* data, size_t index) {
  char16_t unit;
  std::memcpy(&unit, data + index * sizeof(char16_t), sizeof(unit));
  return unit;
}

}  // namespace
}  // namespace winapi

using namespace winapi;

extern "C" {

LONG WINAPI RegOpenKeyExW(HKEY key, LPCWSTR subkey, DWORD, REGSAM access, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  const ResolvedKey base(key);
  if (!base.valid()) return ERROR_INVALID_HANDLE;
  std::vector<std::u16string> names;
  if (LONG status = SplitSubkey(subkey, &names, nullptr)) return status;
  Snapshot tree;
  if (LONG status = registry::Load(base.root(), &tree)) return status;
  if (!registry::Find(tree.get(), base.path())) return ERROR_KEY_DELETED;
  std::vector<std::u16string> path = Joined(base.path(), names);
  if (!registry::Find(tree.get(), path)) return ERROR_FILE_NOT_FOUND;
  *result = NewKeyHandle(base.root(), std::move(path), KeyRights(access));
  return ERROR_SUCCESS;
}

LONG WINAPI RegCreateKeyExW(HKEY key, LPCWSTR subkey, DWORD reserved, LPWSTR, DWORD, REGSAM access,
                            const SECURITY_ATTRIBUTES*, PHKEY result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (reserved) return ERROR_INVALID_PARAMETER;
  const ResolvedKey base(key);
  if (!base.valid()) return ERROR_INVALID_HANDLE;
  std::vector<std::u16string> names, spelled;
  if (LONG status = SplitSubkey(subkey, &names, &spelled)) return status;
  std::vector<std::u16string> path = Joined(base.path(), names);
  // Keys nest at most so deep; refusing deeper ones up front also keeps a
  // single call from writing a file that repeats a huge path.
  if (path.size() > registry::kMaxDepth) return ERROR_INVALID_PARAMETER;

  // Most creates find the key already there: answer them without taking the
  // update lock, so that they work where the file cannot be written.
  Snapshot tree;
  if (LONG status = registry::Load(base.root(), &tree)) return status;
  if (!registry::Find(tree.get(), base.path())) return ERROR_KEY_DELETED;
  bool created = false;
  if (!registry::Find(tree.get(), path)) {
    if (!(base.access() & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    const LONG status = registry::Update(base.root(), [&](Key* root, bool* changed) -> LONG {
      Key* parent = registry::Find(root, base.path());
      if (!parent) return ERROR_KEY_DELETED;
      for (const std::u16string& name : spelled) parent = registry::Child(parent, name, &created);
      *changed = created;
      return ERROR_SUCCESS;
    });
    if (status) return status;
  }
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = NewKeyHandle(base.root(), std::move(path), KeyRights(access));
  return ERROR_SUCCESS;
}

LONG WINAPI RegCloseKey(HKEY key) {
  if (IsPredefined(key)) return ERROR_SUCCESS;
  {
    const ResolvedKey opened(key);
    if (!key || !opened.valid()) return ERROR_INVALID_HANDLE;
  }
  const DWORD last_error = GetLastError();
  const BOOL closed = CloseHandle(reinterpret_cast<HANDLE>(key));
  SetLastError(last_error);
  return closed ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG WINAPI RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                             LPDWORD size) {
  const ResolvedKey opened(key);
  if (!opened.valid()) return ERROR_INVALID_HANDLE;
  if (reserved || (data && !size)) return ERROR_INVALID_PARAMETER;
  if (!(opened.access() & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  std::optional<registry::Value> value;
  const LONG read = ReadKey(opened.root(), opened.path(), [&](const Snapshot&, const Key& found) {
    value = registry::LookUpValue(found, NameOf(name));
    return ERROR_SUCCESS;
  });
  if (read) return read;
  if (!value) return ERROR_FILE_NOT_FOUND;
  if (type) *type = value->type;
  if (!size) return ERROR_SUCCESS;
  const auto needed = static_cast<DWORD>(value->data.size());
  if (data && *size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  if (data) {
    std::memcpy(data, value->data.data(), needed);
    // Text stored without its terminator gets one after it in the buffer
    // when there is room; the size stays that of the data.
    if (IsStringType(value->type) && needed >= sizeof(char16_t) &&
        *size - needed >= sizeof(char16_t) && UnitAt(data, needed / sizeof(char16_t) - 1) != 0) {
      std::memset(data + needed, 0, sizeof(char16_t));
    }
  }
  *size = needed;
  return ERROR_SUCCESS;
}

// `reserved` is not looked at, as on Windows.
LONG WINAPI RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data,
                           DWORD size) {
  if (!data && size) return ERROR_NOACCESS;
  // Text whose size leaves out the terminator that follows it gets it
  // counted, as Windows does for the callers that forget it.
  if (data && IsStringType(type) && size >= sizeof(char16_t) &&
      UnitAt(data, size / sizeof(char16_t) - 1) != 0 &&
      UnitAt(data, size / sizeof(char16_t)) == 0) {
    size += sizeof(char16_t);
  }
  const ResolvedKey opened(key);
  if (!opened.valid()) return ERROR_INVALID_HANDLE;
  if (!(opened.access() & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  const std::u16string value_name = NameOf(name);
  if (value_name.size() > registry::kMaxValueNameLength || !registry::IsStorableName(value_name)) {
    return ERROR_INVALID_PARAMETER;
  }
  std::string bytes(size, '\0');
  if (size) std::memcpy(&bytes[0], data, size);
  return registry::Update(opened.root(), [&](Key* root, bool* changed) -> LONG {
    Key* found = registry::Find(root, opened.path());
    if (!found) return ERROR_KEY_DELETED;
    registry::SetValue(found, value_name, type, bytes);
    *changed = true;
    return ERROR_SUCCESS;
  });
}

LONG WINAPI RegDeleteValueW(HKEY key, LPCWSTR name) {
  const ResolvedKey opened(key);
  if (!opened.valid()) return ERROR_INVALID_HANDLE;
  if (!(opened.access() & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  const std::u16string value_name = NameOf(name);
  return registry::Update(opened.root(), [&](Key* root, bool* changed) -> LONG {
    Key* found = registry::Find(root, opened.path());
    if (!found) return ERROR_KEY_DELETED;
    if (!registry::DeleteValue(found, value_name)) return ERROR_FILE_NOT_FOUND;
    *changed = true;
    return ERROR_SUCCESS;
  });
}

LONG WINAPI RegDeleteKeyW(HKEY key, LPCWSTR subkey) {
  const ResolvedKey base(key);
  if (!base.valid()) return ERROR_INVALID_HANDLE;
  if (!subkey) return ERROR_INVALID_PARAMETER;
  std::vector<std::u16string> names;
  if (LONG status = SplitSubkey(subkey, &names, nullptr)) return status;
  const std::vector<std::u16string> path = Joined(base.path(), names);
  if (path.empty()) return ERROR_ACCESS_DENIED;  // a root is never deleted
  return registry::Update(base.root(), [&](Key* root, bool* changed) -> LONG {
    if (!registry::Find(root, base.path())) return ERROR_KEY_DELETED;
    Key* target = registry::Find(root, path);
    if (!target) return ERROR_FILE_NOT_FOUND;
    if (!target->children.empty()) return ERROR_ACCESS_DENIED;
    registry::Find(root, {path.begin(), path.end() - 1})->children.erase(path.back());
    *changed = true;
    return ERROR_SUCCESS;
  });
}

LONG WINAPI RegDeleteTreeW(HKEY key, LPCWSTR subkey) {
  const ResolvedKey base(key);
  if (!base.valid()) return ERROR_INVALID_HANDLE;
  std::vector<std::u16string> names;
  if (LONG status = SplitSubkey(subkey, &names, nullptr)) return status;
  const std::vector<std::u16string> path = Joined(base.path(), names);
  return registry::Update(base.root(), [&](Key* root, bool* changed) -> LONG {
    if (!registry::Find(root, base.path())) return ERROR_KEY_DELETED;
    Key* target = registry::Find(root, path);
    if (!target) return ERROR_FILE_NOT_FOUND;
    if (names.empty()) {
      registry::ClearValues(target);
      target->children.clear();
    } else {
      registry::Find(root, {path.begin(), path.end() - 1})->children.erase(path.back());
    }
    *changed = true;
    return ERROR_SUCCESS;
  });
}

LONG WINAPI RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD reserved,
                          LPWSTR key_class, LPDWORD class_size, PFILETIME last_write) {
  const ResolvedKey opened(key);
  if (!opened.valid()) return ERROR_INVALID_HANDLE;
  if (reserved || !name || !name_size) return ERROR_INVALID_PARAMETER;
  if (!(opened.access() & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  return Enumerate(opened, [&](EnumerationCursor& cursor) -> LONG {
    const Key* child = cursor.ChildAt(index);
    if (!child) return ERROR_NO_MORE_ITEMS;
    // Keys have no class here: an empty one, which still needs room for its NUL.
    if (key_class && class_size && *class_size == 0) return ERROR_MORE_DATA;
    if (!CopyName(child->name, name, name_size)) return ERROR_MORE_DATA;
    if (class_size) {
      if (key_class) key_class[0] = 0;
      *class_size = 0;
    }
    // The store keeps no write times.
    if (last_write) *last_write = FILETIME{0, 0};
    return ERROR_SUCCESS;
  });
}

LONG WINAPI RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD reserved,
                          LPDWORD type, LPBYTE data, LPDWORD data_size) {
  const ResolvedKey opened(key);
  if (!opened.valid()) return ERROR_INVALID_HANDLE;
  if (reserved || !name || !name_size || (data && !data_size)) return ERROR_INVALID_PARAMETER;
  if (!(opened.access() & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  return Enumerate(opened, [&](EnumerationCursor& cursor) -> LONG {
    const registry::Value* value = cursor.ValueAt(index);
    if (!value) return ERROR_NO_MORE_ITEMS;
    // Type and size are reported also when the name or the data do not fit.
    if (type) *type = value->type;
    const auto needed = static_cast<DWORD>(value->data.size());
    const DWORD room = data_size ? *data_size : 0;
    if (data_size) *data_size = needed;
    if (!CopyName(value->name, name, name_size)) return ERROR_MORE_DATA;
    if (data) {
      if (room < needed) return ERROR_MORE_DATA;
      std::memcpy(data, value->data.data(), needed);
    }
    return ERROR_SUCCESS;
  });
}

}  // extern "C"
