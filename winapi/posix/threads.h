// Critical sections, thread-local storage indexes, Sleep, and the image's thread-exit callback.
#ifndef WINAPI_POSIX_THREADS_H_
#define WINAPI_POSIX_THREADS_H_

#include "winapi/posix/types.h"

extern "C" {
}

#endif  // WINAPI_POSIX_THREADS_H_
