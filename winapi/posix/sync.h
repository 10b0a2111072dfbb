// Named and unnamed mutexes, shared across processes by name.
//
// A named mutex is one lock for every process of the user that opens the
// name: each process keeps an open-file-description lock on a small lock file
// named after a hash of the mutex name, in a folder only the user can reach
// (/tmp/winapi-mutex-<uid>, or $XDG_RUNTIME_DIR for names outside "Global\").
// The holder's process id is recorded in that file, through a shared mapping,
// while it holds the mutex, so a holder that dies (or a thread that ends while
// owning it) leaves a record behind, and the next waiter takes the mutex over
// with WAIT_ABANDONED, as on Windows. "Global\" and "Local\" are distinct
// namespaces; a name without prefix is "Local\". Ownership is recursive for
// the owning thread.
#ifndef WINAPI_POSIX_SYNC_H_
#define WINAPI_POSIX_SYNC_H_

#include "winapi/posix/types.h"

extern "C" {
// Sets ERROR_ALREADY_EXISTS (and ignores `initial_owner`) when some process
// already has the name open, else 0.
HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initial_owner, LPCWSTR name);
// Fails with ERROR_NOT_OWNER unless the calling thread owns the mutex.
BOOL WINAPI ReleaseMutex(HANDLE mutex);
}

#endif  // WINAPI_POSIX_SYNC_H_
