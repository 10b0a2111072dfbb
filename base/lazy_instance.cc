#include "base/lazy_instance.h"

#include "base/at_exit.h"
#include "winapi/windows_api.h"

namespace base {

bool BeginLazyCreate(std::atomic<uintptr_t>* state) {
  uintptr_t expected = LAZY_EMPTY;
  if (state->compare_exchange_strong(expected, LAZY_CREATING, std::memory_order_acquire,
                                     std::memory_order_acquire)) {
    return true;
  }
  // Another thread is building it; wait for the address, with no time-out.
  while (state->load(std::memory_order_acquire) == LAZY_CREATING) Sleep(0);
  return false;
}

void FinishLazyCreate(std::atomic<uintptr_t>* state, void* instance, void* lazy_instance,
                      void (*deleter)(void* lazy_instance)) {
  // Release: a thread that reads the address also sees the finished object.
  state->store(reinterpret_cast<uintptr_t>(instance), std::memory_order_release);
  AtExitManager::RegisterCallback(deleter, lazy_instance);
}

}  // namespace base
