// The process environment: reading, setting, removing and expanding variables.
#ifndef WINAPI_POSIX_ENVIRONMENT_H_
#define WINAPI_POSIX_ENVIRONMENT_H_

#include "winapi/posix/types.h"

extern "C" {
}

#endif  // WINAPI_POSIX_ENVIRONMENT_H_
