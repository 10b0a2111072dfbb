// CloseHandle and WaitForSingleObject, over the core's handle table.
#include "winapi/posix/handles.h"

#include "winapi/posix/core/handles.h"

using winapi::internal::KernelObject;

extern "C" {

BOOL WINAPI CloseHandle(HANDLE handle) {
  auto* object = static_cast<KernelObject*>(handle);
  if (!winapi::internal::RemoveHandle(object)) return FALSE;
  object->Release();
  return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  KernelObject* object = winapi::internal::ReferenceHandle(handle);
  if (!object) return WAIT_FAILED;
  const DWORD result = object->Wait(milliseconds);
  object->Release();
  return result;
}

}  // extern "C"
