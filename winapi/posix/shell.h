// Shell folders (CSIDL and known folders), the command line and its splitting, COM task memory, local memory.
#ifndef WINAPI_POSIX_SHELL_H_
#define WINAPI_POSIX_SHELL_H_

#include "winapi/posix/types.h"

extern "C" {
}

#endif  // WINAPI_POSIX_SHELL_H_
