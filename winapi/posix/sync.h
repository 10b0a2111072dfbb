// Named and unnamed mutexes, shared across processes by name.
#ifndef WINAPI_POSIX_SYNC_H_
#define WINAPI_POSIX_SYNC_H_

#include "winapi/posix/types.h"

extern "C" {
}

#endif  // WINAPI_POSIX_SYNC_H_
