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
// loader would map for it: each needed name is looked up as the loader
// looks it up (the loaded objects' names, the run paths of the needing
// object and of the objects that loaded it, LD_LIBRARY_PATH, the needing
// object's DT_RUNPATH), and every file the loader would open on the way is
// looked at: one that is no regular file (a FIFO, a device: opened without
// blocking and only stat'ed) or no whole image fails the check. What the
// loader would take from the system's cache and default folders is root's
// and is not read.
//
// ERROR_SUCCESS, or the error LoadLibrary gives for the file:
// ERROR_MOD_NOT_FOUND when `path` is missing or a dependency cannot be
// loaded, ERROR_ACCESS_DENIED for a folder, ERROR_BAD_EXE_FORMAT otherwise.
// On failure `detail` names the file and the cause ("libx.so (needed by
// /app/Framework.dll): cut short").
DWORD CheckModuleFile(const std::string& path, std::string* detail);

}  // namespace internal
}  // namespace winapi

#endif  // WINAPI_POSIX_MODULE_FILE_H_
