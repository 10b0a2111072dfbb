#include "winapi/posix/files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "winapi/posix/core/errors.h"
#include "winapi/posix/core/handles.h"
#include "winapi/posix/core/path_lookup.h"
#include "winapi/posix/core/text.h"
#include "winapi/posix/directories.h"
#include "winapi/posix/errors.h"
#include "winapi/posix/files_internal.h"
#include "winapi/posix/handles.h"

namespace winapi {
namespace internal {
namespace {

constexpr DWORD kGenericAll = 0x10000000u;
// Generic-all appears in both masks, so it opens the file for reading and writing.
constexpr DWORD kReadRights = GENERIC_READ | kGenericAll | FILE_READ_DATA;
constexpr DWORD kWriteRights = GENERIC_WRITE | kGenericAll | FILE_WRITE_DATA | FILE_APPEND_DATA;
// Rights that allow writing anywhere in the file, not only at its end.
constexpr DWORD kWriteAnywhereRights = GENERIC_WRITE | kGenericAll | FILE_WRITE_DATA;

// Device and inode name the file itself, so two paths or hard links to one file share one entry in
// the table.
typedef std::pair<dev_t, ino_t> FileId;

// One open of a file, for the share-mode checks between handles.
struct OpenRecord {
  // The FileObject's address, compared but never dereferenced, by which its destructor finds this
  // record.
  const void* owner;
  bool reads;
  bool writes;
  // The FILE_SHARE_ bits this open grants to others; DeleteFileW reads them too.
  DWORD share;
};

// The opens of one file, and the delete that waits for the last of them to
// close (Windows keeps a deleted file's name until then).
struct OpenFile {
  std::vector<OpenRecord> opens;
  bool delete_pending = false;
  std::string pending_path;
};

std::mutex& OpenFilesLock() {
  static std::mutex lock;
  return lock;
}

std::map<FileId, OpenFile>& OpenFiles() {
  static auto* files = new std::map<FileId, OpenFile>();
  return *files;
}

// Whether a new open may stand beside every open already made of the file.
// An open without data access (neither reads nor writes) is held to no
// share mode and holds no other open to its own, as on Windows.
bool SharesWithOpenHandles(const std::vector<OpenRecord>& opens, bool reads, bool writes,
                           DWORD share) {
  if (!reads && !writes) return true;
  for (const OpenRecord& open : opens) {
    if (!open.reads && !open.writes) continue;
    if (reads && !(open.share & FILE_SHARE_READ)) return false;
    if (writes && !(open.share & FILE_SHARE_WRITE)) return false;
    if (open.reads && !(share & FILE_SHARE_READ)) return false;
    if (open.writes && !(share & FILE_SHARE_WRITE)) return false;
  }
  return true;
}

// The name of a file whose delete was pending, removed once its last handle
// closed, if it still names that file.
void RemovePendingName(const std::string& path, FileId id) {
  struct stat info;
  if (lstat(path.c_str(), &info) == 0 && FileId(info.st_dev, info.st_ino) == id) {
    unlink(path.c_str());
  }
}

// At exit every handle goes, as when a Windows process ends: the names whose
// delete is pending go with them. A thread that holds the table's lock at
// that moment keeps them (exit does not wait for it).
void RemovePendingNamesAtExit() {
  std::unique_lock<std::mutex> hold(OpenFilesLock(), std::try_to_lock);
  if (!hold.owns_lock()) return;
  for (const auto& entry : OpenFiles()) {
    if (entry.second.delete_pending) RemovePendingName(entry.second.pending_path, entry.first);
  }
}

// The extended attribute that keeps FILE_ATTRIBUTE_HIDDEN and
// FILE_ATTRIBUTE_SYSTEM given at create (decimal text of those bits).
constexpr char kAttributesName[] = "user.winapi.attributes";
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
constexpr size_t kKeptAttributesMaxLength = 2;  // "6"; anything longer is not ours

class FileObject final : public KernelObject {
 public:
  FileObject(int fd, FileId id, std::string path, bool reads, bool writes)
      : fd_(fd), id_(id), path_(std::move(path)), reads_(reads), writes_(writes) {}
  ~FileObject() override {
    {
      std::lock_guard<std::mutex> hold(OpenFilesLock());
      auto found = OpenFiles().find(id_);
      if (found != OpenFiles().end()) {
        auto& opens = found->second.opens;
        opens.erase(std::remove_if(opens.begin(), opens.end(),
                                   [this](const OpenRecord& r) { return r.owner == this; }),
                    opens.end());
        if (opens.empty()) {
          if (found->second.delete_pending) RemovePendingName(found->second.pending_path, id_);
          OpenFiles().erase(found);
        }
      }
    }
    close(fd_);
  }

