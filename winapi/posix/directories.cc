#include "winapi/posix/directories.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "winapi/posix/core/environment.h"
#include "winapi/posix/core/errors.h"
#include "winapi/posix/core/path_lookup.h"
#include "winapi/posix/core/text.h"
#include "winapi/posix/errors.h"
#include "winapi/posix/files_internal.h"
#include "winapi/posix/shell_folders_internal.h"

namespace winapi {
namespace {

using internal::CopyOutOrRequiredSize;
using internal::PosixPathFromWindows;
using internal::WindowsPathFromPosix;

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

std::u16string CurrentDirectory() {
  char* cwd = getcwd(nullptr, 0);
  if (!cwd) return {};
  std::u16string out = WindowsPathFromPosix(cwd);
  free(cwd);
  return out;
}

char16_t At(std::u16string_view text, size_t i) { return i < text.size() ? text[i] : u'\0'; }

// The kinds of path Windows tells apart by their first units.
enum class PathKind {
  kRelative,       // a\b
  kRooted,         // \a (on the current drive or share)
  kDriveAbsolute,  // C:\a
  kDriveRelative,  // C:a
  kNetwork,        // \\server\share\a
  kDevice,         // \\.\a, \\?\a
  kDeviceRoot,     // \\.
};

PathKind KindOf(std::u16string_view path) {
  if (IsSeparator(At(path, 0))) {
    if (!IsSeparator(At(path, 1))) return PathKind::kRooted;
    if (At(path, 2) != u'.' && At(path, 2) != u'?') return PathKind::kNetwork;
    if (IsSeparator(At(path, 3))) return PathKind::kDevice;
    return path.size() > 3 ? PathKind::kNetwork : PathKind::kDeviceRoot;
  }
  if (At(path, 1) != u':') return PathKind::kRelative;
  return IsSeparator(At(path, 2)) ? PathKind::kDriveAbsolute : PathKind::kDriveRelative;
}

// The length of "\\server\share\" at the start of a network path, the
// separators after each name included.
size_t NetworkRootLength(std::u16string_view path) {
  size_t i = 2;
  for (int names = 0; names < 2; ++names) {
    while (i < path.size() && !IsSeparator(path[i])) ++i;
    while (i < path.size() && IsSeparator(path[i])) ++i;
  }
  return i;
}

// The device a name stands for wherever it is used (CON, PRN, AUX, NUL,
// COM1-COM9, LPT1-LPT9 as the last component, whatever its extension or
// trailing blanks), as its place in `path`; an empty view when it names none.
std::u16string_view DeviceName(std::u16string_view path) {
  size_t start = 0;
  switch (KindOf(path)) {
    case PathKind::kNetwork:
    case PathKind::kDevice:
    case PathKind::kDeviceRoot:
      return {};
    case PathKind::kDriveAbsolute:
    case PathKind::kDriveRelative:
      start = 2;
      break;
    default:
      break;
  }
  for (size_t i = start; i < path.size(); ++i) {
    if (IsSeparator(path[i])) start = i + 1;
  }
  size_t end = start;
  while (end < path.size() && path[end] != u'.' && path[end] != u':') ++end;
  while (end > start && path[end - 1] == u' ') --end;
  const std::u16string_view name = path.substr(start, end - start);
  if (name.size() == 3) {
    for (const char16_t* device : {u"AUX", u"CON", u"NUL", u"PRN"}) {
      if (internal::EqualsIgnoringAsciiCase(name, device)) return name;
    }
  } else if (name.size() == 4 && name[3] >= u'1' && name[3] <= u'9' &&
             (internal::EqualsIgnoringAsciiCase(name.substr(0, 3), u"COM") ||
              internal::EqualsIgnoringAsciiCase(name.substr(0, 3), u"LPT"))) {
    return name;
  }
  return {};
}

// Folds what follows the root (the first `mark` units, never changed) as
// Windows does: '/' becomes '\', doubled separators become one, "." and ".."
// components go (".." never above the root), one trailing dot of a folder's
// name goes, and the dots and blanks that end the path go. One pass over the
// text, building the result, so that no input makes it slow.
void CollapsePath(std::u16string* path, size_t mark) {
  std::u16string in;
  in.reserve(path->size());
  for (char16_t c : *path) {
    if (c == u'/') c = u'\\';
    if (c == u'\\' && in.size() >= std::max<size_t>(1, mark) && in.back() == u'\\') continue;
    in += c;
  }
  std::u16string out = in.substr(0, std::min(mark, in.size()));
  // Back to the start of the folder the result ends in (its separator kept),
  // never into the root.
  const auto drop_last_folder = [&out, mark] {
    size_t q = out.size();
    if (q > mark) {
      --q;
      while (q > mark && out[q - 1] != u'\\') --q;
    }
    out.resize(q);
  };
  size_t p = out.size();
  while (p < in.size()) {
    // p starts a component, and `out` ends where it goes.
    const char16_t next = At(in, p + 1);
    if (in[p] == u'.' && next == u'\\') {  // ".\"
      p += 2;
      continue;
    }
    if (in[p] == u'.' && next == 0) {  // a final "."
      if (out.size() > mark) out.pop_back();
      p = in.size();
      break;
    }
    if (in[p] == u'.' && next == u'.' && At(in, p + 2) == u'\\') {  // "..\"
      drop_last_folder();
      p += 3;
      continue;
    }
    if (in[p] == u'.' && next == u'.' && At(in, p + 2) == 0) {  // a final ".."
      drop_last_folder();
      if (out.size() > mark) out.pop_back();
      p = in.size();
      break;
    }
    size_t end = in.find(u'\\', p);
    if (end == in.npos) {
      out.append(in, p, in.npos);
      p = in.size();
      break;
    }
    // A folder's name loses one trailing dot.
    const bool dotted = end > p && in[end - 1] == u'.';
    out.append(in, p, end - p - (dotted ? 1 : 0));
    out += u'\\';
    p = end + 1;
  }
  while (out.size() > mark && (out.back() == u' ' || out.back() == u'.')) out.pop_back();
  *path = std::move(out);
}

// The full path of `name` resolved against `cwd` (a full path itself), as
// GetFullPathNameW gives it: device names become "\\.\<name>", and the
// rest is folded by CollapsePath.
std::u16string FullPath(std::u16string_view name, std::u16string_view cwd) {
  const std::u16string_view device = DeviceName(name);
  if (!device.empty()) return u"\\\\.\\" + std::u16string(device);

  // The root of the current directory: a drive, a share, or the layer's "\".
  size_t cwd_mark = 1;
  if (KindOf(cwd) == PathKind::kDriveAbsolute) {
    cwd_mark = 3;
  } else if (KindOf(cwd) == PathKind::kNetwork) {
    cwd_mark = NetworkRootLength(cwd);
  }
  std::u16string cwd_folder(cwd);
  if (cwd_folder.empty() || cwd_folder.back() != u'\\') cwd_folder += u'\\';

  std::u16string full;
  size_t mark = 0;
  switch (KindOf(name)) {
    case PathKind::kNetwork:
      full = std::u16string(name);
      mark = NetworkRootLength(name);
      break;
    case PathKind::kDevice:
      full = std::u16string(name);
      // The layer's full paths begin with a separator: after the long-path
      // prefix it belongs to the root ("\\?\\home\u").
      mark = At(name, 2) == u'?' && IsSeparator(At(name, 4)) ? 5 : 4;
      break;
    case PathKind::kDeviceRoot:
      full = u"\\\\.\\";
      mark = 4;
      break;
    case PathKind::kDriveAbsolute:
      full = std::u16string(name);
      mark = 3;
      break;
    case PathKind::kDriveRelative:
      // Relative to the current directory when it is on that drive, else to
      // the drive's root (the layer keeps no current directory per drive).
      if (KindOf(cwd) == PathKind::kDriveAbsolute &&
          internal::FoldAsciiCase(cwd[0]) == internal::FoldAsciiCase(name[0])) {
        full = cwd_folder + std::u16string(name.substr(2));
      } else {
        full = std::u16string(name.substr(0, 2)) + u"\\" + std::u16string(name.substr(2));
      }
      mark = 3;
      break;
    case PathKind::kRelative:
      full = cwd_folder + std::u16string(name);
      mark = cwd_mark;
      break;
    case PathKind::kRooted:
      full = std::u16string(cwd.substr(0, cwd_mark == 3 ? 2 : cwd_mark - 1)) + std::u16string(name);
      mark = cwd_mark;
      break;
  }
  CollapsePath(&full, mark);
  return full;
}

// `path` (POSIX form) with exactly one trailing separator, in Windows form.
std::u16string WithTrailingSeparator(const std::string& path) {
  std::u16string out = WindowsPathFromPosix(path);
  if (out.empty() || out.back() != u'\\') out += u'\\';
  return out;
}

UINT CopySystemFolder(const char* posix_path, LPWSTR buffer, UINT size) {
  return CopyOutOrRequiredSize(WindowsPathFromPosix(MappedSystemPath(posix_path)), buffer, size);
}

}  // namespace
}  // namespace winapi

