#include "winapi/posix/core/handles.h"

#include <mutex>
#include <unordered_set>

#include "winapi/posix/errors.h"
#include "winapi/posix/handles.h"

namespace winapi {
namespace internal {
namespace {

// The live handles. Never destroyed, so that handles closed while the
// process exits stay safe.
struct HandleTable {
  std::mutex lock;
  std::unordered_set<KernelObject*> objects;
};

HandleTable& Handles() {
  static auto* table = new HandleTable();
  return *table;
}

// Takes the handle out of the table; the caller then owns the table's
// reference. False with ERROR_INVALID_HANDLE when it was not there.
bool RemoveHandle(KernelObject* object) {
  HandleTable& table = Handles();
  std::lock_guard<std::mutex> hold(table.lock);
  if (!object || table.objects.erase(object) == 0) {
    SetLastErrorCode(ERROR_INVALID_HANDLE);
    return false;
  }
  return true;
}

}  // namespace

DWORD KernelObject::Wait(DWORD) {
  SetLastErrorCode(ERROR_INVALID_HANDLE);
  return WAIT_FAILED;
}

HANDLE NewHandle(KernelObject* object) {
  HandleTable& table = Handles();
  std::lock_guard<std::mutex> hold(table.lock);
  table.objects.insert(object);
  return object;
}

KernelObject* ReferenceHandle(HANDLE handle) {
  auto* object = static_cast<KernelObject*>(handle);
  HandleTable& table = Handles();
  std::lock_guard<std::mutex> hold(table.lock);
  if (!handle || table.objects.count(object) == 0) {
    SetLastErrorCode(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  object->AddRef();
  return object;
}

}  // namespace internal
}  // namespace winapi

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
