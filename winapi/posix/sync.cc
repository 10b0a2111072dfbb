#include "winapi/posix/sync.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "winapi/posix/core/environment.h"
#include "winapi/posix/core/errors.h"
#include "winapi/posix/core/handles.h"
#include "winapi/posix/core/text.h"
#include "winapi/posix/errors.h"
#include "winapi/posix/handles.h"
#include "winapi/posix/process.h"

namespace winapi {
namespace internal {
namespace {

// A named mutex is two objects of the user's own.
//
// Its lock file names it, below a folder only the user can reach, and tells
// who has it open: every process that has the name open holds a read lock on
// kPresenceByte, and the last one to let go removes the file.
//
// A System V semaphore set is the mutex itself, so that taking it is one
// semop and releasing it another. kLockSemaphore is 1 while the mutex is
// free; a taker lowers it with SEM_UNDO, so the kernel raises it again when
// the holder dies. kHeldSemaphore is 1 from a take to its release, and a
// holder's death leaves it so: the next taker learns, in the same semop that
// takes the mutex, that it was abandoned. The remaining semaphores hold a tag
// of the name, which tells the set apart from one another name or another
// user left at the same key. Nothing is mapped: a lock file cut short or a
// full file system changes nothing for a name that is open.
constexpr off_t kPresenceByte = 1;

constexpr unsigned short kLockSemaphore = 0;
constexpr unsigned short kHeldSemaphore = 1;
constexpr int kTagSemaphores = 4;
constexpr int kSemaphoreCount = 2 + kTagSemaphores;
// Bits of the tag each semaphore holds (their values stop at 32767).
constexpr int kTagBits = 15;
// How many keys a name may take: the first ones can be held by sets of other
// names or other users.
constexpr int kKeyAttempts = 8;

// The lock file keeps the size and zeroed area at kRecordOffset of the owner
// record earlier versions wrote there, so that files they left are taken in
// place; its blocks are reserved when it is opened, so that a full file
// system fails the open.
constexpr off_t kRecordOffset = 64;
constexpr off_t kRecordSize = 16;
constexpr off_t kLockFileSize = kRecordOffset + kRecordSize;

// Zeroes the record area of the lock file `fd`.
void ClearRecord(int fd) {
  const char zeros[kRecordSize] = {};
  while (pwrite(fd, zeros, sizeof(zeros), kRecordOffset) < 0 && errno == EINTR) {
  }
}

// An open-file-description lock: it belongs to the descriptor, not the
// process, and the kernel drops it when the process ends.
int LockRange(int fd, short type, off_t start, bool wait) {
  struct flock range;
  std::memset(&range, 0, sizeof(range));
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = start;
  range.l_len = 1;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// How long opening a name waits for another process that is deciding
// whether it is the name's last user. That takes microseconds; a process that
// keeps the name in that state longer is stuck or hostile, and the open fails
// rather than hang.
constexpr auto kPresenceWait = std::chrono::seconds(1);
// How often a name is opened again when its lock file keeps being removed and
// made anew under the opener.
constexpr int kOpenAttempts = 64;

uid_t CurrentUser() { return geteuid(); }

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

// Makes the folder `path` unless it exists, then checks it is one this user
// may keep lock files in: a real folder (not a link) of the user's own (its
// mode is then put right), so that no other user can make, replace or change
// a lock file in it.
bool PrepareFolder(const std::string& path) {
  const mode_t wanted = 0700;
  if (mkdir(path.c_str(), wanted) != 0 && errno != EEXIST) return false;
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  bool usable = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == CurrentUser();
  // The umask may have narrowed the mode given to mkdir.
  if (usable && (info.st_mode & 07777) != wanted) usable = fchmod(fd, wanted) == 0;
  close(fd);
  return usable;
}

// The user's runtime folder when it is safe to keep private lock files in:
// an absolute path to a folder (not a link) that belongs to the user and that
// nobody else may enter. Empty otherwise.
std::string RuntimeFolder() {
  const std::string runtime = internal::GetEnvironmentUtf8("XDG_RUNTIME_DIR").value_or("");
  if (runtime.empty() || runtime[0] != '/') return std::string();
  struct stat info;
  if (lstat(runtime.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != CurrentUser() ||
      (info.st_mode & 077) != 0) {
    return std::string();
  }
  return runtime;
}

// Where the lock files of a namespace live: always in a folder only the user
// can reach, as a mutex made with default security on Windows is out of other
// users' reach. "Global\" names meet across every process of the user, of any
// session: they live in the user's private folder under the temporary root.
// Other names live in the runtime folder, else in that same private folder.
// Empty when there is none.
std::string LockFolder(bool global) {
  if (!global) {
    const std::string runtime = RuntimeFolder();
    if (!runtime.empty()) return runtime;
  }
  // The temporary root is the machine's, whatever the environment says: every
  // session of the user finds the same folder.
  const std::string folder = "/tmp/winapi-mutex-" + std::to_string(CurrentUser());
  return PrepareFolder(folder) ? folder : std::string();
}

uint64_t Fnv1a(const std::string& text, uint64_t hash = 0xcbf29ce484222325ull) {
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// The lock file of the mutex `key`; the two namespaces, which may share a
// folder, never share a file name.
std::string LockFileName(const std::string& key, bool global) {
  const std::string folder = LockFolder(global);
  if (folder.empty()) return std::string();
  // FNV-1a, 64 bits: the name may hold any character and be long.
  uint64_t hash = Fnv1a(key);
  char hex[17];
  for (int i = 15; i >= 0; --i) {
    hex[i] = "0123456789abcdef"[hash & 0xF];
    hash >>= 4;
  }
  hex[16] = 0;
  return folder + (global ? "/winapi-mutex-global-" : "/winapi-mutex-") + hex;
}

// The semaphore set key at `attempt` of the mutex whose lock file is `key`
// (which tells the user and the folder apart too).
key_t SemaphoreKey(const std::string& key, int attempt) {
  const uint64_t hash = Fnv1a(key + '\0' + std::to_string(CurrentUser()) + '\0' +
                              std::to_string(attempt));
  // Positive and never IPC_PRIVATE (0).
  return static_cast<key_t>(((hash ^ (hash >> 32)) & 0x7FFFFFFEu) + 1);
}

// The tag of the mutex whose lock file is `key`, as the set's tag
// semaphores hold it.
void SemaphoreTag(const std::string& key, unsigned short tag[kTagSemaphores]) {
  uint64_t hash = Fnv1a("tag\0" + key + '\0' + std::to_string(CurrentUser()));
  for (int k = 0; k < kTagSemaphores; ++k) {
    tag[k] = static_cast<unsigned short>(hash & ((1u << kTagBits) - 1));
    hash >>= kTagBits;
  }
}

// Whether the set `id` is the user's own, private, of the right shape and
// tagged with `tag`.
bool IsNamesSet(int id, const unsigned short tag[kTagSemaphores]) {
  struct semid_ds info;
  std::memset(&info, 0, sizeof(info));
  if (semctl(id, 0, IPC_STAT, &info) != 0) return false;
  if (info.sem_perm.cuid != CurrentUser() || info.sem_perm.uid != CurrentUser() ||
      (info.sem_perm.mode & 0777) != 0600 || info.sem_nsems != kSemaphoreCount) {
    return false;
  }
  unsigned short values[kSemaphoreCount];
  if (semctl(id, 0, GETALL, values) != 0) return false;
  return std::memcmp(values + 2, tag, sizeof(unsigned short) * kTagSemaphores) == 0;
}

// Sets the set `id` free, with no holder, and tags it.
bool ResetSet(int id, const unsigned short tag[kTagSemaphores]) {
  unsigned short values[kSemaphoreCount] = {};
  values[kLockSemaphore] = 1;
  values[kHeldSemaphore] = 0;
  std::memcpy(values + 2, tag, sizeof(unsigned short) * kTagSemaphores);
  return semctl(id, 0, SETALL, values) == 0;
}

// The semaphore set of the mutex whose lock file is `key`, found at one of
// its keys, or made at
// the first free one; -1 with `*error` set when there is none. `fresh`: no
// other process has the name open, so a set found is no one's and is made
// free. A set is made or reset only while the opener holds the presence byte
// alone, so that another opener never sees it half made.
int OpenSemaphoreSet(const std::string& key, bool fresh, DWORD* error) {
  unsigned short tag[kTagSemaphores];
  SemaphoreTag(key, tag);
  int free_attempt = -1;
  for (int attempt = 0; attempt < kKeyAttempts; ++attempt) {
    const int id = semget(SemaphoreKey(key, attempt), 0, 0);
    if (id < 0) {
      if (errno == ENOENT && free_attempt < 0) free_attempt = attempt;
      continue;
    }
    if (!IsNamesSet(id, tag)) continue;
    if (fresh && !ResetSet(id, tag)) break;
    return id;
  }
  for (int attempt = free_attempt < 0 ? kKeyAttempts : free_attempt; attempt < kKeyAttempts;
       ++attempt) {
    const int id = semget(SemaphoreKey(key, attempt), kSemaphoreCount, IPC_CREAT | IPC_EXCL | 0600);
    if (id < 0) {
      if (errno == EEXIST) continue;
      *error = ErrorFromErrno(errno);
      return -1;
    }
    if (ResetSet(id, tag)) return id;
    *error = ErrorFromErrno(errno);
    semctl(id, 0, IPC_RMID);
    return -1;
  }
  *error = ERROR_ACCESS_DENIED;
  return -1;
}

// Opens (or creates, mode 0600) the lock file `path`. The file is taken only
// when it is a regular file with no other name (no link can lead a
// privileged opener to a file of an attacker's choice) that is the user's own
// and that no one else may write. Never follows a link or blocks on a FIFO.
// The blocks up to the record's end are reserved (the file grows, never
// shrinks): without them, as on a full file system, the name cannot be
// opened. -1 with `*error` set on failure; else the descriptor.
int OpenLockFile(const std::string& path, DWORD* error) {
  const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  constexpr mode_t kMode = 0600;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    int fd = open(path.c_str(), flags);
    if (fd < 0 && errno == ENOENT) {
      fd = open(path.c_str(), flags | O_CREAT | O_EXCL, kMode);
      // The umask may have narrowed the mode.
      if (fd >= 0) fchmod(fd, kMode);
      if (fd < 0 && errno == EEXIST) continue;
    }
    if (fd < 0) {
      *error = errno == ELOOP ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno);
      return -1;
    }
    struct stat info;
    const bool acceptable = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                            info.st_nlink == 1 && info.st_uid == CurrentUser() &&
                            (info.st_mode & 077) == 0;
    if (!acceptable) {
      close(fd);
      *error = ERROR_ACCESS_DENIED;
      return -1;
    }
    // Reserves the record's blocks, growing a shorter file (a file left
    // sparse by a writer that only extended it gets its blocks too).
    const int reserved = posix_fallocate(fd, 0, kLockFileSize);
    if (reserved != 0) {
      *error = ErrorFromErrno(reserved);
      close(fd);
      return -1;
    }
    return fd;
  }
  *error = ERROR_ACCESS_DENIED;
  return -1;
}

// Whether `path` still names the file open as `fd`.
bool StillNamed(int fd, const std::string& path) {
  struct stat opened;
  struct stat named;
  return fstat(fd, &opened) == 0 && lstat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Takes the shared presence lock, waiting a bounded time for a process that
// holds it exclusively while it decides whether it is the last user.
int LockPresence(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + kPresenceWait;
  for (;;) {
    const int error = LockRange(fd, F_RDLCK, kPresenceByte, false);
    if (error != EAGAIN && error != EACCES) return error;
    if (std::chrono::steady_clock::now() >= deadline) return ETIMEDOUT;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

class MutexState : public std::enable_shared_from_this<MutexState> {
 public:
  // An unnamed mutex.
  MutexState() : fd_(-1), set_(-1) {}
  // A named mutex: `fd` is its lock file `path`, `set` its semaphore set.
  MutexState(int fd, std::string path, int set) : fd_(fd), path_(std::move(path)), set_(set) {}
  ~MutexState() {
    if (fd_ < 0) return;
    RemoveIfLastUser();
    // Closing the descriptor drops the presence lock.
    close(fd_);
  }
  MutexState(const MutexState&) = delete;
  MutexState& operator=(const MutexState&) = delete;

  // The last process to let go of the name removes the file and the set, as
  // the object itself would go away; openers check that the file they locked
  // is still the one under the name. A mutex used after that (by a message
  // logged late in the process's exit) fails its waits.
  void RemoveIfLastUser() {
    if (LockRange(fd_, F_WRLCK, kPresenceByte, false) != 0) return;
    if (StillNamed(fd_, path_)) {
      semctl(set_, 0, IPC_RMID);
      unlink(path_.c_str());
    }
    LockRange(fd_, F_RDLCK, kPresenceByte, false);
  }

  DWORD Acquire(DWORD milliseconds);
  bool Release();
  // The thread `thread_id` ended while owning the mutex.
  void Abandon(DWORD thread_id);

 private:
  // Takes the semaphore set, waiting until `*deadline` (set from
  // `milliseconds` on the first wait if it is not yet); `*abandoned` tells
  // whether a holder died holding it. False with `*error` 0 when the time ran
  // out, else with the errno.
  bool LockAcrossProcesses(DWORD milliseconds,
                           std::optional<std::chrono::steady_clock::time_point>* deadline,
                           bool* abandoned, int* error);
  void NotifyWaiters() {
    if (waiters_ > 0) changed_.notify_all();
  }
  const int fd_;
  const std::string path_;
  const int set_;
  std::mutex lock_;
  std::condition_variable changed_;
  DWORD owner_ = 0;
  DWORD count_ = 0;
  // A thread of this process is acquiring the semaphore set.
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

// One semop on the set `set`, with the relative time limit `limit` (null:
// none); 0 or the errno (EAGAIN for an operation marked IPC_NOWAIT that could
// not proceed, and for a time limit that ran out).
int SemaphoreOp(int set, struct sembuf* operations, size_t count, const struct timespec* limit) {
  return semtimedop(set, operations, count, limit) == 0 ? 0 : errno;
}

bool MutexState::LockAcrossProcesses(
    DWORD milliseconds, std::optional<std::chrono::steady_clock::time_point>* deadline,
    bool* abandoned, int* error) {
  // Each form takes the lock with SEM_UNDO and, in the same step, leaves the
  // held mark 1: from 0 for a mutex released properly, or keeping the 1 a
  // dead holder left, which is the abandonment. A form whose mark is the
  // other one fails at once (EAGAIN) and the other form is tried.
  struct sembuf forms[2][3] = {
      {{kLockSemaphore, -1, SEM_UNDO | IPC_NOWAIT},
       {kHeldSemaphore, 0, IPC_NOWAIT},
       {kHeldSemaphore, 1, 0}},
      {{kLockSemaphore, -1, SEM_UNDO | IPC_NOWAIT},
       {kHeldSemaphore, -1, IPC_NOWAIT},
       {kHeldSemaphore, 1, 0}}};
  int form = 0;
  // One try of each form without waiting (and without reading the clock):
  // true when one took the mutex or failed for good.
  const auto try_both = [&]() {
    for (int tries = 0; tries < 2;) {
      *error = SemaphoreOp(set_, forms[form], 3, nullptr);
      if (*error == EINTR) continue;
      if (*error != EAGAIN) return true;
      form ^= 1;
      ++tries;
    }
    return false;
  };
  const auto result = [&]() {
    *abandoned = form == 1;
    return *error == 0;
  };
  if (try_both()) return result();
  if (milliseconds == 0) {
    *error = 0;
    return false;
  }
  // Held: wait in the kernel for the lock, with the time that is left.
  forms[0][0].sem_flg = SEM_UNDO;
  forms[1][0].sem_flg = SEM_UNDO;
  for (;;) {
    struct timespec limit;
    const struct timespec* limit_pointer = nullptr;
    if (milliseconds != INFINITE) {
      const auto now = std::chrono::steady_clock::now();
      if (!*deadline) *deadline = now + std::chrono::milliseconds(milliseconds);
      if (now >= **deadline) {
        // The last wait may have run out just as the mutex came free.
        if (try_both()) return result();
        *error = 0;
        return false;
      }
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(**deadline - now);
      limit.tv_sec = static_cast<time_t>(left.count() / 1000000000);
      limit.tv_nsec = static_cast<long>(left.count() % 1000000000);
      limit_pointer = &limit;
    }
    *error = SemaphoreOp(set_, forms[form], 3, limit_pointer);
    if (*error == 0) return result();
    if (*error == EINTR) continue;
    if (*error != EAGAIN) return false;
    // The other form applies, or the time ran out (seen above).
    form ^= 1;
  }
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
  if (fd_ < 0) {
    abandoned = abandoned_;
    abandoned_ = false;
  } else {
    acquiring_ = true;
    hold.unlock();
    int error = 0;
    const bool locked = LockAcrossProcesses(milliseconds, &deadline, &abandoned, &error);
    hold.lock();
    acquiring_ = false;
    if (!locked) {
      NotifyWaiters();
      if (error == 0) return WAIT_TIMEOUT;
      SetLastError(ErrorFromErrno(error));
      return WAIT_FAILED;
    }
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
  if (fd_ >= 0) {
    // The held mark goes back to 0 and the lock to 1, with its undo. A mark
    // someone else cleared under the holder does not keep the lock taken.
    struct sembuf release[2] = {{kHeldSemaphore, -1, IPC_NOWAIT}, {kLockSemaphore, 1, SEM_UNDO}};
    int result;
    while ((result = SemaphoreOp(set_, release, 2, nullptr)) == EINTR) {
    }
    if (result == EAGAIN) {
      while (SemaphoreOp(set_, &release[1], 1, nullptr) == EINTR) {
      }
    }
  }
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
  if (fd_ >= 0) {
    // The held mark stays: whoever takes the mutex next sees it.
    struct sembuf release_lock = {kLockSemaphore, 1, SEM_UNDO};
    while (SemaphoreOp(set_, &release_lock, 1, nullptr) == EINTR) {
    }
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
// name's next user.
struct RemoveLockFilesAtExit {
  ~RemoveLockFilesAtExit() {
    std::lock_guard<std::mutex> hold(NamedLock());
    for (auto& entry : NamedMutexes()) {
      if (auto state = entry.second.lock()) state->RemoveIfLastUser();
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
  const std::string path = LockFileName(key, global);
  if (path.empty()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  int fd = -1;
  int set = -1;
  for (int attempt = 0;; ++attempt) {
    if (attempt == kOpenAttempts) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    DWORD open_error = 0;
    fd = OpenLockFile(path, &open_error);
    if (fd < 0) {
      SetLastError(open_error);
      return nullptr;
    }
    // Nobody else has the name open when the presence byte can be locked for
    // writing. Then the mutex is new: a semaphore set found for it, or a
    // record an earlier version left in the file, is from a process that
    // died as the last user of the name, is no one's now and is made free
    // (the file in place: it is never truncated). That happens while the
    // byte is held alone, so no other opener sees it half done; then only a
    // read lock is kept, as every other user keeps.
    const bool fresh = LockRange(fd, F_WRLCK, kPresenceByte, false) == 0;
    // The last user may have removed the file between the open and the lock.
    if (fresh && !StillNamed(fd, path)) {
      close(fd);
      continue;
    }
    DWORD set_error = 0;
    if (fresh) {
      ClearRecord(fd);
      set = OpenSemaphoreSet(path, true, &set_error);
      if (set < 0) {
        close(fd);
        SetLastError(set_error);
        return nullptr;
      }
    }
    const int error = LockPresence(fd);
    if (error != 0) {
      close(fd);
      SetLastError(ErrorFromErrno(error));
      return nullptr;
    }
    if (!fresh) {
      // Whoever held the byte alone is done with the file and the set.
      if (!StillNamed(fd, path)) {
        close(fd);
        continue;
      }
      set = OpenSemaphoreSet(path, false, &set_error);
      if (set < 0) {
        close(fd);
        SetLastError(set_error);
        return nullptr;
      }
    }
    *existed = !fresh;
    break;
  }
  auto state = std::make_shared<MutexState>(fd, path, set);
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
