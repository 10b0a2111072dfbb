// Named and unnamed mutexes, shared across processes by name.
//
// A named mutex is one lock for every process of the user that opens the
// name, of any session, and for no other user's: a lock file named after a
// hash of the name, in a folder only the user can reach
// (/tmp/winapi-mutex-<uid>, or $XDG_RUNTIME_DIR for names outside
// "Global\"), whose open-file-description locks are the lock itself (see
// named_mutex_lock.h). A holder that dies, or a thread that
// ends while owning the mutex, leaves it abandoned: the next waiter takes it
// over with WAIT_ABANDONED, as on Windows. "Global\" and "Local\" are
// distinct namespaces; a name without prefix is "Local\". Ownership is
// recursive for the owning thread.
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
