// The long form of a path.
//
// Linux has no 8.3 short names, so the spelling that differs from the one
// the layer reports is a symbolic link: GetLongPathNameW gives the path with
// every link resolved, as GetModuleFileNameW reports the executable's path
// (the kernel's resolved one). Two spellings of one existing folder thus give
// one text, as the long forms of a short and a long name do on Windows. The
// result is always a full path (Windows keeps a relative one relative).
#ifndef WINAPI_POSIX_LONG_PATHS_H_
#define WINAPI_POSIX_LONG_PATHS_H_

#include "winapi/posix/types.h"

extern "C" {
// Copies the long form of the existing file or folder `short_path` into
// `long_path` when `size` units hold it with its NUL and returns its length
// (a trailing separator of the input is kept); otherwise returns the size
// needed, NUL included, and leaves the buffer alone. `short_path` and
// `long_path` may be the same buffer. 0 on failure: ERROR_FILE_NOT_FOUND for a path that does not
// exist, whether its last component or a folder on the way is missing (a name is found without
// regard to case, as by the file calls), ERROR_INVALID_NAME for a wildcard, ERROR_INVALID_PARAMETER
// for null.
DWORD WINAPI GetLongPathNameW(LPCWSTR short_path, LPWSTR long_path, DWORD size);
}

#endif  // WINAPI_POSIX_LONG_PATHS_H_
