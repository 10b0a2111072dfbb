#include "winapi/posix/registry_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "winapi/posix/core/environment.h"
#include "winapi/posix/core/errors.h"
#include "winapi/posix/errors.h"
#include "winapi/posix/registry_format/deferred_text.h"
#include "winapi/posix/registry_format/deferred_values.h"
#include "winapi/posix/registry_format/parser.h"
#include "winapi/posix/registry_format/tree.h"
#include "winapi/posix/registry_format/writer.h"

namespace winapi {
namespace registry {

namespace {

LONG StatusFromErrno(int error) {
  if (error == EACCES || error == EPERM || error == EROFS) return ERROR_ACCESS_DENIED;
  return static_cast<LONG>(internal::ErrorFromErrno(error));
}

// What tells one content of a root file from another without reading it.
struct FileIdentity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  static FileIdentity Of(const struct stat& info) {
    return FileIdentity{true, info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
  }
  bool operator==(const FileIdentity& other) const {
    return exists == other.exists && device == other.device && inode == other.inode &&
           size == other.size && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec && changed.tv_sec == other.changed.tv_sec &&
           changed.tv_nsec == other.changed.tv_nsec;
  }
};

// The identity of what `path` names now: absent, the file (a symbolic link
// of the user's own followed), or false when it cannot be told (then the
// file is read, and the read says what is wrong).
bool IdentifyFile(const std::string& path, FileIdentity* identity) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) {
    *identity = FileIdentity();
    return errno == ENOENT || errno == ENOTDIR;
  }
  if (S_ISLNK(info.st_mode)) {
    if (info.st_uid != geteuid() || stat(path.c_str(), &info) != 0) return false;
  }
  if (!S_ISREG(info.st_mode)) return false;
  *identity = FileIdentity::Of(info);
  return true;
}

// The last tree read of each root, with the identity of the file it came
// from.
struct CachedRoot {
  std::string path;
  FileIdentity identity;
  bool trusted = false;  // the file was old enough when read (see Load)
  LONG status = ERROR_SUCCESS;
  std::string error;
  Snapshot tree;
};

std::mutex& CacheLock() {
  static std::mutex lock;
  return lock;
}

CachedRoot& Cached(Root root) {
  static CachedRoot* roots = new CachedRoot[2];
  return roots[root == Root::kCurrentUser ? 0 : 1];
}

timespec Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

// Whether a file modified at `modified` and read at `read` can be trusted to
// show any later change in its time stamps: a change within the resolution
// of the time stamps could leave them as they were. File systems stamp
// times from a clock that ticks at least every 10 ms; one that keeps whole
// seconds only (no nanoseconds) gets two seconds.
bool OldEnough(const timespec& modified, const timespec& read) {
  const int64_t window = modified.tv_nsec == 0 ? 2000000000 : 20000000;
  const int64_t age = (static_cast<int64_t>(read.tv_sec) - modified.tv_sec) * 1000000000 +
                      (read.tv_nsec - modified.tv_nsec);
  return age > window;
}

// Opens a root file for reading without ever blocking (a FIFO or device of
// that name would) and without following a symbolic link that someone else
// planted: a link is followed only when the process's own user made it.
// Anything but a regular file is refused; *info gets what fstat says of the
// file opened. ENOENT and ENOTDIR mean an absent file; other failures set
// *status and *error.
int OpenRootFile(const std::string& path, struct stat* info, LONG* status, std::string* why) {
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  // Most files are no link: opened so at once, and a link is refused
  // (ELOOP) until it is known to be the user's own.
  int fd = open(path.c_str(), flags | O_NOFOLLOW);
  if (fd < 0 && errno == ELOOP) {
    struct stat link;
    if (lstat(path.c_str(), &link) == 0) {
      if (S_ISLNK(link.st_mode) && link.st_uid != geteuid()) {
        *status = ERROR_ACCESS_DENIED;
        *why = "a symbolic link that another user owns";
        return -1;
      }
      if (S_ISLNK(link.st_mode)) {
        fd = open(path.c_str(), flags);
      } else {
        errno = ELOOP;  // no link any more: refused as the link it was
      }
    }
  }
  if (fd < 0) {
    const int failure = errno;
    if (failure == ENOENT || failure == ENOTDIR) {
      *status = ERROR_SUCCESS;
      return -1;
    }
    // ELOOP: a name that changed while it was looked at, or a loop of links.
    *status = failure == ELOOP ? ERROR_ACCESS_DENIED : StatusFromErrno(failure);
    *why = std::strerror(failure);
    return -1;
  }
  if (fstat(fd, info) != 0 || !S_ISREG(info->st_mode)) {
    close(fd);
    *status = ERROR_ACCESS_DENIED;
    *why = "not a regular file";
    return -1;
  }
  return fd;
}

// Bytes read from a file, left uninitialised until read: a large file is
// not written over once before it is read.
struct FileText {
  std::unique_ptr<char[]> bytes;
  size_t size = 0;
  size_t room = 0;
  // A text made in memory (by an update) is kept as it was made instead.
  std::string made;