using namespace winapi;

extern "C" {

DWORD WINAPI GetCurrentDirectoryW(DWORD size, LPWSTR buffer) {
  const std::u16string cwd = CurrentDirectory();
  if (cwd.empty()) {
    SetLastError(internal::ErrorFromErrno(errno));
    return 0;
  }
  return CopyOutOrRequiredSize(cwd, buffer, size);
}

BOOL WINAPI SetCurrentDirectoryW(LPCWSTR path) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string posix = PosixPathFromWindows(path);
  if (posix.empty() || internal::HasInvalidNameCharacter(path)) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  const auto change = [](const std::string& p) { return chdir(p.c_str()); };
  if (internal::CallIgnoringCase(&posix, change) == 0) return TRUE;
  const int error = errno;
  if (error == ENOENT) {
    SetLastError(internal::NotFoundError(posix));
  } else if (error == ENOTDIR) {
    struct stat info;
    SetLastError(stat(posix.c_str(), &info) == 0 ? ERROR_DIRECTORY : ERROR_PATH_NOT_FOUND);
  } else if (error == ENAMETOOLONG) {
    SetLastError(internal::NameTooLongError(posix, ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND));
  } else {
    SetLastError(internal::ErrorFromErrno(error));
  }
  return FALSE;
}

DWORD WINAPI GetFullPathNameW(LPCWSTR name, DWORD size, LPWSTR buffer, LPWSTR* file_part) {
  if (file_part) *file_part = nullptr;
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // An empty name gives 0 and leaves the last error alone, as Wine does.
  if (!*name) return 0;
  const std::u16string_view text(name, internal::WideLength(name));
  const std::u16string full = FullPath(text, CurrentDirectory());
  const DWORD result = CopyOutOrRequiredSize(full, buffer, size);
  // The last component, when the path fits and does not end in a separator;
  // a device name is never split, and "\\server" has none (its separators
  // are the root's). A rooted name's component follows the root's single
  // separator ("\x").
  const size_t last = full.rfind(u'\\');
  const bool server_alone = last == 1 && full[0] == u'\\';
  if (file_part && result < size && DeviceName(text).empty() && last != full.npos &&
      !server_alone && last + 1 < full.size()) {
    *file_part = buffer + last + 1;
  }
  return result;
}

