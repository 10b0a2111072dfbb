#include "winapi/posix/sync.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "winapi/posix/core/errors.h"
#include "winapi/posix/core/handles.h"
#include "winapi/posix/core/text.h"
#include "winapi/posix/errors.h"
#include "winapi/posix/handles.h"
#include "winapi/posix/named_mutex_lock.h"
#include "winapi/posix/process.h"

namespace winapi {
namespace internal {
namespace {

// A thread's id is asked of the kernel once, so that taking and releasing a
// mutex makes no system call for it. A forked child asks again: it counts
// the forks it came out of.
std::atomic<unsigned> g_fork_generation{0};
const int g_count_forks = pthread_atfork(nullptr, nullptr, [] { ++g_fork_generation; });

DWORD CurrentThread() {
  struct Cached {
    DWORD id = 0;
    unsigned generation = 0;
  };
  thread_local Cached cached;
  const unsigned generation = g_fork_generation.load(std::memory_order_relaxed);
  if (cached.id == 0 || cached.generation != generation) {
    cached.id = GetCurrentThreadId();
    cached.generation = generation;
  }
  return cached.id;
}

// A mutex as this process sees it: which of its threads owns it, how many
// times over, and who waits for it. A named mutex also has its lock across
// processes, which the thread that becomes the owner takes and the last
// release gives back; an unnamed one keeps the mark of an owner that ended
// without releasing it here.
class MutexState : public std::enable_shared_from_this<MutexState> {
 public:
  // An unnamed mutex.
  MutexState() = default;
  // A named mutex, shared with other processes through `named`.
  explicit MutexState(std::unique_ptr<NamedMutexLock> named) : named_(std::move(named)) {}
  MutexState(const MutexState&) = delete;
  MutexState& operator=(const MutexState&) = delete;

  DWORD Acquire(DWORD milliseconds);
  bool Release();
  // The thread `thread_id` ended while owning the mutex.
  void Abandon(DWORD thread_id);
  // The lock across processes; null for an unnamed mutex.
  NamedMutexLock* named() const { return named_.get(); }

 private:
  void NotifyWaiters() {
    if (waiters_ > 0) changed_.notify_all();
  }
  const std::unique_ptr<NamedMutexLock> named_;
  std::mutex lock_;
  std::condition_variable changed_;
  DWORD owner_ = 0;
  DWORD count_ = 0;
  // A thread of this process is taking the lock across processes.
  bool acquiring_ = false;
  // Threads of this process waiting for owner_ or acquiring_ to change.
  int waiters_ = 0;
  // Unnamed mutexes only: the last owner ended without releasing it.
  bool abandoned_ = false;
};

// The mutexes a thread owns, abandoned when the thread ends. Each is known by
// its address too, so that a release finds it without taking a reference.
struct OwnedMutex {
  const MutexState* address;
  std::weak_ptr<MutexState> state;
};

struct OwnedMutexes {
  std::vector<OwnedMutex> mutexes;
  DWORD thread_id = 0;
  ~OwnedMutexes() {
    for (auto& owned : mutexes) {
      if (auto state = owned.state.lock()) state->Abandon(thread_id);
    }
  }
};

thread_local OwnedMutexes t_owned;

void TrackOwned(const MutexState* address, std::weak_ptr<MutexState> state, DWORD thread_id) {
  t_owned.thread_id = thread_id;
  t_owned.mutexes.push_back(OwnedMutex{address, std::move(state)});
}

// Forgets `state`, and any mutex that no longer exists.
void UntrackOwned(const MutexState* state) {
  auto& list = t_owned.mutexes;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [state](const OwnedMutex& owned) {
                              return owned.address == state || owned.state.expired();
                            }),
             list.end());
}

DWORD MutexState::Acquire(DWORD milliseconds) {
  const DWORD self = CurrentThread();
  // The time the wait ends, taken when a wait begins: an acquisition that
  // does not wait reads no clock.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::unique_lock<std::mutex> hold(lock_);
  if (owner_ == self) {
    ++count_;
    return WAIT_OBJECT_0;
  }
  while (owner_ != 0 || acquiring_) {
    if (milliseconds == INFINITE) {
      ++waiters_;
      changed_.wait(hold);
      --waiters_;
      continue;
    }
    if (!deadline) {
      deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    }
    ++waiters_;
    const std::cv_status waited = changed_.wait_until(hold, *deadline);
    --waiters_;
    if (waited == std::cv_status::timeout && (owner_ != 0 || acquiring_)) return WAIT_TIMEOUT;
  }
  bool abandoned = false;
  if (!named_) {
    abandoned = abandoned_;
    abandoned_ = false;
  } else {
    acquiring_ = true;
    hold.unlock();
    const NamedMutexLock::LockResult taken = named_->Lock(milliseconds, &deadline);
    hold.lock();
    acquiring_ = false;
    if (!taken.locked) {
      NotifyWaiters();
      if (taken.error == 0) return WAIT_TIMEOUT;
      SetLastError(ErrorFromErrno(taken.error));
      return WAIT_FAILED;
    }
    abandoned = taken.abandoned;
  }
  owner_ = self;
  count_ = 1;
  TrackOwned(this, weak_from_this(), self);
  return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
}

bool MutexState::Release() {
  std::lock_guard<std::mutex> hold(lock_);
  if (owner_ == 0 || owner_ != CurrentThread()) {
    SetLastError(ERROR_NOT_OWNER);
    return false;
  }
  if (--count_ > 0) return true;
  if (named_) named_->Unlock();
  owner_ = 0;
  UntrackOwned(this);
  NotifyWaiters();
  return true;
}

void MutexState::Abandon(DWORD thread_id) {
  std::lock_guard<std::mutex> hold(lock_);
  if (owner_ != thread_id) return;
  owner_ = 0;
  count_ = 0;
  if (named_) {
    named_->Abandon();
  } else {
    abandoned_ = true;
  }
  NotifyWaiters();
}

class MutexObject final : public KernelObject {
 public:
  explicit MutexObject(std::shared_ptr<MutexState> state) : state_(std::move(state)) {}
  DWORD Wait(DWORD milliseconds) override { return state_->Acquire(milliseconds); }
  MutexState* state() const { return state_.get(); }

