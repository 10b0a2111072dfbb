#include "winapi/posix/core/environment.h"

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <mutex>

#include "winapi/posix/core/text.h"

extern char** environ;

namespace winapi {
namespace internal {
namespace {

std::mutex& EnvironmentLock() {
  static std::mutex lock;
  return lock;
}

// A name that a variable can have: not empty, no '=' after its first byte.
bool IsApiVariableName(std::string_view name) {
  return !name.empty() && name.find('=', 1) == std::string_view::npos;
}

// getenv matches "A=x" against the entry "A=x=1" and hands out "1": no
// variable's name holds '=' after its first byte ("=C:" is a name that a
// parent may hand down; setenv refuses it), so such a name is missing.
bool IsVariableName(const char* name) { return name && IsApiVariableName(name); }

// Where the name of the entry "NAME=value" ends: at its first '=' after the
// first byte (a name may begin with one). An entry without '=' is all name
// and no variable.
size_t NameLength(std::string_view entry) {
  const size_t equals = entry.find('=', 1);
  return equals == std::string_view::npos ? entry.size() : equals;
}

// The entry whose variable `name` finds (exact name first, else the first
// equal under folding); null when none. Called under the lock.
const char* FindEntry(std::string_view name) {
  const char* folded_match = nullptr;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    const size_t length = NameLength(text);
    if (length == text.size()) continue;
    const std::string_view entry_name = text.substr(0, length);
    if (entry_name == name) return *entry;
    if (!folded_match && EqualsIgnoringAsciiCase(entry_name, name)) folded_match = *entry;
  }
  return folded_match;
}

// setenv and unsetenv refuse names that begin with '='; the layer edits the
// environment's array itself for them. The arrays and entries it makes stay
// for the process: another thread's getenv may still be reading one (the C
// library keeps the ones it replaces too). The C library's own setenv copies
// such an array before it changes it.
bool SetEntryDirectly(const std::string& name, const char* value) {
  // Never destroyed: `environ` may point into them until the process ends.
  static auto& entries = *new std::vector<std::unique_ptr<char[]>>;
  static auto& arrays = *new std::vector<std::vector<char*>>;
  std::vector<char*> array;
  char* made = nullptr;
  if (value) {
    const std::string text = name + "=" + value;
    entries.push_back(std::make_unique<char[]>(text.size() + 1));
    made = entries.back().get();
    memcpy(made, text.c_str(), text.size() + 1);
  }
  bool replaced = false;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    if (text.substr(0, NameLength(text)) == name && NameLength(text) < text.size()) {
      if (made && !replaced) array.push_back(made);
      replaced = true;
      continue;
    }
    array.push_back(*entry);
  }
  if (!made && !replaced) return true;  // nothing to remove
  if (made && !replaced) array.push_back(made);
  array.push_back(nullptr);
  arrays.push_back(std::move(array));
  environ = arrays.back().data();
  return true;
}

bool SetEntry(const std::string& name, const char* value) {
  if (name[0] == '=') return SetEntryDirectly(name, value);
  return (value ? setenv(name.c_str(), value, 1) : unsetenv(name.c_str())) == 0;
}

}  // namespace

std::optional<std::string> FindVariableUtf8(std::string_view name) {
  if (!IsApiVariableName(name)) return std::nullopt;
  std::lock_guard<std::mutex> hold(EnvironmentLock());
  const char* entry = FindEntry(name);
  if (!entry) return std::nullopt;
  return std::string(entry + name.size() + 1);
}

bool SetVariableUtf8(std::string_view name, const char* value) {
  if (!IsApiVariableName(name)) {
    errno = EINVAL;
    return false;
  }
  std::lock_guard<std::mutex> hold(EnvironmentLock());
  if (value) {
    const char* entry = FindEntry(name);
    return SetEntry(entry ? std::string(entry, name.size()) : std::string(name), value);
  }
  std::vector<std::string> matches;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    const size_t length = NameLength(text);
    if (length < text.size() && EqualsIgnoringAsciiCase(text.substr(0, length), name))
      matches.emplace_back(text.substr(0, length));
  }
  for (const std::string& match : matches) {
    if (!SetEntry(match, nullptr)) return false;
  }
  return true;
}

std::optional<std::string> GetEnvironmentUtf8(const char* name) {
  if (!IsVariableName(name)) return std::nullopt;
  std::lock_guard<std::mutex> hold(EnvironmentLock());
  const char* value = getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

bool SetEnvironmentUtf8(const char* name, const char* value) {
  if (!IsVariableName(name)) {
    errno = EINVAL;
    return false;
  }
  std::lock_guard<std::mutex> hold(EnvironmentLock());
  return (value ? setenv(name, value, 1) : unsetenv(name)) == 0;
}

std::vector<std::string> EnvironmentEntries() {
  std::vector<std::string> entries;
  std::lock_guard<std::mutex> hold(EnvironmentLock());
  for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
  return entries;
}

std::string HomeDirectory() {
  if (std::optional<std::string> home = GetEnvironmentUtf8("HOME");
      home && !home->empty() && home->front() == '/')
    return *home;
  // The password entry's strings live in `buffer`; grow it while the entry
  // does not fit, up to a bound no sane entry reaches.
  std::string buffer(1024, '\0');
  while (buffer.size() <= (1u << 20)) {
    passwd entry;
    passwd* found = nullptr;
    const int error = getpwuid_r(getuid(), &entry, &buffer[0], buffer.size(), &found);
    if (error == ERANGE) {
      buffer.resize(buffer.size() * 4);
      continue;
    }
    if (error == 0 && found && found->pw_dir && found->pw_dir[0] == '/') return found->pw_dir;
    break;
  }
  return std::string();
}

}  // namespace internal
}  // namespace winapi
