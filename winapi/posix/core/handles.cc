/*
 * Keeps one process-wide set of live kernel objects under one lock, with each object's address as
 * its HANDLE. RemoveHandle ends further lookups, while references that ReferenceHandle gave out
 * earlier keep the object alive.
 */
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

}  // namespace

bool RemoveHandle(KernelObject* object) {
  HandleTable& table = Handles();
  std::lock_guard<std::mutex> hold(table.lock);
  if (!object || table.objects.erase(object) == 0) {
    SetLastErrorCode(ERROR_INVALID_HANDLE);
    return false;
  }
  return true;
}

// For kinds that do not override it, a wait fails at once, whatever the timeout.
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
  // Must happen under the lock: RemoveHandle takes the same one, so the table's reference cannot
  // be given up between the lookup and this line.
  object->AddRef();
  return object;
}

}  // namespace internal
}  // namespace winapi