DWORD WINAPI GetTempPathW(DWORD size, LPWSTR buffer) {
  const std::string tmpdir = internal::GetEnvironmentUtf8("TMPDIR").value_or("");
  const std::u16string path = WithTrailingSeparator(tmpdir.empty() ? "/tmp" : tmpdir);
  const DWORD result = CopyOutOrRequiredSize(path, buffer, size);
  // Windows clears what the path leaves of the buffer (up to 32767 units),
  // and the whole buffer when the path does not fit.
  if (buffer) {
    const DWORD used = result < size ? result + 1 : 0;
    const DWORD cleared = std::min<DWORD>(size, 32767);
    if (cleared > used) std::fill(buffer + used, buffer + cleared, u'\0');
  }
  return result;
}

UINT WINAPI GetWindowsDirectoryW(LPWSTR buffer, UINT size) {
  return CopySystemFolder("/usr", buffer, size);
}

UINT WINAPI GetSystemDirectoryW(LPWSTR buffer, UINT size) {
  return CopySystemFolder("/usr/lib", buffer, size);
}

}  // extern "C"

namespace winapi {
namespace {

// GetFileAttributesW, and without the attributes kept beside the file's
// mode (one system call less) when only existence is asked.
DWORD AttributesOf(LPCWSTR path, bool with_kept_attributes) {
  std::string posix = PosixPathFromWindows(path);
  if (posix.empty()) {
    SetLastError(path ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (internal::HasInvalidNameCharacter(path)) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_FILE_ATTRIBUTES;
  }
  struct stat info;
  if (internal::CallIgnoringCase(&posix, [&info](const std::string& p) {
        return stat(p.c_str(), &info);
      }) != 0) {
    const int error = errno;
    SetLastError(error == ENOENT    ? internal::NotFoundError(posix)
                 : error == ENOTDIR ? static_cast<DWORD>(ERROR_PATH_NOT_FOUND)
                 : error == ENAMETOOLONG
                     ? internal::NameTooLongError(posix, ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND)
                     : internal::ErrorFromErrno(error));
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attributes = 0;
  std::string name = posix;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  name = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
  if (name.size() > 1 && name[0] == '.' && name != "..") attributes |= FILE_ATTRIBUTE_HIDDEN;
  if (S_ISDIR(info.st_mode)) {
    attributes |= FILE_ATTRIBUTE_DIRECTORY;
  } else {
    // Windows marks a freshly written file for archiving; the closest match.
    attributes |= FILE_ATTRIBUTE_ARCHIVE;
  }
  // No one may write it: read-only, a folder as well as a file.
  if ((info.st_mode & 0222) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  return with_kept_attributes ? attributes | internal::KeptAttributes(posix) : attributes;
}

}  // namespace
}  // namespace winapi

extern "C" {

DWORD WINAPI GetFileAttributesW(LPCWSTR path) { return winapi::AttributesOf(path, true); }

BOOL WINAPI PathFileExistsW(LPCWSTR path) {
  if (!path) return FALSE;
  return winapi::AttributesOf(path, false) != INVALID_FILE_ATTRIBUTES;
}

}  // extern "C"