  std::string_view view() const {
    return bytes ? std::string_view(bytes.get(), size) : std::string_view(made);
  }
  void Reserve(size_t wanted) {
    if (wanted <= room) return;
    std::unique_ptr<char[]> larger(new char[wanted]);
    if (size) std::memcpy(larger.get(), bytes.get(), size);
    bytes = std::move(larger);
    room = wanted;
  }
};

// Reads at most `limit` + 1 bytes, so that a file beyond the limit is seen
// as such without reading all of it; in one read when the file is as large
// as fstat said (`size`, or -1 when unknown): a read that returns less than
// it asked for has reached the end of a regular file.
bool ReadAll(int fd, off_t size, size_t limit, FileText* text, int* error) {
  size_t room = 65536;
  if (size > 0) room = static_cast<size_t>(size) + 1;
  text->Reserve(std::min(room, limit + 1));
  while (text->size <= limit) {
    if (text->size == text->room) text->Reserve(std::min(text->size * 2, limit + 1));
    const size_t wanted = text->room - text->size;
    const ssize_t got = read(fd, text->bytes.get() + text->size, wanted);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = errno;
      return false;
    }
    if (got == 0) break;
    text->size += static_cast<size_t>(got);
    if (static_cast<size_t>(got) < wanted && size >= 0 && text->size == static_cast<size_t>(size))
      break;
  }
  return true;
}

// A file whose value lines a tree read in pieces left in it: kept open, so
// that they are read back from the same file however its name changes. A
// file that another process rewrote in place since (its size or
// modification time is not what it was when the tree was read) gives
// nothing back; the check of each key's lines catches a rewrite that kept
// both.
class FileSource : public TextSource {
 public:
  FileSource(int fd, const struct stat& info)
      : fd_(fd), size_(info.st_size), modified_(info.st_mtim) {}
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  ~FileSource() override {
    if (fd_ >= 0) close(fd_);
  }
  // The descriptor stays open, for its opener to close.
  void Release() { fd_ = -1; }

