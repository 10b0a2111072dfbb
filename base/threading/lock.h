// The in-process lock of the utility library.
#ifndef BASE_THREADING_LOCK_H_
#define BASE_THREADING_LOCK_H_

#include "winapi/windows_api.h"

namespace base {

// One Windows critical section. Recursive: the owning thread may enter it
// again and must leave it as often as it entered. The section is asked to
// spin up to 2000 times before it blocks in the kernel (the Linux layer
// ignores the spin count and blocks at once).
class CriticalSectionLock {
 public:
  CriticalSectionLock();
  ~CriticalSectionLock();

  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

  void Enter();
  void Leave();

 private:
  CRITICAL_SECTION critical_section_;
};

// Holds a CriticalSectionLock for the life of a scope, so that every Enter
// has its Leave within the same function.
class AutoLock {
 public:
  explicit AutoLock(CriticalSectionLock& lock) : lock_(lock) { lock_.Enter(); }
  ~AutoLock() { lock_.Leave(); }

  AutoLock(const AutoLock&) = delete;
  AutoLock& operator=(const AutoLock&) = delete;

 private:
  CriticalSectionLock& lock_;
};

}  // namespace base

#endif  // BASE_THREADING_LOCK_H_
