#include "base/at_exit.h"

#include <utility>

#include "base/logging.h"
#include "base/threading/thread_local_storage_win.h"

namespace base {

namespace {

// The innermost manager, or null. Read and written without a lock: managers
// are made and destroyed on the main thread only.
AtExitManager* g_top_manager = nullptr;

// func(param) as a bound callback.
class FunctionBoundState : public BoundState {
 public:
  FunctionBoundState(AtExitManager::AtExitCallbackType func, void* param)
      : func_(func), param_(param) {}

  static void Invoke(BoundState* state) {
    const auto* self = static_cast<FunctionBoundState*>(state);
    self->func_(self->param_);
  }

 private:
  AtExitManager::AtExitCallbackType func_;
  void* param_;
};

// Every executable of the system makes an exit manager, and nothing in it
// names the thread-exit callback, which the system loader finds only through
// the image's thread-local-storage directory. Naming it here keeps it (and
// so that directory entry) in every executable that links the manager.
__attribute__((used)) const PIMAGE_TLS_CALLBACK kKeepThreadExitCallback =
    &ThreadLocalStorage::OnThreadExit;

}  // namespace

AtExitManager::AtExitManager() : outer_manager_(g_top_manager) {
  CHECK_AT("at_exit", 28, !g_top_manager);
  g_top_manager = this;
}

AtExitManager::~AtExitManager() {
  if (!g_top_manager) {
    NOTREACHED_AT("at_exit", 35) << "Tried to ~AtExitManager without an AtExitManager";
  } else {
    CHECK_OP_AT("at_exit", 38, this, ==, g_top_manager, "this == g_top_manager");
    // Managers inside this one lose their place in the chain below. Point
    // them past this one, so that when they are destroyed later they do not
    // make a destroyed manager the innermost one.
    bool in_chain = false;
    for (const AtExitManager* m = g_top_manager; m && !in_chain; m = m->outer_manager_)
      in_chain = m == this;
    for (AtExitManager* inner = g_top_manager; in_chain && inner != this;
         inner = std::exchange(inner->outer_manager_, outer_manager_)) {
    }
    ProcessCallbacksNow();
    g_top_manager = outer_manager_;
  }
  // What is left was registered with this manager while another one was
  // innermost: released newest first, never run.
  while (!stack_.empty()) stack_.pop_back();
}

void AtExitManager::RegisterCallback(AtExitCallbackType func, void* param) {
  CHECK_AT("at_exit", 46, func);
  // A null function would be called at teardown; it is never registered.
  if (!func) return;
  BoundCallback callback(new FunctionBoundState(func, param));
  callback.set_invoke(&FunctionBoundState::Invoke);
  RegisterClosure(callback);
}

void AtExitManager::RegisterClosure(const BoundCallback& callback) {
  if (!g_top_manager) {
    NOTREACHED_AT("at_exit", 53) << "Tried to RegisterCallback without an AtExitManager";
    return;
  }
  AutoLock hold(g_top_manager->lock_);
  g_top_manager->stack_.push_back(callback);
}

void AtExitManager::ProcessCallbacksNow() {
  AtExitManager* manager = g_top_manager;
  if (!manager) {
    NOTREACHED_AT("at_exit", 64) << "Tried to ProcessCallbacksNow without an AtExitManager";
    return;
  }
  // The lock stays held while callbacks run; it is recursive, so a callback
  // may register another one. Each callback leaves the stack before it runs,
  // so one registered meanwhile stays on top and runs in the next round.
  AutoLock hold(manager->lock_);
  while (!manager->stack_.empty()) {
    BoundCallback task = std::move(manager->stack_.back());
    manager->stack_.pop_back();
    task.Run();
  }
}

}  // namespace base