  bool ReadAt(uint64_t offset, size_t size, std::string* out) const override {
    // The change time is not compared: the layer's own replacement of the
    // file by rename changes it on the file left open here, whose bytes stay.
    struct stat now;
    if (fstat(fd_, &now) != 0 || now.st_size != size_ || now.st_mtim.tv_sec != modified_.tv_sec ||
        now.st_mtim.tv_nsec != modified_.tv_nsec) {
      return false;
    }
    out->resize(size);
    size_t done = 0;
    while (done < size) {
      const ssize_t got = pread(fd_, &(*out)[done], size - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      done += static_cast<size_t>(got);
    }
    return true;
  }

 private:
  int fd_;
  const off_t size_;
  const timespec modified_;
};

// A root's text and the tree read from it, whose values are views into the
// text; or, for a large file, the tree alone, its values left in the file.
struct LoadedRoot {
  FileText text;
  std::unique_ptr<FileSource> source;
  Key tree;
};

// Files larger than this are read a piece of this size at a time: the
// process never holds a large file's text, only its tree. A piece of 64 KiB
// halves the reads of 32 KiB pieces and adds no peak memory at any size
// measured (a launch with 10,000 and with 100,000 values in the store).
constexpr size_t kPieceBytes = 64 << 10;

// Parses the file open as `fd` (`size` bytes, read from its start) piece by
// piece into *tree. False when the file is not one to read so, changes
// while it is read, or does not parse: the caller reads it whole then.
bool ParseInPieces(int fd, uint64_t size, Root root, const TextSource* source, Key* tree) {
  PieceParser parser(root, tree, source);
  size_t room = kPieceBytes;
  std::unique_ptr<char[]> buffer(new char[room]);
  size_t filled = 0;
  uint64_t offset = 0;  // of buffer[0] in the file
  uint64_t total = 0;
  while (true) {
    if (filled == room) {
      // One line longer than the buffer: read on into a larger one.
      if (room > kMaxTextBytes) return false;
      std::unique_ptr<char[]> larger(new char[room * 2]);
      std::memcpy(larger.get(), buffer.get(), filled);
      buffer = std::move(larger);
      room *= 2;
    }
    const ssize_t got = read(fd, buffer.get() + filled, room - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    filled += static_cast<size_t>(got);
    total += static_cast<uint64_t>(got);
    // A file that is not as large as fstat said has changed: read whole.
    if (total > size || (got == 0 && total != size)) return false;
    const bool last = total == size;
    size_t used = 0;
    if (!parser.Feed(std::string_view(buffer.get(), filled), offset, last, &used)) return false;
    if (last) return true;
    std::memmove(buffer.get(), buffer.get() + used, filled - used);
    filled -= used;
    offset += used;
  }
}

// Whether the file open as `fd`, of which fstat said `before` when it was
// opened, may have changed since: another size, modification or change
// time. A change time moved on a file no longer linked anywhere is the
// replacement of the file by rename, which leaves its bytes as they were.
bool ChangedSince(int fd, const struct stat& before) {
  struct stat now;
  if (fstat(fd, &now) != 0) return true;
  const auto same = [](const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
  return now.st_size != before.st_size || !same(now.st_mtim, before.st_mtim) ||
         (!same(now.st_ctim, before.st_ctim) && now.st_nlink != 0);
}

// Whether the file open as `fd` still holds `text`, read from it whole:
// read again a piece at a time and compared, to its end.
bool HoldsStill(int fd, std::string_view text) {
  std::unique_ptr<char[]> buffer(new char[kPieceBytes]);
  uint64_t offset = 0;
  while (true) {
    const ssize_t got = pread(fd, buffer.get(), kPieceBytes, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return offset == text.size();
    const auto size = static_cast<size_t>(got);
    if (size > text.size() - offset || std::memcmp(buffer.get(), text.data() + offset, size) != 0) {
      return false;
    }
    offset += size;
  }
}

// What one read of a root file gave: a status, or that the file changed
// while it was read (then nothing read is kept).
constexpr LONG kChangedWhileRead = -1;

// How a root file is read: a large one in pieces, its value lines read back
// when asked for, or every file whole, its text kept in memory.
enum class Reading { kLargeInPieces, kWhole };

// Reads and parses the root file at `path` once (see LoadFile).
LONG LoadFileOnce(const std::string& path, Root root, Reading reading, Snapshot* tree,
                  std::string* error, FileIdentity* identity, mode_t* mode) {
  auto loaded = std::make_shared<LoadedRoot>();
  *tree = Snapshot(loaded, &loaded->tree);
  *identity = FileIdentity();
  LONG status = ERROR_SUCCESS;
  std::string why;
  struct stat info;
  const int fd = OpenRootFile(path, &info, &status, &why);
  if (fd < 0) {
    if (status != ERROR_SUCCESS && error) *error = path + ": " + why;
    return status;
  }
  *identity = FileIdentity::Of(info);
  if (mode) *mode = info.st_mode & 07777;
  // A file changed (written or its time stamps set) within the resolution
  // of its time stamps before it was opened could be rewritten while it is
  // read and keep them all: it is read whole, and read again to see that it
  // still holds the same bytes. An older one shows any change in them.
  const timespec& later =
      info.st_ctim.tv_sec > info.st_mtim.tv_sec || (info.st_ctim.tv_sec == info.st_mtim.tv_sec &&
                                                    info.st_ctim.tv_nsec > info.st_mtim.tv_nsec)
          ? info.st_ctim
          : info.st_mtim;
  const bool settled = OldEnough(later, Now());
  if (reading == Reading::kLargeInPieces && settled &&
      info.st_size > static_cast<off_t>(kPieceBytes) &&
      info.st_size <= static_cast<off_t>(kMaxTextBytes)) {
    auto source = std::make_unique<FileSource>(fd, info);
    if (ParseInPieces(fd, static_cast<uint64_t>(info.st_size), root, source.get(), &loaded->tree)) {
      if (ChangedSince(fd, info)) {
        *tree = Snapshot();
        return kChangedWhileRead;  // the source closes the file
      }
      loaded->source = std::move(source);
      return ERROR_SUCCESS;
    }
    // Read whole, the text says what is wrong with it, if anything.
    source->Release();
    loaded->tree = Key();
    if (lseek(fd, 0, SEEK_SET) != 0) {
      const int failure = errno;
      close(fd);
      if (error) *error = path + ": " + std::strerror(failure);
      return StatusFromErrno(failure);
    }
  }
  int failure = 0;
  const bool read_all = ReadAll(fd, info.st_size, kMaxTextBytes, &loaded->text, &failure);
  const bool changed =
      read_all && (ChangedSince(fd, info) ||
                   (!settled && (!HoldsStill(fd, loaded->text.view()) || ChangedSince(fd, info))));
  close(fd);
  if (!read_all) {
    if (error) *error = path + ": " + std::strerror(failure);
    return StatusFromErrno(failure);
  }
  if (changed) {
    *tree = Snapshot();
    return kChangedWhileRead;
  }
  if (!ParseTextDeferringValues(loaded->text.view(), root, &loaded->tree, &why)) {
    if (error) *error = path + ": " + why;
    loaded->tree = Key();
    return ERROR_REGISTRY_CORRUPT;
  }
  return ERROR_SUCCESS;
}

// How often a root is read before a file that changes at every read, or
// whose value lines are found changed when read back, is given up on.
constexpr int kReadAttempts = 4;

// Reads and parses the root file at `path` into *tree (an empty root when
// there is no file); *identity gets the identity of the file read (absent
// when there is none) and *mode its permission bits when it exists. A file
// that changed while it was read (rewritten in place by another program) is
// read again; one that changes at every read is ERROR_REGISTRY_CORRUPT, as
// a file that cannot be read as one text.
LONG LoadFile(const std::string& path, Root root, Snapshot* tree, std::string* error,
              FileIdentity* identity, mode_t* mode = nullptr,
              Reading reading = Reading::kLargeInPieces) {
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    const LONG status = LoadFileOnce(path, root, reading, tree, error, identity, mode);
    if (status != kChangedWhileRead) return status;
  }
  *tree = std::make_shared<const Key>();
  *identity = FileIdentity();
  if (error) *error = path + ": rewritten while it was read";
  return ERROR_REGISTRY_CORRUPT;
}

// Remembers what a read of `path` gave, for the next Load.
void Remember(Root root, const std::string& path, const FileIdentity& identity,
              const timespec& read, LONG status, const std::string& error, Snapshot tree) {
  std::lock_guard<std::mutex> hold(CacheLock());
  CachedRoot& cached = Cached(root);
  cached.path = path;
  cached.identity = identity;
  cached.trusted = !identity.exists || OldEnough(identity.modified, read);
  cached.status = status;
  cached.error = error;
  cached.tree = std::move(tree);
}

// The cached read of `path` when the file has not changed since.
bool Recall(Root root, const std::string& path, LONG* status, std::string* error, Snapshot* tree) {
  {
    // Nothing to compare with: the file need not be looked at twice. A tree
    // whose lines were found changed when read back is stale, whatever the
    // file's time stamps say.
    std::lock_guard<std::mutex> hold(CacheLock());
    const CachedRoot& cached = Cached(root);
    if (!cached.trusted || cached.path != path || (cached.tree && ReadBackFailed(*cached.tree))) {
      return false;
    }
  }
  FileIdentity identity;
  if (!IdentifyFile(path, &identity)) return false;
  std::lock_guard<std::mutex> hold(CacheLock());
  const CachedRoot& cached = Cached(root);
  if (!cached.trusted || cached.path != path || !(cached.identity == identity)) return false;
  *status = cached.status;
  if (error) *error = cached.error;
  *tree = cached.tree;
  return true;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

// The directory part of `path`, with its trailing slash.
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

std::string TemporaryPrefix(const std::string& path) { return path + ".new-"; }

// Removes the temporary files "<path>.new-<pid>" that writers of this user
// left when they died. Called under the lock, when no writer of this user is
// between creating such a file and renaming it; the process id check keeps
// away from a writer that took no lock. Only regular files of this user are
// removed (lstat: a link is never followed).
void RemoveStaleTemporaries(const std::string& path) {
  const std::string prefix = std::filesystem::path(TemporaryPrefix(path)).filename().string();
  std::error_code failure;
  for (const auto& entry : std::filesystem::directory_iterator(DirectoryOf(path), failure)) {
    const std::string name = entry.path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = name.substr(prefix.size());
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    if (pid != getpid() && (pid <= 0 || kill(pid, 0) == 0 || errno != ESRCH)) continue;
    struct stat info;
    const std::string full = entry.path().string();
    if (lstat(full.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid()) {
      unlink(full.c_str());
    }
  }
}

// Replaces `path` with `text`: a new file beside it, flushed, then renamed
// over it, so that a reader or a crash sees the old file or the new one. The
// new file is created afresh: a name that exists (a link another user
// planted, say) is never written through.
LONG ReplaceFile(const std::string& path, const std::string& text, mode_t mode) {
  const std::string temporary = TemporaryPrefix(path) + std::to_string(getpid());
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = open(temporary.c_str(), flags, 0600);
  if (fd < 0 && errno == EEXIST && unlink(temporary.c_str()) == 0) {
    fd = open(temporary.c_str(), flags, 0600);
  }
  if (fd < 0) return StatusFromErrno(errno == EEXIST ? EACCES : errno);
  int failure = 0;
  if (fchmod(fd, mode) != 0 || !WriteAll(fd, text) || fsync(fd) != 0) failure = errno;
  if (close(fd) != 0 && !failure) failure = errno;
  if (!failure && rename(temporary.c_str(), path.c_str()) != 0) failure = errno;
  if (failure) {
    unlink(temporary.c_str());
    return failure == ENOSPC ? ERROR_DISK_FULL : StatusFromErrno(failure);
  }
  const int directory_fd = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory_fd >= 0) {
    fsync(directory_fd);
    close(directory_fd);
  }
  return ERROR_SUCCESS;
}

// Opens and locks "<path>.lock". The file is private to the writing user:
// created with mode 0600 and narrowed to it when found wider, so that no
// other user can open it and hold its lock against writers. A lock file that
// is a link, not a regular file or another user's is refused.
LONG LockRoot(const std::string& path, int* lock) {
  const std::string name = path + ".lock";
  const int fd =
      open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return StatusFromErrno(errno == ELOOP ? EACCES : errno);
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid() ||
      ((info.st_mode & 077) != 0 && fchmod(fd, 0600) != 0)) {
    close(fd);
    return ERROR_ACCESS_DENIED;
  }
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      const int failure = errno;
      close(fd);
      return StatusFromErrno(failure);
    }
  }
  *lock = fd;
  return ERROR_SUCCESS;
}

// Holds a root's lock file descriptor and releases the lock with it.
class HeldLock {
 public:
  explicit HeldLock(int fd) : fd_(fd) {}
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  ~HeldLock() { close(fd_); }

