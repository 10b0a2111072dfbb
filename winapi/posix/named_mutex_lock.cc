#include "winapi/posix/named_mutex_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "winapi/posix/core/environment.h"
#include "winapi/posix/core/errors.h"
#include "winapi/posix/errors.h"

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

// One semop on the set `set`, with the relative time limit `limit` (null:
// none); 0 or the errno (EAGAIN for an operation marked IPC_NOWAIT that could
// not proceed, and for a time limit that ran out). The system only reads the
// operations; its declaration merely predates const.
int SemaphoreOp(int set, const struct sembuf* operations, size_t count,
                const struct timespec* limit) {
  return semtimedop(set, const_cast<struct sembuf*>(operations), count, limit) == 0 ? 0 : errno;
}

// The two forms of taking the mutex. Each takes the lock with SEM_UNDO and,
// in the same step, leaves the held mark 1: from 0 for a mutex released
// properly, or keeping the 1 a dead holder left, which is the abandonment. A
// form whose mark is the other one fails at once (EAGAIN) and the other form
// is tried. These do not wait for the lock either.
constexpr struct sembuf kTakeAtOnce[2][3] = {
    {{kLockSemaphore, -1, SEM_UNDO | IPC_NOWAIT},
     {kHeldSemaphore, 0, IPC_NOWAIT},
     {kHeldSemaphore, 1, 0}},
    {{kLockSemaphore, -1, SEM_UNDO | IPC_NOWAIT},
     {kHeldSemaphore, -1, IPC_NOWAIT},
     {kHeldSemaphore, 1, 0}}};

// Releasing: the held mark goes back to 0 and the lock to 1, with its undo.
constexpr struct sembuf kRelease[2] = {{kHeldSemaphore, -1, IPC_NOWAIT},
                                       {kLockSemaphore, 1, SEM_UNDO}};

}  // namespace

NamedMutexLock::LockResult NamedMutexLock::LockAtOnce() {
  int error;
  while ((error = SemaphoreOp(set_, kTakeAtOnce[0], 3, nullptr)) == EINTR) {
  }
  if (error != EAGAIN) return {error == 0, false, error};
  while ((error = SemaphoreOp(set_, kTakeAtOnce[1], 3, nullptr)) == EINTR) {
  }
  if (error != EAGAIN) return {error == 0, true, error};
  return {false, false, 0};
}

NamedMutexLock::LockResult NamedMutexLock::LockWaiting(
    DWORD milliseconds, std::optional<std::chrono::steady_clock::time_point>* deadline) {
  // The forms of kTakeAtOnce, waiting for the lock.
  struct sembuf forms[2][3] = {
      {{kLockSemaphore, -1, SEM_UNDO}, {kHeldSemaphore, 0, IPC_NOWAIT}, {kHeldSemaphore, 1, 0}},
      {{kLockSemaphore, -1, SEM_UNDO}, {kHeldSemaphore, -1, IPC_NOWAIT}, {kHeldSemaphore, 1, 0}}};
  int form = 0;
  int error = 0;
  for (;;) {
    struct timespec limit;
    const struct timespec* limit_pointer = nullptr;
    if (milliseconds != INFINITE) {
      const auto now = std::chrono::steady_clock::now();
      if (!*deadline) *deadline = now + std::chrono::milliseconds(milliseconds);
      if (now >= **deadline) {
        // The last wait may have run out just as the mutex came free: one
        // more try of each form, neither of which waits for the lock.
        return LockAtOnce();
      }
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(**deadline - now);
      limit.tv_sec = static_cast<time_t>(left.count() / 1000000000);
      limit.tv_nsec = static_cast<long>(left.count() % 1000000000);
      limit_pointer = &limit;
    }
    error = SemaphoreOp(set_, forms[form], 3, limit_pointer);
    if (error == 0) return {true, form == 1, 0};
    if (error == EINTR) continue;
    if (error != EAGAIN) return {false, false, error};
    // The other form applies, or the time ran out (seen above).
    form ^= 1;
  }
}

NamedMutexLock::NamedMutexLock(int fd, std::string path, int set)
    : fd_(fd), path_(std::move(path)), set_(set) {}

std::unique_ptr<NamedMutexLock> NamedMutexLock::Open(const std::string& key, bool global,
                                                     bool* existed, DWORD* error) {
  const std::string path = LockFileName(key, global);
  if (path.empty()) {
    *error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  int fd = -1;
  int set = -1;
  for (int attempt = 0;; ++attempt) {
    if (attempt == kOpenAttempts) {
      *error = ERROR_ACCESS_DENIED;
      return nullptr;
    }
    fd = OpenLockFile(path, error);
    if (fd < 0) return nullptr;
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
    if (fresh) {
      ClearRecord(fd);
      set = OpenSemaphoreSet(path, true, error);
      if (set < 0) {
        close(fd);
        return nullptr;
      }
    }
    const int presence_error = LockPresence(fd);
    if (presence_error != 0) {
      close(fd);
      *error = ErrorFromErrno(presence_error);
      return nullptr;
    }
    if (!fresh) {
      // Whoever held the byte alone is done with the file and the set.
      if (!StillNamed(fd, path)) {
        close(fd);
        continue;
      }
      set = OpenSemaphoreSet(path, false, error);
      if (set < 0) {
        close(fd);
        return nullptr;
      }
    }
    *existed = !fresh;
    break;
  }
  return std::unique_ptr<NamedMutexLock>(new NamedMutexLock(fd, path, set));
}

NamedMutexLock::~NamedMutexLock() {
  RemoveIfLastUser();
  // Closing the descriptor drops the presence lock.
  close(fd_);
}

void NamedMutexLock::RemoveIfLastUser() {
  if (LockRange(fd_, F_WRLCK, kPresenceByte, false) != 0) return;
  if (StillNamed(fd_, path_)) {
    semctl(set_, 0, IPC_RMID);
    unlink(path_.c_str());
  }
  LockRange(fd_, F_RDLCK, kPresenceByte, false);
}

void NamedMutexLock::Unlock() {
  // A mark someone else cleared under the holder does not keep the lock
  // taken.
  int result;
  while ((result = SemaphoreOp(set_, kRelease, 2, nullptr)) == EINTR) {
  }
  if (result == EAGAIN) {
    while (SemaphoreOp(set_, &kRelease[1], 1, nullptr) == EINTR) {
    }
  }
}

void NamedMutexLock::Abandon() {
  // The lock alone: the held mark stays, and whoever takes the mutex next
  // sees it.
  while (SemaphoreOp(set_, &kRelease[1], 1, nullptr) == EINTR) {
  }
}

}  // namespace internal
}  // namespace winapi
