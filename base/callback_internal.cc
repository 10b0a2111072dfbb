/*
 * Ties the life of a heap-held bound state to the callbacks that point at it. Constructing or
 * copying a callback adds a reference, moving one hands its reference over, and the destructor
 * drops one, deleting the state when that was the last.
 */
#include "base/callback_internal.h"

#include <utility>

#include "base/logging.h"

namespace base {

void BoundState::AddRef() { ref_count_.fetch_add(1, std::memory_order_relaxed); }

bool BoundState::Release() {
  // acq_rel: the thread that deletes the state sees every write made through
  // the other references before they were dropped.
  return ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1;
}

bool BoundState::HasOneRef() const { return ref_count_.load(std::memory_order_relaxed) == 1; }

BoundCallback::BoundCallback(BoundState* bind_state) : bind_state_(bind_state) {
  if (bind_state_) bind_state_->AddRef();
  // Runs after AddRef, so a fresh state reads 1 here, while one that another callback holds reads
  // 2 or more.
  CHECK_TEXT_AT("callback_internal", 31, !bind_state_ || bind_state_->HasOneRef(),
                "!bind_state_.get() || bind_state_->HasOneRef()");
}

BoundCallback::BoundCallback(const BoundCallback& other)
    : bind_state_(other.bind_state_), invoke_(other.invoke_) {
  if (bind_state_) bind_state_->AddRef();
}

BoundCallback::BoundCallback(BoundCallback&& other) noexcept
    : bind_state_(std::exchange(other.bind_state_, nullptr)),
      invoke_(std::exchange(other.invoke_, nullptr)) {}

// The parameter already owns its reference; after the swaps its destructor drops the old state's.
BoundCallback& BoundCallback::operator=(BoundCallback other) noexcept {
  std::swap(bind_state_, other.bind_state_);
  std::swap(invoke_, other.invoke_);
  return *this;
}

BoundCallback::~BoundCallback() {
  if (bind_state_ && bind_state_->Release()) delete bind_state_;
}

void BoundCallback::Run() const {
  if (invoke_) invoke_(bind_state_);
}

}  // namespace base
