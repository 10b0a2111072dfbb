// Windows version numbers, the native system's processors, WOW64.
#ifndef WINAPI_POSIX_SYSTEM_INFO_H_
#define WINAPI_POSIX_SYSTEM_INFO_H_

#include "winapi/posix/types.h"

extern "C" {
}

#endif  // WINAPI_POSIX_SYSTEM_INFO_H_
