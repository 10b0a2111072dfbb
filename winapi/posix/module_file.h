// The check LoadLibrary makes of a module file, and of the shared objects it
// pulls in, before the system loader maps any of them. Not part of the
// layer's interface: only files under winapi/posix include this.
#ifndef WINAPI_POSIX_MODULE_FILE_H_
#define WINAPI_POSIX_MODULE_FILE_H_

#include <string>

#include "winapi/posix/types.h"

namespace winapi {
namespace internal {

// Whether `path` is a module the system loader can map without touching
// bytes past the end of a file: the loader maps segments beyond a truncated
// file's end and the process dies of SIGBUS on first touch, so a half-copied
// module must be refused here. The same holds for every shared object the
// module needs that the loader would take from a folder of the module's run
// path or of LD_LIBRARY_PATH (a library shipped beside the module, found
// through $ORIGIN), and for theirs in turn; objects already loaded and those
// of the system's own library folders are the platform's and are not read.
// What is no regular file is refused (a FIFO or device is never waited on:
// opened without blocking and only stat'ed). ERROR_SUCCESS, or the error
// LoadLibrary gives for the file: ERROR_MOD_NOT_FOUND when `path` is missing
// or a dependency cannot be loaded, ERROR_ACCESS_DENIED for a folder,
// ERROR_BAD_EXE_FORMAT otherwise.
DWORD CheckModuleFile(const std::string& path);

}  // namespace internal
}  // namespace winapi

#endif  // WINAPI_POSIX_MODULE_FILE_H_
