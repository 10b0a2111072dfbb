// Kernel object handles: closing and waiting.
#ifndef WINAPI_POSIX_HANDLES_H_
#define WINAPI_POSIX_HANDLES_H_

#include "winapi/posix/types.h"

#define WAIT_OBJECT_0 0x00000000u
// The wait still took the mutex, but its previous owner ended without releasing it.
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102
#define WAIT_FAILED 0xFFFFFFFFu

extern "C" {
BOOL WINAPI CloseHandle(HANDLE handle);
// Zero `milliseconds` tests the object's state and returns without blocking.
DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds);
}

#endif  // WINAPI_POSIX_HANDLES_H_
