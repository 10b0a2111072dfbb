// Processes and threads as objects: ids, the current process, starting a process and waiting for it, the tick count.
#ifndef WINAPI_POSIX_PROCESS_H_
#define WINAPI_POSIX_PROCESS_H_

#include "winapi/posix/types.h"

extern "C" {
}

#endif  // WINAPI_POSIX_PROCESS_H_
