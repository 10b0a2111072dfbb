#include "winapi/posix/core/environment.h"

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>

extern char** environ;

namespace winapi {
namespace internal {
namespace {

std::mutex& EnvironmentLock() {
  static std::mutex lock;
  return lock;
}

// getenv matches "A=x" against the entry "A=x=1" and hands out "1": no
// variable's name holds '=' after its first byte ("=C:" is a name that a
// parent may hand down; setenv refuses it), so such a name is missing.
bool IsVariableName(const char* name) { return name && *name && !strchr(name + 1, '='); }

}  // namespace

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
  if (std::optional<std::string> home = GetEnvironmentUtf8("HOME"); home && !home->empty() && home->front() == '/')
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
