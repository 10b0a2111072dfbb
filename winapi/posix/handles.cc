// CloseHandle and WaitForSingleObject, over the core's handle table.
#include "winapi/posix/handles.h"

#include <time.h>
#include <unistd.h>

#include "winapi/posix/core/handles.h"

using winapi::internal::KernelObject;

namespace {

// GetCurrentProcess(): a pseudo handle that needs no closing, and the
// process it stands for ends only after every wait on it.
bool IsCurrentProcess(HANDLE handle) {
  return handle == reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
}

// Waiting on the current process: it cannot end while this thread waits.
DWORD WaitForCurrentProcess(DWORD milliseconds) {
  if (milliseconds == INFINITE) {
    for (;;) pause();
  }
  struct timespec left = {static_cast<time_t>(milliseconds / 1000),
                          static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0) {
  }
  return WAIT_TIMEOUT;
}

}  // namespace

extern "C" {

BOOL WINAPI CloseHandle(HANDLE handle) {
  if (IsCurrentProcess(handle)) return TRUE;
  auto* object = static_cast<KernelObject*>(handle);
  if (!winapi::internal::RemoveHandle(object)) return FALSE;
  object->Release();
  return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  if (IsCurrentProcess(handle)) return WaitForCurrentProcess(milliseconds);
  KernelObject* object = winapi::internal::ReferenceHandle(handle);
  if (!object) return WAIT_FAILED;
  const DWORD result = object->Wait(milliseconds);
  object->Release();
  return result;
}

}  // extern "C"
