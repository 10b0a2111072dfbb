/*
 * Finds the long form of a path by letting realpath resolve it on disk. GetLongPathNameW turns the
 * name into a POSIX path, resolves it inside CallIgnoringCase, and turns the result back into
 * Windows form for the caller's buffer. The early exits set the last error and return 0 without
 * touching that buffer.
 */
#include "winapi/posix/long_paths.h"

#include <errno.h>
#include <stdlib.h>

#include <string>

#include "winapi/posix/core/errors.h"
#include "winapi/posix/core/path_lookup.h"
#include "winapi/posix/core/text.h"
#include "winapi/posix/errors.h"

namespace winapi {
namespace {

bool EndsWithSeparator(LPCWSTR path) {
  const size_t length = internal::WideLength(path);
  return length > 0 && (path[length - 1] == u'\\' || path[length - 1] == u'/');
}

}  // namespace
}  // namespace winapi

using namespace winapi;

DWORD WINAPI GetLongPathNameW(LPCWSTR short_path, LPWSTR long_path, DWORD size) {
  if (!short_path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (internal::HasWildcard(short_path)) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  std::string path = internal::PosixPathFromWindows(short_path);
  if (path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  std::string resolved;
  const int result = internal::CallIgnoringCase(&path, [&resolved](const std::string& name) {
    // With a null buffer realpath allocates the result, so it is copied and freed here.
    char* real = realpath(name.c_str(), nullptr);
    if (!real) return -1;
    resolved = real;
    free(real);
    return 0;
  });
  if (result < 0) {
    // A missing folder on the way is a missing file too, as Windows says.
    SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND
                                                     : internal::ErrorFromErrno(errno));
    return 0;
  }
  // realpath drops a trailing slash, so the input's is put back; the root "/" already ends in one.
  if (EndsWithSeparator(short_path) && resolved != "/") resolved += '/';
  // Made before the copy: `long_path` may be `short_path`.
  const std::u16string text = internal::WindowsPathFromPosix(resolved);
  return internal::CopyOutOrRequiredSize(text, long_path, size);
}
