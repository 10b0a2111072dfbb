// The registry's store on POSIX: the in-memory tree of one root, its text form
// (the format of exported registry files) and the file that holds it. Not
// part of the layer's interface: registry.cc and the registry tool use it.
#ifndef WINAPI_POSIX_REGISTRY_FILE_H_
#define WINAPI_POSIX_REGISTRY_FILE_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "winapi/posix/types.h"

namespace winapi {
namespace registry {

enum class Root { kCurrentUser, kLocalMachine };

struct Value {
  std::u16string name;  // as first written; empty for the default value
  DWORD type;
  std::string data;  // the bytes exactly as set
};

struct Key {
  Key() = default;
  Key(Key&&) = default;
  // Both release the subtree one key at a time, so that a tree of any depth
  // is freed without deep recursion.
  Key& operator=(Key&& other) noexcept;
  ~Key();

  std::u16string name;  // as created
  std::vector<Value> values;
  std::map<std::u16string, std::unique_ptr<Key>> children;  // by folded name
};

// Limits of the store, as Windows has them: key names of up to 256 UTF-16
// units, value names of up to 16,383, keys up to 512 levels below a root.
// The text of a root is at most kMaxTextBytes, when read and when written.
constexpr size_t kMaxKeyNameLength = 256;
constexpr size_t kMaxValueNameLength = 16383;
constexpr size_t kMaxDepth = 512;
constexpr size_t kMaxTextBytes = 64u << 20;

// "HKEY_CURRENT_USER" or "HKEY_LOCAL_MACHINE".
const char* RootName(Root root);

// Names compare with ASCII letters folded to lower case.
std::u16string FoldName(std::u16string_view name);
// Whether a key or value name can be written to the file and read back the
// same: no NUL, CR or LF, and no unpaired surrogate (the file is UTF-8).
bool IsStorableName(std::u16string_view name);

// The key at a path of folded names below `root`, or null.
Key* Find(Key* root, const std::vector<std::u16string>& path);
const Key* Find(const Key* root, const std::vector<std::u16string>& path);
// The child named `name`, created when missing (then *created becomes true).
Key* Child(Key* parent, std::u16string_view name, bool* created);
const Value* FindValue(const Key* key, std::u16string_view name);
void SetValue(Key* key, std::u16string_view name, DWORD type, std::string data);
bool DeleteValue(Key* key, std::u16string_view name);

// What to do with sections of a root other than the one being read: a store
// holds one root only, an import file may hold both.
enum class OtherRoots { kReject, kSkip };

// Applies registry-file text to `tree` (the root key of `root`): sections
// create keys, "[-...]" deletes a key, "name"=- deletes a value. Accepts
// UTF-8 (with or without a byte-order mark) and UTF-16LE with its mark, CR LF
// or LF line ends, ';' comments, and hex lists continued with a trailing '\'.
// Empty text is an empty root. Names and depths beyond the limits above, and
// text longer than kMaxTextBytes, are errors. On failure `tree` may be half changed and
// *error says where the text went wrong. *touched (when given) tells whether
// the text has any section of `root`.
bool ParseText(std::string_view text, Root root, OtherRoots other, Key* tree, std::string* error,
               bool* touched = nullptr);
// The whole tree as registry-file text (UTF-8, LF), every key in its own
// section so that empty keys persist.
std::string FormatText(const Key& tree, Root root);
// The same, but false (and *text incomplete) as soon as the text would grow
// beyond `limit` bytes.
bool FormatTextWithin(const Key& tree, Root root, size_t limit, std::string* text);

// The file that holds a root (see registry.h for where it lies).
std::string RootFilePath(Root root);
// Reads a root from its file. ERROR_SUCCESS (an absent file is an empty
// root), ERROR_ACCESS_DENIED (also for a file that is not a regular file, or
// a symbolic link that another user owns) or ERROR_REGISTRY_CORRUPT (then
// *error, when given, says why).
LONG Load(Root root, Key* tree, std::string* error = nullptr);
// Under the root's lock: loads the root, calls `change`, and when it
// succeeded and set *changed, writes the root back atomically. Returns the
// status of the load, of `change`, or of the write (ERROR_CANTWRITE when the
// text would exceed kMaxTextBytes). The lock file "<file>.lock" is private
// to its owner (mode 0600); one that belongs to another user, or is not a
// regular file, makes the update fail with ERROR_ACCESS_DENIED. Temporary
// files "<file>.new-<pid>" that dead writers of this user left are removed.
LONG Update(Root root, const std::function<LONG(Key* tree, bool* changed)>& change);

}  // namespace registry
}  // namespace winapi

#endif  // WINAPI_POSIX_REGISTRY_FILE_H_
