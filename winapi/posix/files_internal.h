// What the file area shares with the other areas: the descriptor behind a
// file handle (for a child's standard handles) and the attributes kept
// beside a file's mode.
#ifndef WINAPI_POSIX_FILES_INTERNAL_H_
#define WINAPI_POSIX_FILES_INTERNAL_H_

#include <string>

#include "winapi/posix/types.h"

namespace winapi {
namespace internal {

// A new descriptor (close on exec, numbered `lowest` or above) for the file
// behind `handle`, or -1 when `handle` is no file handle of the layer.
int DuplicateFileDescriptor(HANDLE handle, int lowest);

// FILE_ATTRIBUTE_HIDDEN and FILE_ATTRIBUTE_SYSTEM as CreateFileW kept them
// for the file at `posix_path` (an extended attribute of the user
// namespace; a file system without them keeps nothing), else 0.
DWORD KeptAttributes(const std::string& posix_path);

}  // namespace internal
}  // namespace winapi

#endif  // WINAPI_POSIX_FILES_INTERNAL_H_
