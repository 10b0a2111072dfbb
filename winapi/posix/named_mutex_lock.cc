#include "winapi/posix/named_mutex_lock.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "winapi/posix/core/environment.h"
#include "winapi/posix/core/errors.h"
#include "winapi/posix/errors.h"

namespace winapi {
namespace internal {
namespace {

// A named mutex is one file of the user's own, below a folder only the user
// can reach: its name is the mutex's name, and open-file-description locks
// on its bytes are the mutex. Such a lock belongs to the open file, so every
// process that opens the name meets every other that reaches the same file,
// whatever its IPC or mount namespace; the kernel drops it when its holder
// dies; and no state of it is keyed by anything but the file.
//
// Every process that has the name open holds a read lock on kPresenceByte,
// and the last one to let go removes the file. The holder of the mutex holds
// a write lock on kOwnershipByte and keeps kHeldMark at kRecordOffset from
// the take to the release: a holder that dies leaves the mark, so the next
// taker learns that the mutex was abandoned, and puts its own mark in its
// place. The file keeps the size and layout of the owner record that earlier
// versions wrote at kRecordOffset, so that files they left are taken in
// place. The record's blocks are reserved when the file is opened, so that
// a full file system fails the open and the mark is always written. The
// mark is read and written with pread and pwrite, never through a mapping:
// a lock file cut short by someone else changes what a mark says, never
// raises a signal.
constexpr off_t kOwnershipByte = 0;
constexpr off_t kPresenceByte = 1;
constexpr off_t kRecordOffset = 64;
constexpr off_t kRecordSize = 16;
constexpr off_t kLockFileSize = kRecordOffset + kRecordSize;
constexpr char kHeldMark[4] = {'H', 'E', 'L', 'D'};

// Writes `size` bytes of `data` at kRecordOffset of the lock file `fd`.
bool WriteRecord(int fd, const void* data, size_t size) {
  ssize_t put;
  do {
    put = pwrite(fd, data, size, kRecordOffset);
  } while (put < 0 && errno == EINTR);
  return put == static_cast<ssize_t>(size);
}

// Zeroes the record area of the lock file `fd`.
void ClearRecord(int fd) {
  const char zeros[kRecordSize] = {};
  WriteRecord(fd, zeros, sizeof(zeros));
}

// Whether the lock file `fd` holds the mark of a holder. A file cut short
// holds none.
bool HoldsMark(int fd) {
  char mark[sizeof(kHeldMark)] = {};
  ssize_t got;
  do {
    got = pread(fd, mark, sizeof(mark), kRecordOffset);
  } while (got < 0 && errno == EINTR);
  return got == static_cast<ssize_t>(sizeof(mark)) &&
         std::memcmp(mark, kHeldMark, sizeof(mark)) == 0;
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
  if (lstat(runtime.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
      info.st_uid != CurrentUser() || (info.st_mode & 077) != 0) {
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
    const bool acceptable = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 &&
                            info.st_uid == CurrentUser() && (info.st_mode & 077) == 0;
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

// Whether `name` is one LockFileName gives: the prefix of a namespace and
// sixteen hexadecimal digits.
bool IsLockFileName(const char* name) {
  for (const char* prefix : {"winapi-mutex-global-", "winapi-mutex-"}) {
    const size_t length = std::strlen(prefix);
    if (std::strncmp(name, prefix, length) != 0) continue;
    const char* digits = name + length;
    if (std::strlen(digits) != 16) continue;
    if (std::all_of(digits, digits + 16,
                    [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
      return true;
    }
  }
  return false;
}

// How many entries of a folder one look for files left behind reads: a
// folder that someone filled cannot make an open slow.
constexpr int kLeftBehindLookLimit = 512;

// Removes the lock files below `folder` (but `keep`) whose last user was
// killed: files of the layer's form that no process has open, which is
// known by taking their presence byte for writing, the way a last user
// removes its own. An opener that opened such a file just before finds that
// it is no longer under its name and opens the name again. Done once per
// folder and process.
void RemoveLeftBehindLockFiles(const std::string& folder, const std::string& keep) {
  static auto* lock = new std::mutex();
  static auto* looked = new std::set<std::string>();
  {
    std::lock_guard<std::mutex> hold(*lock);
    if (!looked->insert(folder).second) return;
  }
  const int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder_fd < 0) return;
  DIR* listing = fdopendir(folder_fd);
  if (!listing) {
    close(folder_fd);
    return;
  }
  int examined = 0;
  while (const struct dirent* entry = readdir(listing)) {
    if (++examined > kLeftBehindLookLimit) break;
    if (!IsLockFileName(entry->d_name)) continue;
    const std::string path = folder + '/' + entry->d_name;
    if (path == keep) continue;
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat info;
    const bool ours = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 &&
                      info.st_uid == CurrentUser() && (info.st_mode & 077) == 0;
    if (ours && LockRange(fd, F_WRLCK, kPresenceByte, false) == 0 && StillNamed(fd, path)) {
      unlink(path.c_str());
    }
    // Closing drops the lock.
    close(fd);
  }
  closedir(listing);
}

// How long a wait with a time limit sleeps between two tries, at first and
// at most: no lock of this kind can be waited for with a limit, so such a
// wait tries again, backing off. A process holding the mutex for a moment
// finds it again at once (no hand-over to a sleeping waiter), so writers
// that take it in turn do not wait on one another's wake-ups.
constexpr auto kFirstPause = std::chrono::microseconds(50);
constexpr auto kLongestPause = std::chrono::milliseconds(2);

// The locks open in this process, which a forked child opens again.
std::mutex& OpenLocksLock() {
  static auto* lock = new std::mutex();
  return *lock;
}

std::set<NamedMutexLock*>& OpenLocks() {
  static auto* locks = new std::set<NamedMutexLock*>();
  return *locks;
}

// A fork waits for no Open or close in progress; the child opens its own
// files (system calls only, as a forked child may make).
[[maybe_unused]] const int g_open_own_files_after_fork =
    pthread_atfork([] { OpenLocksLock().lock(); }, [] { OpenLocksLock().unlock(); },
                   [] {
                     for (NamedMutexLock* lock : OpenLocks()) lock->OpenOwnFileAfterFork();
                     OpenLocksLock().unlock();
                   });

}  // namespace

NamedMutexLock::LockResult NamedMutexLock::TakeMark() {
  const bool abandoned = HoldsMark(fd_);
  // The lock is what excludes the other processes; a mark that cannot be
  // written (a file cut short on a full file system) only means that this
  // holder's death would not be reported as an abandonment.
  WriteRecord(fd_, kHeldMark, sizeof(kHeldMark));
  return {true, abandoned, 0};
}

NamedMutexLock::LockResult NamedMutexLock::LockAtOnce() {
  if (removed_.load(std::memory_order_relaxed)) return {false, false, ENOENT};
  const int error = LockRange(fd_, F_WRLCK, kOwnershipByte, false);
  if (error == 0) return TakeMark();
  if (error == EAGAIN || error == EACCES) return {false, false, 0};
  return {false, false, error};
}

NamedMutexLock::LockResult NamedMutexLock::LockWaiting(
    DWORD milliseconds, std::optional<std::chrono::steady_clock::time_point>* deadline) {
  if (milliseconds == INFINITE) {
    const int error = LockRange(fd_, F_WRLCK, kOwnershipByte, true);
    if (error != 0) return {false, false, error};
    return TakeMark();
  }
  std::chrono::steady_clock::duration pause = kFirstPause;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (!*deadline) *deadline = now + std::chrono::milliseconds(milliseconds);
    // The last try comes when the time has run out.
    if (now >= **deadline) return LockAtOnce();
    std::this_thread::sleep_for(std::min(pause, **deadline - now));
    pause = std::min<std::chrono::steady_clock::duration>(pause * 2, kLongestPause);
    const LockResult result = LockAtOnce();
    if (result.locked || result.error != 0) return result;
  }
}

NamedMutexLock::NamedMutexLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
  std::lock_guard<std::mutex> hold(OpenLocksLock());
  OpenLocks().insert(this);
}

std::unique_ptr<NamedMutexLock> NamedMutexLock::Open(const std::string& key, bool global,
                                                     bool* existed, DWORD* error) {
  const std::string path = LockFileName(key, global);
  if (path.empty()) {
    *error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  RemoveLeftBehindLockFiles(path.substr(0, path.rfind('/')), path);
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    const int fd = OpenLockFile(path, error);
    if (fd < 0) return nullptr;
    // Nobody else has the name open when the presence byte can be locked for
    // writing. Then the mutex is new: a mark found in the file is from a
    // process that died as the last user of the name and is cleared (the
    // file in place: it is never truncated). That happens while the byte is
    // held alone, so no other opener sees it half done; then only a read
    // lock is kept, as every other user keeps.
    const bool fresh = LockRange(fd, F_WRLCK, kPresenceByte, false) == 0;
    // The last user may have removed the file between the open and the lock.
    if (fresh && !StillNamed(fd, path)) {
      close(fd);
      continue;
    }
    if (fresh) ClearRecord(fd);
    const int presence_error = LockPresence(fd);
    if (presence_error != 0) {
      close(fd);
      *error = ErrorFromErrno(presence_error);
      return nullptr;
    }
    // Whoever held the byte alone may have been a last user removing the
    // file.
    if (!fresh && !StillNamed(fd, path)) {
      close(fd);
      continue;
    }
    *existed = !fresh;
    return std::unique_ptr<NamedMutexLock>(new NamedMutexLock(fd, path));
  }
  *error = ERROR_ACCESS_DENIED;
  return nullptr;
}

NamedMutexLock::~NamedMutexLock() {
  {
    std::lock_guard<std::mutex> hold(OpenLocksLock());
    OpenLocks().erase(this);
  }
  RemoveIfLastUser();
  // Closing the descriptor drops every lock this process holds on the file.
  close(fd_);
}

void NamedMutexLock::RemoveIfLastUser() {
  if (!present_.exchange(false)) return;
  // The presence byte is let go before the test whether anyone else holds
  // it: users that let go at the same moment cannot each see the other and
  // all leave the file behind. The last of them to let go finds the byte
  // free (or held for writing by one that then removes the file).
  LockRange(fd_, F_UNLCK, kPresenceByte, false);
  if (LockRange(fd_, F_WRLCK, kPresenceByte, false) != 0) return;
  if (StillNamed(fd_, path_)) {
    removed_.store(true);
    unlink(path_.c_str());
  }
  LockRange(fd_, F_UNLCK, kPresenceByte, false);
}

void NamedMutexLock::OpenOwnFileAfterFork() {
  if (!present_.load() || removed_.load()) return;
  const int fd = open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return;
  struct stat mine;
  struct stat parents;
  // The file under the name is still the one the parent has open, and this
  // process becomes one more of its users before it lets go of the parent's
  // open file (which keeps the parent's locks: they go only with the last
  // descriptor of that open file).
  if (fstat(fd, &mine) != 0 || fstat(fd_, &parents) != 0 || mine.st_dev != parents.st_dev ||
      mine.st_ino != parents.st_ino || LockRange(fd, F_RDLCK, kPresenceByte, false) != 0 ||
      dup3(fd, fd_, O_CLOEXEC) < 0) {
    close(fd);
    return;
  }
  close(fd);
}

void NamedMutexLock::Unlock() {
  const char zeros[sizeof(kHeldMark)] = {};
  WriteRecord(fd_, zeros, sizeof(zeros));
  LockRange(fd_, F_UNLCK, kOwnershipByte, false);
}

void NamedMutexLock::Abandon() {
  // The lock alone: the mark stays, and whoever takes the mutex next sees
  // it.
  LockRange(fd_, F_UNLCK, kOwnershipByte, false);
}

}  // namespace internal
}  // namespace winapi
