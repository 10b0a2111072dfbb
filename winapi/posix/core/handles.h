// The table of kernel objects behind HANDLEs: every kind of handle the layer
// hands out lives here. Not part of the layer's interface: only files under
// winapi/posix and winapi/testing include this.
#ifndef WINAPI_POSIX_CORE_HANDLES_H_
#define WINAPI_POSIX_CORE_HANDLES_H_

#include <atomic>
#include <type_traits>
#include <typeinfo>

#include "winapi/posix/core/last_error.h"
#include "winapi/posix/errors.h"
#include "winapi/posix/types.h"

namespace winapi {
namespace internal {

// Kernel objects behind HANDLEs (files, mutexes, processes). A HANDLE is the
// address of a KernelObject; CloseHandle and WaitForSingleObject dispatch
// through it. Objects are reference counted so that a handle closed on one
// thread while another waits on it stays valid for the waiter.
class KernelObject {
 public:
  KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;
  virtual ~KernelObject() = default;

  // Waits as WaitForSingleObject does: WAIT_OBJECT_0, WAIT_ABANDONED,
  // WAIT_TIMEOUT or WAIT_FAILED (with the last error set).
  virtual DWORD Wait(DWORD milliseconds);

  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

 private:
  std::atomic<int> refs_{1};
};

// Registers a new object and returns its handle (the table holds the one
// reference the object was born with).
HANDLE NewHandle(KernelObject* object);
// Takes the handle out of the table; the caller then owns the table's
// reference. False with ERROR_INVALID_HANDLE when it was not there.
bool RemoveHandle(KernelObject* object);
// Looks up a live handle and adds a reference for the caller, or returns
// null with ERROR_INVALID_HANDLE set. The caller must Release() it.
KernelObject* ReferenceHandle(HANDLE handle);

// A reference to the object behind `handle` when it is a T, released on
// destruction. Otherwise get() is null and the last error is set:
// ERROR_INVALID_HANDLE, also for a live handle of another kind.
template <typename T>
class HandleReference {
 public:
  explicit HandleReference(HANDLE handle) {
    static_assert(std::is_final<T>::value, "a handle's kind is its object's exact type");
    KernelObject* object = ReferenceHandle(handle);
    if (!object) return;
    // T has no subclass, so comparing the exact types tells the kind
    // (without the cost of a dynamic_cast).
    if (typeid(*object) == typeid(T)) object_ = static_cast<T*>(object);
    if (!object_) {
      object->Release();
      SetLastErrorCode(ERROR_INVALID_HANDLE);
    }
  }
  ~HandleReference() {
    if (object_) object_->Release();
  }
  HandleReference(const HandleReference&) = delete;
  HandleReference& operator=(const HandleReference&) = delete;

  T* get() const { return object_; }

 private:
  T* object_ = nullptr;
};

}  // namespace internal
}  // namespace winapi

#endif  // WINAPI_POSIX_CORE_HANDLES_H_
