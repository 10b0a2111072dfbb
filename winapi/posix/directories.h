// The current directory, full path names, the temporary, Windows and system directories, file attributes.
#ifndef WINAPI_POSIX_DIRECTORIES_H_
#define WINAPI_POSIX_DIRECTORIES_H_

#include "winapi/posix/types.h"

extern "C" {
}

#endif  // WINAPI_POSIX_DIRECTORIES_H_
