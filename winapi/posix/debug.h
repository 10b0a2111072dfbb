// Debugger output and message boxes.
#ifndef WINAPI_POSIX_DEBUG_H_
#define WINAPI_POSIX_DEBUG_H_

#include "winapi/posix/types.h"

extern "C" {
}

#endif  // WINAPI_POSIX_DEBUG_H_