 private:
  const std::shared_ptr<MutexState> state_;
};

// The named mutexes this process has open, so that every handle to one name
// shares one owner and one count.
std::mutex& NamedLock() {
  static auto* lock = new std::mutex();
  return *lock;
}

std::map<std::string, std::weak_ptr<MutexState>>& NamedMutexes() {
  static auto* named = new std::map<std::string, std::weak_ptr<MutexState>>();
  return *named;
}

// Handles that stay open until the process ends (the log's, for one) are
// never closed, so their lock files are removed at exit when no other
// process has the name open; a process that is killed leaves its file to the
// next process that opens a name in the folder.
struct RemoveLockFilesAtExit {
  ~RemoveLockFilesAtExit() {
    std::lock_guard<std::mutex> hold(NamedLock());
    for (auto& entry : NamedMutexes()) {
      if (auto state = entry.second.lock()) state->named()->RemoveIfLastUser();
    }
  }
} g_remove_lock_files_at_exit;

// Opens the named mutex `key` in this process; `*existed` tells whether any
// process (this one included) had it open already. Null with the last error
// set on failure.
std::shared_ptr<MutexState> OpenNamed(const std::string& key, bool global, bool* existed) {
  std::lock_guard<std::mutex> hold(NamedLock());
  auto& named = NamedMutexes();
  auto found = named.find(key);
  if (found != named.end()) {
    if (auto state = found->second.lock()) {
      *existed = true;
      return state;
    }
  }
  DWORD error = 0;
  std::unique_ptr<NamedMutexLock> lock = NamedMutexLock::Open(key, global, existed, &error);
  if (!lock) {
    SetLastError(error);
    return nullptr;
  }
  auto state = std::make_shared<MutexState>(std::move(lock));
  named[key] = state;
  return state;
}

// The name's namespace and the key it is known by in this process; false
// for a name that cannot be a mutex's.
bool MutexKey(LPCWSTR name, std::string* key, bool* global) {
  std::u16string text(name, WideLength(name));
  *global = false;
  const std::u16string kGlobal = u"Global\\";
  const std::u16string kLocal = u"Local\\";
  if (text.compare(0, kGlobal.size(), kGlobal) == 0) {
    *global = true;
    text.erase(0, kGlobal.size());
  } else if (text.compare(0, kLocal.size(), kLocal) == 0) {
    text.erase(0, kLocal.size());
  }
  // Only the namespace prefix may hold a backslash: there are no other
  // object folders to name.
  if (text.find(u'\\') != std::u16string::npos) return false;
  *key = (*global ? "Global\\" : "Local\\") + Utf8FromUtf16(text);
  return true;
}

}  // namespace

}  // namespace internal
}  // namespace winapi

extern "C" {

HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initial_owner, LPCWSTR name) {
  using namespace winapi::internal;
  std::shared_ptr<MutexState> state;
  bool existed = false;
  if (!name || !*name) {
    state = std::make_shared<MutexState>();
  } else {
    std::string key;
    bool global = false;
    if (!MutexKey(name, &key, &global)) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return nullptr;
    }
    state = OpenNamed(key, global, &existed);
    if (!state) return nullptr;
  }
  HANDLE handle = NewHandle(new MutexObject(state));
  if (initial_owner && !existed) state->Acquire(INFINITE);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

BOOL WINAPI ReleaseMutex(HANDLE mutex) {
  using namespace winapi::internal;
  HandleReference<MutexObject> as_mutex(mutex);
  if (!as_mutex.get()) return FALSE;
  return as_mutex.get()->state()->Release() ? TRUE : FALSE;
}

}  // extern "C"