 private:
  const int fd_;
};

// Makes `change` on a copy of `current`, and the text of the changed tree
// in *text (left empty when `change` changed nothing). kChangedWhileRead
// when a key's lines read back from the file, by the change or the writer,
// were not those read: `current` is stale, and nothing of it is written.
LONG ChangeAndFormat(const Key& current, Root root, const std::string& path,
                     const std::function<LONG(Key* tree, bool* changed)>& change,
                     std::string* text) {
  // The copy keeps the value lines of the keys that do not change as views
  // into the text read, which `current` holds until the new text is made:
  // the update costs the tree's structure and the new text, and each key is
  // decoded only while it is written out.
  std::unique_ptr<Key> tree = CopyTreeKeepingText(current);
  bool changed = false;
  const LONG status = change(tree.get(), &changed);
  // A change that set or deleted a value read the key's lines first, and
  // saw none when they could not be read back.
  if (ReadBackFailed(current)) return kChangedWhileRead;
  if (status != ERROR_SUCCESS || !changed) return status;
  // About as long as the text read: reserved once rather than doubled into.
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && info.st_size > 0) {
    text->reserve(std::min<size_t>(static_cast<size_t>(info.st_size) + 65536, kMaxTextBytes + 1));
  }
  const bool fits = FormatTextWithin(*tree, root, kMaxTextBytes, text);
  if (!fits || ReadBackFailed(current)) {
    const bool stale = ReadBackFailed(current);
    std::string().swap(*text);
    return stale ? kChangedWhileRead : ERROR_CANTWRITE;
  }
  return ERROR_SUCCESS;
}

}  // namespace

