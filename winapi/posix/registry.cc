#include "winapi/posix/registry.h"

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "winapi/posix/internal.h"
#include "winapi/posix/registry_file.h"

namespace winapi {
namespace {

using registry::Key;
using registry::Root;

// An open key: which root, the path below it (folded names) and the rights
// it was opened with.
struct OpenedKey {
  Root root;
  std::vector<std::u16string> path;
  REGSAM access;
};

std::mutex& HandleLock() {
  static std::mutex lock;
  return lock;
}

std::unordered_set<OpenedKey*>& Handles() {
  static auto* handles = new std::unordered_set<OpenedKey*>();
  return *handles;
}

constexpr REGSAM kAllKeyRights = KEY_ALL_ACCESS;

// The key rights a requested mask grants; the generic bits map as Windows
// maps them for keys.
REGSAM KeyRights(REGSAM access) {
  REGSAM rights = access & kAllKeyRights;
  if (access & 0x80000000u) rights |= KEY_READ;            // GENERIC_READ
  if (access & 0x40000000u) rights |= KEY_WRITE;           // GENERIC_WRITE
  if (access & 0x20000000u) rights |= KEY_READ;            // GENERIC_EXECUTE
  if (access & (0x10000000u | 0x02000000u)) rights |= kAllKeyRights;  // GENERIC_ALL, MAXIMUM_ALLOWED
  return rights;
}

// Resolves a key handle: a predefined root (all rights) or an open handle.
bool Resolve(HKEY key, OpenedKey* out) {
  if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE) {
    out->root = key == HKEY_CURRENT_USER ? Root::kCurrentUser : Root::kLocalMachine;
    out->path.clear();
    out->access = kAllKeyRights;
    return true;
  }
  std::lock_guard<std::mutex> hold(HandleLock());
  auto* opened = reinterpret_cast<OpenedKey*>(key);
  if (!key || Handles().count(opened) == 0) return false;
  *out = *opened;
  return true;
}

bool IsPredefined(HKEY key) {
  const auto value = reinterpret_cast<ULONG_PTR>(key);
  const auto low = static_cast<uint32_t>(value);
  return (value >> 32 == 0xFFFFFFFFu || value >> 32 == 0) && low >= 0x80000000u &&
         low <= 0x80000060u;
}

HKEY NewKeyHandle(const OpenedKey& opened) {
  auto* object = new OpenedKey(opened);
  std::lock_guard<std::mutex> hold(HandleLock());
  Handles().insert(object);
  return reinterpret_cast<HKEY>(object);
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
    names->push_back(registry::FoldName(name));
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

}  // namespace
}  // namespace winapi

using namespace winapi;

