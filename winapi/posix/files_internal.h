// What the file area shares with the process area: the descriptor behind a
// file handle, for a child's standard handles.
#ifndef WINAPI_POSIX_FILES_INTERNAL_H_
#define WINAPI_POSIX_FILES_INTERNAL_H_

#include "winapi/posix/types.h"

namespace winapi {
namespace internal {

// A new descriptor (close on exec, numbered `lowest` or above) for the file
// behind `handle`, or -1 when `handle` is no file handle of the layer.
int DuplicateFileDescriptor(HANDLE handle, int lowest);

}  // namespace internal
}  // namespace winapi

#endif  // WINAPI_POSIX_FILES_INTERNAL_H_
