// The registry: keys and values, persisted in registry-file text.
#ifndef WINAPI_POSIX_REGISTRY_H_
#define WINAPI_POSIX_REGISTRY_H_

#include "winapi/posix/types.h"

extern "C" {
}

#endif  // WINAPI_POSIX_REGISTRY_H_