std::string RootFilePath(Root root) {
  const char* file = root == Root::kCurrentUser ? "user.reg" : "machine.reg";
  if (const auto directory = internal::GetEnvironmentUtf8("QAVORIN_REGISTRY_DIR");
      directory && !directory->empty()) {
    return *directory + "/" + file;
  }
  if (root == Root::kLocalMachine) return "/etc/qavorin/machine.reg";
  if (const auto config = internal::GetEnvironmentUtf8("XDG_CONFIG_HOME");
      config && !config->empty() && config->front() == '/') {
    return *config + "/qavorin/user.reg";
  }
  return internal::HomeDirectory() + "/.config/qavorin/user.reg";
}

LONG Load(Root root, Snapshot* tree, std::string* error) {
  const std::string path = RootFilePath(root);
  LONG status = ERROR_SUCCESS;
  if (Recall(root, path, &status, error, tree)) return status;
  Snapshot fresh;
  FileIdentity identity;
  std::string why;
  const timespec read = Now();
  status = LoadFile(path, root, &fresh, &why, &identity);
  if (error) *error = why;
  // Only what the file itself says is kept: a failure to open or read it
  // may be gone at the next call, and so may a file that kept changing
  // while it was read (no identity).
  if (status == ERROR_SUCCESS || (status == ERROR_REGISTRY_CORRUPT && identity.exists)) {
    Remember(root, path, identity, read, status, why, fresh);
  }
  *tree = std::move(fresh);
  return status;
}

