// Bound callbacks: a reference-counted bound state plus an invoke function.
#ifndef BASE_CALLBACK_INTERNAL_H_
#define BASE_CALLBACK_INTERNAL_H_

#include <atomic>
#include <cstdint>

namespace base {

// The values a callback is bound to. Created on the heap with a count of 0;
// the BoundCallback made from it takes the first reference, and the holder of
// the last reference deletes it.
class BoundState {
 public:
  BoundState(const BoundState&) = delete;
  BoundState& operator=(const BoundState&) = delete;
  virtual ~BoundState() = default;

  void AddRef();
  // Drops one reference; true when it was the last, and the caller must then
  // delete the state.
  bool Release();
  bool HasOneRef() const;

 protected:
  BoundState() = default;

 private:
  std::atomic<int32_t> ref_count_{0};
};

// A callable value: a reference to a BoundState and the function that makes
// the call from it. Copies share the state; the last one to go deletes it.
class BoundCallback {
 public:
  typedef void (*InvokeFunction)(BoundState* bind_state);

  // The null callback: no state, runs nothing.
  BoundCallback() = default;
  // Takes ownership of a fresh state (one that nobody else holds; checked)
  // and adds its first reference. The invoke function is set next, by
  // whoever made the state.
  explicit BoundCallback(BoundState* bind_state);
  BoundCallback(const BoundCallback& other);
  BoundCallback(BoundCallback&& other) noexcept;
  BoundCallback& operator=(BoundCallback other) noexcept;
  ~BoundCallback();

  void set_invoke(InvokeFunction invoke) { invoke_ = invoke; }
  BoundState* bind_state() const { return bind_state_; }

  // Calls the invoke function with the state; does nothing while there is no
  // invoke function.
  void Run() const;

 private:
  BoundState* bind_state_ = nullptr;
  InvokeFunction invoke_ = nullptr;
};

}  // namespace base

#endif  // BASE_CALLBACK_INTERNAL_H_
