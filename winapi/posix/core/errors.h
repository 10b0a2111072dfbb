// Error codes for POSIX failures. Not part of the layer's interface: only
// files under winapi/posix and winapi/testing include this.
#ifndef WINAPI_POSIX_CORE_ERRORS_H_
#define WINAPI_POSIX_CORE_ERRORS_H_

#include <string>

#include "winapi/posix/types.h"

namespace winapi {
namespace internal {

// Maps an errno value to the closest system error code.
DWORD ErrorFromErrno(int error);

// The error for a POSIX path that does not exist (a file to open, a folder
// to enter, a program to start): ERROR_FILE_NOT_FOUND when its folder exists
// (or it names none), ERROR_PATH_NOT_FOUND when the folder is missing too.
// Trailing slashes do not count: "/a/b/" is "b" in the folder "/a".
DWORD NotFoundError(const std::string& posix_path);

// The error for a path the kernel refused as too long (ENAMETOOLONG): Windows
// finds no file under a component longer than 255 units, so `last` when the
// last component is the one too long, `inner` when one before it is, and
// ERROR_FILENAME_EXCED_RANGE when no component is (the whole path is). The
// two differ by call, as Windows gives them. Linux counts a name's bytes, so
// a name of fewer than 256 units that needs more than 255 bytes of UTF-8
// fails here too.
DWORD NameTooLongError(const std::string& posix_path, DWORD last, DWORD inner);

}  // namespace internal
}  // namespace winapi

#endif  // WINAPI_POSIX_CORE_ERRORS_H_
