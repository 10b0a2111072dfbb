// Files: create or open, seek, read, write, delete.
#ifndef WINAPI_POSIX_FILES_H_
#define WINAPI_POSIX_FILES_H_

#include "winapi/posix/types.h"

extern "C" {
}

#endif  // WINAPI_POSIX_FILES_H_