extern "C" {

LONG WINAPI RegOpenKeyExW(HKEY key, LPCWSTR subkey, DWORD, REGSAM access, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  OpenedKey base;
  if (!Resolve(key, &base)) return ERROR_INVALID_HANDLE;
  std::vector<std::u16string> names;
  if (LONG status = SplitSubkey(subkey, &names, nullptr)) return status;
  Key tree;
  if (LONG status = registry::Load(base.root, &tree)) return status;
  if (!registry::Find(&tree, base.path)) return ERROR_KEY_DELETED;
  OpenedKey opened{base.root, Joined(base.path, names), KeyRights(access)};
  if (!registry::Find(&tree, opened.path)) return ERROR_FILE_NOT_FOUND;
  *result = NewKeyHandle(opened);
  return ERROR_SUCCESS;
}

LONG WINAPI RegCreateKeyExW(HKEY key, LPCWSTR subkey, DWORD reserved, LPWSTR, DWORD,
                            REGSAM access, const SECURITY_ATTRIBUTES*, PHKEY result,
                            LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (reserved) return ERROR_INVALID_PARAMETER;
  OpenedKey base;
  if (!Resolve(key, &base)) return ERROR_INVALID_HANDLE;
  std::vector<std::u16string> names, spelled;
  if (LONG status = SplitSubkey(subkey, &names, &spelled)) return status;
  const OpenedKey opened{base.root, Joined(base.path, names), KeyRights(access)};
  // Keys nest at most so deep; refusing deeper ones up front also keeps a
  // single call from writing a file that repeats a huge path.
  if (opened.path.size() > registry::kMaxDepth) return ERROR_INVALID_PARAMETER;

  // Most creates find the key already there: answer them without taking the
  // update lock, so that they work where the file cannot be written.
  Key tree;
  if (LONG status = registry::Load(base.root, &tree)) return status;
  if (!registry::Find(&tree, base.path)) return ERROR_KEY_DELETED;
  bool created = false;
  if (!registry::Find(&tree, opened.path)) {
    if (!(base.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    const LONG status = registry::Update(base.root, [&](Key* root, bool* changed) -> LONG {
      Key* parent = registry::Find(root, base.path);
      if (!parent) return ERROR_KEY_DELETED;
      for (size_t i = 0; i < names.size(); ++i) {
        parent = registry::Child(parent, spelled[i], &created);
      }
      *changed = created;
      return ERROR_SUCCESS;
    });
    if (status) return status;
  }
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = NewKeyHandle(opened);
  return ERROR_SUCCESS;
}

LONG WINAPI RegCloseKey(HKEY key) {
  if (IsPredefined(key)) return ERROR_SUCCESS;
  OpenedKey* opened = reinterpret_cast<OpenedKey*>(key);
  {
    std::lock_guard<std::mutex> hold(HandleLock());
    if (!key || Handles().erase(opened) == 0) return ERROR_INVALID_HANDLE;
  }
  delete opened;
  return ERROR_SUCCESS;
}

LONG WINAPI RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                             LPDWORD size) {
  OpenedKey opened;
  if (!Resolve(key, &opened)) return ERROR_INVALID_HANDLE;
  if (reserved || (data && !size)) return ERROR_INVALID_PARAMETER;
  if (!(opened.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  Key tree;
  if (LONG status = registry::Load(opened.root, &tree)) return status;
  const Key* found = registry::Find(&tree, opened.path);
  if (!found) return ERROR_KEY_DELETED;
  const registry::Value* value = registry::FindValue(found, NameOf(name));
  if (!value) return ERROR_FILE_NOT_FOUND;
  if (type) *type = value->type;
  if (!size) return ERROR_SUCCESS;
  const auto needed = static_cast<DWORD>(value->data.size());
  if (data && *size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  if (data) std::memcpy(data, value->data.data(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

LONG WINAPI RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                           DWORD size) {
  OpenedKey opened;
  if (!Resolve(key, &opened)) return ERROR_INVALID_HANDLE;
  if (reserved || (!data && size)) return ERROR_INVALID_PARAMETER;
  if (!(opened.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  const std::u16string value_name = NameOf(name);
  if (value_name.size() > registry::kMaxValueNameLength || !registry::IsStorableName(value_name)) {
    return ERROR_INVALID_PARAMETER;
  }
  std::string bytes(size, '\0');
  if (size) std::memcpy(&bytes[0], data, size);
  return registry::Update(opened.root, [&](Key* root, bool* changed) -> LONG {
    Key* found = registry::Find(root, opened.path);
    if (!found) return ERROR_KEY_DELETED;
    registry::SetValue(found, value_name, type, bytes);
    *changed = true;
    return ERROR_SUCCESS;
  });
}

LONG WINAPI RegDeleteValueW(HKEY key, LPCWSTR name) {
  OpenedKey opened;
  if (!Resolve(key, &opened)) return ERROR_INVALID_HANDLE;
  if (!(opened.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  const std::u16string value_name = NameOf(name);
  return registry::Update(opened.root, [&](Key* root, bool* changed) -> LONG {
    Key* found = registry::Find(root, opened.path);
    if (!found) return ERROR_KEY_DELETED;
    if (!registry::DeleteValue(found, value_name)) return ERROR_FILE_NOT_FOUND;
    *changed = true;
    return ERROR_SUCCESS;
  });
}

LONG WINAPI RegDeleteKeyW(HKEY key, LPCWSTR subkey) {
  OpenedKey base;
  if (!Resolve(key, &base)) return ERROR_INVALID_HANDLE;
  if (!subkey) return ERROR_INVALID_PARAMETER;
  std::vector<std::u16string> names;
  if (LONG status = SplitSubkey(subkey, &names, nullptr)) return status;
  const std::vector<std::u16string> path = Joined(base.path, names);
  if (path.empty()) return ERROR_ACCESS_DENIED;  // a root is never deleted
  return registry::Update(base.root, [&](Key* root, bool* changed) -> LONG {
    if (!registry::Find(root, base.path)) return ERROR_KEY_DELETED;
    Key* target = registry::Find(root, path);
    if (!target) return ERROR_FILE_NOT_FOUND;
    if (!target->children.empty()) return ERROR_ACCESS_DENIED;
    registry::Find(root, {path.begin(), path.end() - 1})->children.erase(path.back());
    *changed = true;
    return ERROR_SUCCESS;
  });
}

LONG WINAPI RegDeleteTreeW(HKEY key, LPCWSTR subkey) {
  OpenedKey base;
  if (!Resolve(key, &base)) return ERROR_INVALID_HANDLE;
  std::vector<std::u16string> names;
  if (LONG status = SplitSubkey(subkey, &names, nullptr)) return status;
  const std::vector<std::u16string> path = Joined(base.path, names);
  return registry::Update(base.root, [&](Key* root, bool* changed) -> LONG {
    if (!registry::Find(root, base.path)) return ERROR_KEY_DELETED;
    Key* target = registry::Find(root, path);
    if (!target) return ERROR_FILE_NOT_FOUND;
    if (names.empty()) {
      target->values.clear();
      target->children.clear();
    } else {
      registry::Find(root, {path.begin(), path.end() - 1})->children.erase(path.back());
    }
    *changed = true;
    return ERROR_SUCCESS;
  });
}

}  // extern "C"