LONG Update(Root root, const std::function<LONG(Key* tree, bool* changed)>& change) {
  const std::string named = RootFilePath(root);
  std::string path = named;
  // A store kept elsewhere through a symbolic link of the user's own stays
  // there; a link that another user made (in a shared directory) redirects
  // nothing.
  struct stat info;
  if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    if (info.st_uid != geteuid()) return ERROR_ACCESS_DENIED;
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved)) path = resolved;
  }
  std::error_code failure;
  std::filesystem::create_directories(DirectoryOf(path), failure);
  if (failure) return StatusFromErrno(failure.value());
  int lock = -1;
  if (LONG status = LockRoot(path, &lock)) return status;
  const HeldLock held(lock);
  RemoveStaleTemporaries(path);

  // The tree to change: a copy of the one read last when the file is still
  // that one, else of a new read. A tree whose value lines are found
  // changed when read back (the file was rewritten in place since it was
  // read) is read again, under the lock, and the change made anew: an
  // update writes no value that it did not read. Read again, the file is
  // read whole: its text is then in memory while the change is written, so
  // that a file rewritten in place over and over does not fail every update
  // (a large file costs its size in memory once more then).
  for (int attempt = 1;; ++attempt) {
    mode_t mode = root == Root::kCurrentUser ? 0600 : 0644;
    LONG status = ERROR_SUCCESS;
    Snapshot current;
    if (attempt == 1 && Recall(root, named, &status, nullptr, &current) &&
        status == ERROR_SUCCESS && stat(path.c_str(), &info) == 0) {
      mode = info.st_mode & 07777;
    } else {
      FileIdentity identity;
      status = LoadFile(path, root, &current, nullptr, &identity, &mode,
                        attempt == 1 ? Reading::kLargeInPieces : Reading::kWhole);
    }
    if (status != ERROR_SUCCESS) return status;
    std::string text;
    status = ChangeAndFormat(*current, root, path, change, &text);
    if (status == kChangedWhileRead) {
      if (attempt == kReadAttempts) return ERROR_REGISTRY_CORRUPT;
      continue;
    }
    if (status != ERROR_SUCCESS || text.empty()) return status;
    current.reset();
    status = ReplaceFile(path, text, mode);
    // What the file now holds is kept as a read of it would keep it (the
    // lock keeps other writers out until it is published).
    FileIdentity written;
    if (status == ERROR_SUCCESS && IdentifyFile(named, &written) && written.exists) {
      auto loaded = std::make_shared<LoadedRoot>();
      loaded->text.made = std::move(text);
      if (ParseTextDeferringValues(loaded->text.view(), root, &loaded->tree, nullptr)) {
        Remember(root, named, written, Now(), ERROR_SUCCESS, std::string(),
                 Snapshot(loaded, &loaded->tree));
      }
    }
    return status;
  }
}

}  // namespace registry
}  // namespace winapi
