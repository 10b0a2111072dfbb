// What the threads area shares with the module loader. Not part of the
// layer's interface: only files under winapi/posix include this.
#ifndef WINAPI_POSIX_THREADS_INTERNAL_H_
#define WINAPI_POSIX_THREADS_INTERNAL_H_

#include "winapi/posix/types.h"

namespace winapi {
namespace internal {

// Drops the thread-exit callbacks that `module` registered; FreeLibrary
// calls it before the module's code goes away.
void ForgetThreadExitCallbacks(HMODULE module);

}  // namespace internal
}  // namespace winapi

#endif  // WINAPI_POSIX_THREADS_INTERNAL_H_
