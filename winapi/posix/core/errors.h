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

}  // namespace internal
}  // namespace winapi

#endif  // WINAPI_POSIX_CORE_ERRORS_H_
