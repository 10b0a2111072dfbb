// The calling thread's last error, the one slot behind GetLastError and
// SetLastError (posix/errors.cc). The core sets it through these, never
// through the API above it, and defines no API function itself: an image
// that links the core's archive (its tests do) must not take the API over
// from libwinapi.so. Not part of the layer's interface: only files under
// winapi/posix include this.
#ifndef WINAPI_POSIX_CORE_LAST_ERROR_H_
#define WINAPI_POSIX_CORE_LAST_ERROR_H_

#include "winapi/posix/types.h"

namespace winapi {
namespace internal {

// The calling thread's last error, as GetLastError gives it.
DWORD LastErrorCode();
// Sets the calling thread's last error, as SetLastError does.
void SetLastErrorCode(DWORD code);

}  // namespace internal
}  // namespace winapi

#endif  // WINAPI_POSIX_CORE_LAST_ERROR_H_
