// The part of a named mutex that the user's processes share: a lock file
// that names the mutex, tells who has it open, is the lock itself (an
// open-file-description lock on one byte, which the kernel drops when its
// holder dies) and keeps the mark of a holder that died. Which thread of a
// process owns the mutex, and how often, is sync.cc's business; this is the
// protocol between processes. Not part of the layer's interface: only files
// under winapi/posix include this.
//
// The lock file lives in a folder only the user can reach: for "Global\"
// names /tmp/winapi-mutex-<uid>, for other names $XDG_RUNTIME_DIR when it is
// the user's own private folder, else that same folder. It is used only
// when it is a regular file with a single name that is the user's own and no
// one else may read or write. The last process to let go of a name removes
// its file; a file whose last user was killed is removed by the next process
// that opens a name in that folder.
#ifndef WINAPI_POSIX_NAMED_MUTEX_LOCK_H_
#define WINAPI_POSIX_NAMED_MUTEX_LOCK_H_

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "winapi/posix/types.h"

namespace winapi {
namespace internal {

class NamedMutexLock {
 public:
  // Opens the mutex `key` ("Global\<name>" or "Local\<name>"; `global` for
  // the first) in this process, making its lock file when no process has it
  // open. `*existed` tells whether another process had it
  // open. Null with `*error` set on failure: ERROR_ACCESS_DENIED for a lock
  // file or folder that is not safe to use, ERROR_DISK_FULL when the lock
  // file's blocks cannot be reserved, else the error of the failed call.
  static std::unique_ptr<NamedMutexLock> Open(const std::string& key, bool global, bool* existed,
                                              DWORD* error);
  // Lets go of the name: the last process to do so removes the file.
  ~NamedMutexLock();
  NamedMutexLock(const NamedMutexLock&) = delete;
  NamedMutexLock& operator=(const NamedMutexLock&) = delete;

  // What Lock did: took the lock (`abandoned` when a holder died holding
  // it), or not, with `error` 0 when the time ran out, else the errno.
  struct LockResult {
    bool locked;
    bool abandoned;
    int error;
  };
  // Takes the lock for this process, waiting until `*deadline` (set from
  // `milliseconds` on the first wait if it is not set yet; INFINITE: no
  // limit).
  LockResult Lock(DWORD milliseconds,
                  std::optional<std::chrono::steady_clock::time_point>* deadline) {
    const LockResult result = LockAtOnce();
    if (result.locked || result.error != 0 || milliseconds == 0) return result;
    return LockWaiting(milliseconds, deadline);
  }
  // Releases the lock taken by Lock.
  void Unlock();
  // Releases the lock for a holder that ended without releasing it: the
  // next taker, in any process, learns that it was abandoned.
  void Abandon();

  // Lets go of the name in this process, and removes the file when no other
  // process has the name open, as the object itself would go away; openers
  // check that the file they locked is still the one under the name. Called
  // once more, it does nothing. A lock whose file was removed (used by a
  // message logged late in the process's exit) fails its waits.
  void RemoveIfLastUser();

  // In a process forked from the one that opened the name: opens the lock
  // file again, so that the two are two users of the name that exclude each
  // other, not one that shares the parent's open file and its locks. Every
  // lock open at a fork is done so in the child.
  void OpenOwnFileAfterFork();

 private:
  NamedMutexLock(int fd, std::string path);

  // Lock in two steps, so that taking a free mutex needs no frame for a
  // wait: one try without waiting (and without reading the clock), then the
  // wait.
  LockResult LockAtOnce();
  LockResult LockWaiting(DWORD milliseconds,
                         std::optional<std::chrono::steady_clock::time_point>* deadline);
  // With the lock taken: reads the mark a holder that died left and puts
  // this holder's own in its place.
  LockResult TakeMark();

  // The lock file, open, and its path. After a fork the number stays, and
  // names the child's own open file.
  const int fd_;
  const std::string path_;
  // This process still counts as a user of the name (it holds the presence
  // lock), and the file was removed by it.
  std::atomic<bool> present_{true};
  std::atomic<bool> removed_{false};
};

}  // namespace internal
}  // namespace winapi

#endif  // WINAPI_POSIX_NAMED_MUTEX_LOCK_H_
