// One object of a type in static storage, built on first use and destroyed
// by the exit manager.
//
//   static base::LazyInstance<PathData> g_path_data;  // zero-initialised
//   PathData* data = g_path_data.GetOrCreate();
//
// Creation is lock-free: one compare-and-exchange on the state word picks the
// single thread that builds the object; the others yield until its address is
// published. The deleter, registered with the exit manager when the object is
// built, destroys it in place and empties the state word, so a later
// GetOrCreate() builds a fresh one.
#ifndef BASE_LAZY_INSTANCE_H_
#define BASE_LAZY_INSTANCE_H_

#include <atomic>
#include <cstdint>
#include <new>

#include "base/logging.h"

namespace base {

// The state word: no instance, an instance being built, or (any other
// value) the instance's address.
constexpr uintptr_t LAZY_EMPTY = 0;
constexpr uintptr_t LAZY_CREATING = 1;

// Claims the creation: true when the caller must build the instance, false
// once another thread has built it (the state word then holds its address).
bool BeginLazyCreate(std::atomic<uintptr_t>* state);
// Publishes `instance` in the state word, then registers
// deleter(lazy_instance) with the exit manager.
void FinishLazyCreate(std::atomic<uintptr_t>* state, void* instance, void* lazy_instance,
                      void (*deleter)(void* lazy_instance));

template <typename Type>
class LazyInstance {
 public:
  constexpr LazyInstance() : state_(LAZY_EMPTY), storage_{} {}

  LazyInstance(const LazyInstance&) = delete;
  LazyInstance& operator=(const LazyInstance&) = delete;

  // The one instance, built first when there is none.
  Type* GetOrCreate() {
    const uintptr_t value = state_.load(std::memory_order_acquire);
    if (value > LAZY_CREATING) return reinterpret_cast<Type*>(value);
    if (BeginLazyCreate(&state_)) FinishLazyCreate(&state_, New(storage_), this, &Delete);
    return reinterpret_cast<Type*>(state_.load(std::memory_order_acquire));
  }

  // Builds a Type at `instance`, which should be aligned for it (checked);
  // it is built there even when it is not.
  static Type* New(void* instance) {
    CHECK_OP_AT("base/lazy_instance", 63,
                static_cast<uint32_t>(reinterpret_cast<uintptr_t>(instance) & (alignof(Type) - 1)),
                ==, 0u,
                "reinterpret_cast<uintptr_t>(instance) & ((sizeof(Type) - sizeof(Type) + "
                "__alignof(Type)) - 1) == 0u")
        << ": Bad boy, the buffer passed to placement new is not aligned!\n"
           "This may break some stuff like SSE-based optimizations assuming the <Type> "
           "objects are word aligned.";
    return new (instance) Type();
  }

  // Registered with the exit manager: destroys the instance in place (its
  // storage is part of the LazyInstance) and empties the state word.
  static void Delete(void* lazy_instance) {
    auto* self = static_cast<LazyInstance*>(lazy_instance);
    std::launder(reinterpret_cast<Type*>(self->storage_))->~Type();
    self->state_.store(LAZY_EMPTY, std::memory_order_release);
  }

 private:
  std::atomic<uintptr_t> state_;
  alignas(Type) unsigned char storage_[sizeof(Type)];
};

}  // namespace base

#endif  // BASE_LAZY_INSTANCE_H_
