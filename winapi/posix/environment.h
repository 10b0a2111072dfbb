// The process environment: reading, setting, removing and expanding variables.
//
// Names and values are UTF-16 here and UTF-8 in the POSIX environment. Every
// call goes to the live environment under one lock, so the calls may be made
// from several threads at once. As on Windows, names compare without regard
// to (ASCII) case: `Path` finds `PATH`, setting `path` changes `PATH` and
// keeps its name, removing `path` removes every variable that `path` could
// find, and %path% expands to it. A name may begin with '=' ("=C:"). A
// POSIX environment may hold names that differ only in case; the exact name
// is found first, else the first such name in the environment's order.
#ifndef WINAPI_POSIX_ENVIRONMENT_H_
#define WINAPI_POSIX_ENVIRONMENT_H_

#include "winapi/posix/types.h"

extern "C" {
// Copies the value of `name` into `buffer` when it fits in `size` units with
// its terminator and returns its length; otherwise returns the size needed,
// terminator included, leaving the buffer alone. An empty value thus reports
// 1 to a size query and 0 to a read. A missing variable gives 0 with
// ERROR_ENVVAR_NOT_FOUND.
DWORD WINAPI GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);
// Sets `name` to `value` (an empty value is kept as an empty variable), or
// removes it when `value` is null; removing a missing variable succeeds. An
// empty name or one holding '=' after its first unit fails with
// ERROR_INVALID_PARAMETER.
BOOL WINAPI SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value);
// Replaces each %NAME% of a defined variable by its value; anything else,
// undefined names and a lone '%' included, is copied as written. Returns the
// size of the result including its terminator. When that is more than
// `size` (a size query of 0 included), the buffer gets as much as fits,
// terminated, and the last error is ERROR_INSUFFICIENT_BUFFER.
DWORD WINAPI ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size);
}

#endif  // WINAPI_POSIX_ENVIRONMENT_H_