  // A file is always signalled: Windows signals it when an I/O on it
  // completes, and every I/O here completes before its call returns.
  DWORD Wait(DWORD) override { return WAIT_OBJECT_0; }

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  bool reads() const { return reads_; }
  bool writes() const { return writes_; }

 private:
  const int fd_;
  const FileId id_;
  const std::string path_;
  const bool reads_;
  const bool writes_;
};

DWORD ErrorForOpen(int error, const std::string& path) {
  if (error == ENOENT) return NotFoundError(path);
  if (error == ENAMETOOLONG)
    return NameTooLongError(path, ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND);
  return ErrorFromErrno(error);
}

}  // namespace

DWORD KeptAttributes(const std::string& posix_path) {
  char text[kKeptAttributesMaxLength + 1];
  const ssize_t length = getxattr(posix_path.c_str(), kAttributesName, text, sizeof(text));
  if (length <= 0 || static_cast<size_t>(length) > kKeptAttributesMaxLength) return 0;
  DWORD bits = 0;
  for (ssize_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    bits = bits * 10 + static_cast<DWORD>(text[i] - '0');
  }
  return bits & kKeptAttributes;
}

int DuplicateFileDescriptor(HANDLE handle, int lowest) {
  if (!handle || handle == INVALID_HANDLE_VALUE) return -1;
  const DWORD error = LastErrorCode();
  HandleReference<FileObject> file(handle);
  SetLastErrorCode(error);
  if (!file.get()) return -1;
  return fcntl(file.get()->fd(), F_DUPFD_CLOEXEC, lowest);
}

}  // namespace internal
}  // namespace winapi

using winapi::internal::FileId;
using winapi::internal::FileObject;
using FileReference = winapi::internal::HandleReference<FileObject>;

