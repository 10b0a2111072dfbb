// Per-thread values with destructors that run when the thread ends.
//
// All slots of a thread live in one heap array of TLS_SLOT_COUNT words, whose
// address the thread keeps in a single native thread-local index. When the
// thread ends, the image's thread-exit callback runs the destructors of its
// non-null values, last slot first, until none is left (at most 64 passes).
// Slot 0 is never used.
#ifndef BASE_THREADING_THREAD_LOCAL_STORAGE_WIN_H_
#define BASE_THREADING_THREAD_LOCAL_STORAGE_WIN_H_

#include "winapi/windows_api.h"

namespace base {

class ThreadLocalStorage {
 public:
  typedef void (*TLSDestructorFunc)(void* value);

  static constexpr int TLS_SLOT_COUNT = 64;

  // Takes the next slot number (1 to 63) and sets its destructor, which may
  // be null. Returns 0 when every slot is taken or no native index can be
  // had. Slots are never given back.
  static int AllocateSlot(TLSDestructorFunc destructor);
  // The calling thread's value in `slot`; null when it stored none.
  static void* GetValue(int slot);
  // Stores the calling thread's value in `slot` (1 to 63; others are
  // ignored). The thread's first store makes its array.
  static void SetValue(int slot, void* value);

  // Runs on the ending thread: calls the destructors of the thread's values
  // and frees its array. A destructor may read and store values meanwhile;
  // after 64 passes whatever is still stored is left alone (and a check
  // reports it).
  static void RunThreadExitDestructors();

  // The image's thread-exit callback: RunThreadExitDestructors() on thread
  // detach and process detach; other reasons do nothing.
  static void NTAPI OnThreadExit(PVOID module, DWORD reason, PVOID reserved);
};

}  // namespace base

#endif  // BASE_THREADING_THREAD_LOCAL_STORAGE_WIN_H_
