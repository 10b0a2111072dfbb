// The one way the POSIX layer reads or changes the process environment.
// getenv hands out a pointer into the environment that a concurrent setenv
// may free, so every access here copies under one lock; nothing else in the
// layer calls getenv, setenv or unsetenv. Not part of the layer's interface:
// only files under winapi/posix and winapi/testing include this.
#ifndef WINAPI_POSIX_CORE_ENVIRONMENT_H_
#define WINAPI_POSIX_CORE_ENVIRONMENT_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace winapi {
namespace internal {

// The value of a variable, as bytes; nullopt when it is unset (or the name
// is null, empty or holds '=' after its first byte).
std::optional<std::string> GetEnvironmentUtf8(const char* name);

// Sets a variable, or removes it when `value` is null. False with errno set
// (EINVAL) when the name is null, empty or holds '=', or (ENOMEM) when the
// environment is out of memory.
bool SetEnvironmentUtf8(const char* name, const char* value);

// The environment as the API sees it, where names compare as Windows
// compares them: without regard to ASCII case. A name finds the variable of
// exactly that name, else the first in the environment's order whose name is
// equal under ASCII case folding. Names may begin with '=' ("=C:"), as on
// Windows; any other '=' makes a name that no variable has.
//
// FindVariableUtf8 gives the value of the variable a name finds; nullopt when
// none (or the name is empty or holds '=' after its first byte).
std::optional<std::string> FindVariableUtf8(std::string_view name);
// Sets the variable `name` finds, keeping the case its name has, or adds one
// named `name` when none is found. A null `value` removes every variable
// whose name equals `name` under ASCII case folding, so that none is found
// afterwards. False with errno set (EINVAL) for an empty name or one that
// holds '=' after its first byte, or (ENOMEM) when out of memory.
bool SetVariableUtf8(std::string_view name, const char* value);

// A copy of the whole environment as "NAME=value" entries, for a child
// process that inherits it.
std::vector<std::string> EnvironmentEntries();

// The user's home folder: $HOME when it is absolute, else the one the
// password database gives for the current user. Empty when neither gives
// one. Trailing slashes are kept as found.
std::string HomeDirectory();

}  // namespace internal
}  // namespace winapi

#endif  // WINAPI_POSIX_CORE_ENVIRONMENT_H_
