// The process's ordered teardown.
//
// The entry point keeps one AtExitManager on its stack for the life of the
// program. While it exists, any code may register callbacks; destroying it
// runs them newest first. A manager created while another exists shadows it
// until it is destroyed: callbacks registered meanwhile belong to the new one.
//
//   base::AtExitManager exit_manager;
//   ...
//   base::AtExitManager::RegisterCallback(&DeleteThing, thing);
#ifndef BASE_AT_EXIT_H_
#define BASE_AT_EXIT_H_

#include <deque>

#include "base/callback_internal.h"
#include "base/threading/lock.h"

namespace base {

class AtExitManager {
 public:
  typedef void (*AtExitCallbackType)(void* param);

  AtExitManager();
  // Runs the innermost manager's callbacks (this one's, unless it is not the
  // innermost, which is a caller error reported by a check) and makes this
  // manager's outer manager the innermost one.
  ~AtExitManager();

  AtExitManager(const AtExitManager&) = delete;
  AtExitManager& operator=(const AtExitManager&) = delete;

  // Registers func(param) with the innermost manager. Without a manager, or
  // with a null func, nothing is registered (both reported by checks).
  static void RegisterCallback(AtExitCallbackType func, void* param);
  // Registers a copy of `callback` with the innermost manager; dropped when
  // there is none.
  static void RegisterClosure(const BoundCallback& callback);
  // Runs the innermost manager's callbacks now, newest first, each once; the
  // manager stays usable. A callback that registers another one meanwhile
  // has it run in the same call, after itself.
  static void ProcessCallbacksNow();

 private:
  CriticalSectionLock lock_;
  std::deque<BoundCallback> stack_;
  AtExitManager* outer_manager_;
};

}  // namespace base

#endif  // BASE_AT_EXIT_H_
