// The calling thread's last error, the one slot behind GetLastError and
// SetLastError. The core sets it through these, never through the API above
// it. Not part of the layer's interface: only files under winapi/posix
// include this.
#ifndef WINAPI_POSIX_CORE_LAST_ERROR_H_
#define WINAPI_POSIX_CORE_LAST_ERROR_H_

#include "winapi/posix/types.h"

namespace winapi {
namespace internal {

// Sets the calling thread's last error, as SetLastError does.
void SetLastErrorCode(DWORD code);

}  // namespace internal
}  // namespace winapi

#endif  // WINAPI_POSIX_CORE_LAST_ERROR_H_