extern "C" {

HANDLE WINAPI CreateFileW(LPCWSTR file_name, DWORD desired_access, DWORD share_mode,
                          LPSECURITY_ATTRIBUTES, DWORD creation_disposition,
                          DWORD flags_and_attributes, HANDLE) {
  using namespace winapi::internal;
  std::string path = PosixPathFromWindows(file_name);
  if (path.empty() || HasInvalidNameCharacter(file_name)) {
    SetLastError(path.empty() ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  const bool reads = (desired_access & kReadRights) != 0;
  const bool writes = (desired_access & kWriteRights) != 0;
  if (creation_disposition < CREATE_NEW || creation_disposition > TRUNCATE_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // TRUNCATE_EXISTING truncates whatever access the handle gets (as Wine
  // does; the caller still needs the right to write the file): the
  // descriptor may write, the handle only as `desired_access` says.
  const bool opens_for_writing = writes || creation_disposition == TRUNCATE_EXISTING;

  // O_NONBLOCK: a FIFO or device must not hold the open up; it is cleared
  // again below for what may be used.
  int flags = O_CLOEXEC | O_NONBLOCK | (opens_for_writing ? (reads ? O_RDWR : O_WRONLY) : O_RDONLY);
  if (writes && !(desired_access & kWriteAnywhereRights)) flags |= O_APPEND;
  const bool may_create = creation_disposition == CREATE_NEW ||
                          creation_disposition == CREATE_ALWAYS ||
                          creation_disposition == OPEN_ALWAYS;
  const bool may_open_existing = creation_disposition != CREATE_NEW;
  const mode_t mode = (flags_and_attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;

  // Open what exists, else create it exclusively, so that "it existed" is
  // known without a race against another creator. A name that is missing as
  // given is looked up ignoring case before anything is created, so that an
  // existing file in another case is opened (or refused by CREATE_NEW)
  // rather than doubled.
  int fd = -1;
  bool existed = false;
  bool looked_up = false;
  for (;;) {
    if (may_open_existing) {
      fd = looked_up ? open(path.c_str(), flags)
                     : CallIgnoringCase(&path, [flags](const std::string& p) {
                         return open(p.c_str(), flags);
                       });
      looked_up = true;
      if (fd >= 0) {
        existed = true;
        break;
      }
      if (errno != ENOENT || !may_create) {
        // ENXIO: a FIFO that nobody reads, opened for writing.
        SetLastError(errno == ENXIO ? ERROR_ACCESS_DENIED : ErrorForOpen(errno, path));
        return INVALID_HANDLE_VALUE;
      }
    } else if (!looked_up) {
      FindPathIgnoringCase(&path);
      looked_up = true;
    }
    fd = open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
    if (fd >= 0) break;
    if (errno == EEXIST && may_open_existing) continue;
    if (errno == EEXIST) {
      SetLastError(ERROR_FILE_EXISTS);
    } else if (errno == ENOENT) {
      SetLastError(ERROR_PATH_NOT_FOUND);
    } else {
      SetLastError(ErrorForOpen(errno, path));
    }
    return INVALID_HANDLE_VALUE;
  }

  struct stat info;
  if (fstat(fd, &info) != 0) {
    const int error = errno;
    close(fd);
    SetLastError(ErrorFromErrno(error));
    return INVALID_HANDLE_VALUE;
  }
  // Windows has no FIFOs or sockets among its files.
  if ((S_ISDIR(info.st_mode) && !(flags_and_attributes & FILE_FLAG_BACKUP_SEMANTICS)) ||
      S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);

  // A new file keeps the attributes the layer cannot show from its mode.
  if (!existed && (flags_and_attributes & kKeptAttributes)) {
    const std::string kept = std::to_string(flags_and_attributes & kKeptAttributes);
    fsetxattr(fd, kAttributesName, kept.data(), kept.size(), 0);
  }

  const FileId id(info.st_dev, info.st_ino);
  FileObject* file = nullptr;
  {
    std::lock_guard<std::mutex> hold(OpenFilesLock());
    OpenFile& open_file = OpenFiles()[id];
    auto& opens = open_file.opens;
    // A file whose delete is pending opens no more.
    const DWORD refusal = open_file.delete_pending ? static_cast<DWORD>(ERROR_ACCESS_DENIED)
                          : !SharesWithOpenHandles(opens, reads, writes, share_mode)
                              ? static_cast<DWORD>(ERROR_SHARING_VIOLATION)
                              : static_cast<DWORD>(ERROR_SUCCESS);
    if (refusal != ERROR_SUCCESS) {
      if (opens.empty()) OpenFiles().erase(id);
      close(fd);
      SetLastError(refusal);
      return INVALID_HANDLE_VALUE;
    }
    file = new FileObject(fd, id, path, reads, writes);
    opens.push_back(OpenRecord{file, reads, writes, share_mode});
  }
  HANDLE handle = NewHandle(file);

  // Truncated only once the share modes allowed the open.
  if (existed &&
      (creation_disposition == CREATE_ALWAYS || creation_disposition == TRUNCATE_EXISTING)) {
    if (ftruncate(fd, 0) != 0) {
      const int error = errno;
      CloseHandle(handle);
      SetLastError(ErrorFromErrno(error));
      return INVALID_HANDLE_VALUE;
    }
  }
  const bool reports_existing =
      existed && (creation_disposition == CREATE_ALWAYS || creation_disposition == OPEN_ALWAYS);
  SetLastError(reports_existing ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

DWORD WINAPI SetFilePointer(HANDLE handle, LONG distance, PLONG distance_high, DWORD method) {
  FileReference file(handle);
  if (!file.get()) return INVALID_SET_FILE_POINTER;
  const int fd = file.get()->fd();
  const int64_t move =
      distance_high ? static_cast<int64_t>(
                          (static_cast<uint64_t>(static_cast<uint32_t>(*distance_high)) << 32) |
                          static_cast<uint32_t>(distance))
                    : static_cast<int64_t>(distance);
  int64_t origin = 0;
  switch (method) {
    case FILE_BEGIN:
      break;
    case FILE_CURRENT:
      origin = lseek(fd, 0, SEEK_CUR);
      break;
    case FILE_END: {
      struct stat info;
      origin = fstat(fd, &info) == 0 ? info.st_size : -1;
      break;
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_SET_FILE_POINTER;
  }
  if (origin < 0) {
    SetLastError(winapi::internal::ErrorFromErrno(errno));
    return INVALID_SET_FILE_POINTER;
  }
  const int64_t target = origin + move;
  if (target < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  if (!distance_high && target > 0xFFFFFFFELL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (lseek(fd, target, SEEK_SET) < 0) {
    SetLastError(winapi::internal::ErrorFromErrno(errno));
    return INVALID_SET_FILE_POINTER;
  }
  if (distance_high) *distance_high = static_cast<LONG>(target >> 32);
  // Success leaves the last error alone, except where the result reads as
  // INVALID_SET_FILE_POINTER: the caller tells it from a failure by a last
  // error of NO_ERROR.
  if (static_cast<DWORD>(target) == INVALID_SET_FILE_POINTER) SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(target);
}

BOOL WINAPI ReadFile(HANDLE handle, LPVOID buffer, DWORD size, LPDWORD read_count,
                     LPOVERLAPPED overlapped) {
  if (read_count) *read_count = 0;
  FileReference file(handle);
  if (!file.get()) return FALSE;
  if (overlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!file.get()->reads()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  DWORD done = 0;
  // A single read may return less than asked, so it repeats until the buffer is full or the file
  // ends. Asking 10 bytes of a 6-byte file returns TRUE with a count of 6, and the next call
  // returns TRUE with 0.
  while (done < size) {
    const ssize_t n = read(file.get()->fd(), static_cast<char*>(buffer) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetLastError(winapi::internal::ErrorFromErrno(errno));
      // Bytes read before the error are in the buffer and the position has passed them, so they
      // are still reported.
      if (read_count) *read_count = done;
      return FALSE;
    }
    if (n == 0) break;
    done += static_cast<DWORD>(n);
  }
  if (read_count) *read_count = done;
  return TRUE;
}

BOOL WINAPI WriteFile(HANDLE handle, LPCVOID buffer, DWORD size, LPDWORD written,
                      LPOVERLAPPED overlapped) {
  if (written) *written = 0;
  FileReference file(handle);
  if (!file.get()) return FALSE;
  if (overlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!file.get()->writes()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  DWORD done = 0;
  while (done < size) {
    const ssize_t n = write(file.get()->fd(), static_cast<const char*>(buffer) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      SetLastError(n < 0 ? winapi::internal::ErrorFromErrno(errno) : ERROR_WRITE_FAULT);
      if (written) *written = done;
      return FALSE;
    }
    done += static_cast<DWORD>(n);
  }
  if (written) *written = done;
  return TRUE;
}

BOOL WINAPI SetEndOfFile(HANDLE handle) {
  FileReference file(handle);
  if (!file.get()) return FALSE;
  if (!file.get()->writes()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const int fd = file.get()->fd();
  // The new size is the current position, usually set by SetFilePointer beforehand. Position 100
  // in a 40-byte file extends it by 60 zero bytes.
  const off_t position = lseek(fd, 0, SEEK_CUR);
  int result = position < 0 ? -1 : 0;
  while (result == 0 && ftruncate(fd, position) != 0) {
    // After EINTR the result stays 0 and the loop tries again; any other error ends it with errno
    // intact.
    if (errno != EINTR) result = -1;
  }
  if (result != 0) {
    SetLastError(winapi::internal::ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI DeleteFileW(LPCWSTR file_name) {
  using namespace winapi::internal;
  std::string path = PosixPathFromWindows(file_name);
  if (path.empty() || HasInvalidNameCharacter(file_name)) {
    SetLastError(path.empty() ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_NAME);
    return FALSE;
  }
  struct stat info;
  if (CallIgnoringCase(&path, [&info](const std::string& p) { return lstat(p.c_str(), &info); }) !=
      0) {
    SetLastError(ErrorForOpen(errno, path));
    return FALSE;
  }
  // A folder is no file; a file no one may write is read-only, which
  // Windows does not delete.
  if (S_ISDIR(info.st_mode) || (!S_ISLNK(info.st_mode) && (info.st_mode & 0222) == 0)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> hold(OpenFilesLock());
    const FileId id(info.st_dev, info.st_ino);
    auto found = OpenFiles().find(id);
    if (found != OpenFiles().end() && !found->second.opens.empty()) {
      for (const OpenRecord& open : found->second.opens) {
        if ((open.reads || open.writes) && !(open.share & FILE_SHARE_DELETE)) {
          SetLastError(ERROR_SHARING_VIOLATION);
          return FALSE;
        }
      }
      // Open handles that share deletion: the name goes with the last.
      static const bool removed_at_exit = std::atexit(RemovePendingNamesAtExit) == 0;
      (void)removed_at_exit;
      found->second.delete_pending = true;
      found->second.pending_path = path;
      return TRUE;
    }
    if (unlink(path.c_str()) != 0) {
      SetLastError(ErrorForOpen(errno, path));
      return FALSE;
    }
  }
  return TRUE;
}

}  // extern "C"
