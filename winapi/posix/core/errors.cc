/*
 * Turns failed POSIX calls into Windows error codes. ErrorFromErrno sees only the errno value;
 * where the answer depends on the path, NameTooLongError examines its text and NotFoundError also
 * asks the file system. All three return the code and leave the last error to the caller.
 */
#include "winapi/posix/core/errors.h"

#include <limits.h>

#include <errno.h>
#include <sys/stat.h>

#include "winapi/posix/errors.h"

namespace winapi {
namespace internal {

DWORD ErrorFromErrno(int error) {
  switch (error) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC:
      return ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EPIPE:
      return ERROR_BROKEN_PIPE;
    case ETIMEDOUT:
      return ERROR_TIMEOUT;
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

DWORD NotFoundError(const std::string& posix_path) {
  std::string folder = posix_path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const size_t slash = folder.rfind('/');
  if (slash == std::string::npos) return ERROR_FILE_NOT_FOUND;
  // For "/missing" the slash is at 0 and cutting there would leave an empty path, which stat
  // rejects; keeping one byte asks about "/".
  folder.resize(slash == 0 ? 1 : slash);
  struct stat info;
  // stat follows symbolic links, so a link to a folder counts as one. Any failure of stat, not
  // just a missing folder, gives ERROR_PATH_NOT_FOUND.
  if (stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return ERROR_FILE_NOT_FOUND;
  return ERROR_PATH_NOT_FOUND;
}

DWORD NameTooLongError(const std::string& posix_path, DWORD last, DWORD inner) {
  std::string path = posix_path;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  bool long_inner = false;
  bool long_last = false;
  for (size_t start = 0; start < path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    // A component of exactly NAME_MAX bytes fits. In "/a/b", "a" ends at 2 and is inner, "b" ends
    // at 4, the path's size, and is last.
    if (end - start > NAME_MAX) (end == path.size() ? long_last : long_inner) = true;
    start = end + 1;
  }
  // When both kinds are too long, the inner one decides.
  if (long_inner) return inner;
  if (long_last) return last;
  return ERROR_FILENAME_EXCED_RANGE;
}

}  // namespace internal
}  // namespace winapi
