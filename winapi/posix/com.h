// COM initialisation.
#ifndef WINAPI_POSIX_COM_H_
#define WINAPI_POSIX_COM_H_

#include "winapi/posix/types.h"

extern "C" {
}

#endif  // WINAPI_POSIX_COM_H_
