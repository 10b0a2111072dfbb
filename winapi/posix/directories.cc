#include "winapi/posix/directories.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "winapi/posix/internal.h"
#include "winapi/posix/path_lookup.h"

namespace winapi {
namespace {

using internal::CopyOutOrRequiredSize;
using internal::PosixPathFromWindows;
using internal::WindowsPathFromPosix;

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool HasDriveLetter(std::u16string_view path) {
  return path.size() >= 2 && path[1] == u':' &&
         ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
}

bool IsDirectory(const std::string& posix_path) {
  struct stat info;
  return stat(posix_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The error Windows gives for a path that does not exist: "file not found"
// when only the last component is missing, "path not found" when a directory
// on the way is missing too.
DWORD MissingPathError(const std::string& posix_path) {
  std::string parent = posix_path;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  const size_t slash = parent.rfind('/');
  if (slash == std::string::npos) {
    parent = ".";
  } else {
    parent.resize(slash == 0 ? 1 : slash);
  }
  return IsDirectory(parent) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

std::u16string CurrentDirectory() {
  char* cwd = getcwd(nullptr, 0);
  if (!cwd) return {};
  std::u16string out = WindowsPathFromPosix(cwd);
  free(cwd);
  return out;
}

// Splits `path` into its root (kept as text, e.g. "C:\", "\\server\share",
// "\") and the text after it. A path without a root has an empty one.
void SplitRoot(std::u16string_view path, std::u16string* root, std::u16string_view* rest) {
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // A network path: the server and share names belong to the root.
    size_t i = 2;
    for (int names = 0; names < 2 && i < path.size(); ++names) {
      while (i < path.size() && !IsSeparator(path[i])) ++i;
      if (names == 0 && i < path.size()) ++i;
    }
    *root = std::u16string(u"\\\\") + std::u16string(path.substr(2, i - 2));
    *rest = path.substr(i);
  } else if (HasDriveLetter(path) && path.size() >= 3 && IsSeparator(path[2])) {
    *root = std::u16string(path.substr(0, 2)) + u"\\";
    *rest = path.substr(3);
  } else if (!path.empty() && IsSeparator(path[0])) {
    *root = u"\\";
    *rest = path.substr(1);
  } else {
    root->clear();
    *rest = path;
  }
  for (char16_t& c : *root) {
    if (c == u'/') c = u'\\';
  }
}

// Appends the components of `text` to `stack`, folding "." and "..". A ".."
// never climbs above the root.
void FoldComponents(std::u16string_view text, std::vector<std::u16string>* stack) {
  size_t i = 0;
  while (i < text.size()) {
    size_t end = i;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    const std::u16string_view component = text.substr(i, end - i);
    if (component == u"..") {
      if (!stack->empty()) stack->pop_back();
    } else if (!component.empty() && component != u".") {
      stack->emplace_back(component);
    }
    i = end + 1;
  }
}

// The full path of `name`, resolved against `cwd`; empty if it has none.
std::u16string FullPath(std::u16string_view name, const std::u16string& cwd) {
  std::u16string root;
  std::u16string_view rest;
  SplitRoot(name, &root, &rest);
  std::vector<std::u16string> components;
  if (root.empty()) {
    std::u16string_view cwd_rest;
    if (HasDriveLetter(name)) {
      // "C:x": relative to the current directory when it is on that drive.
      const bool same_drive = HasDriveLetter(cwd) && (cwd[0] | 0x20) == (name[0] | 0x20);
      if (same_drive) {
        SplitRoot(cwd, &root, &cwd_rest);
        FoldComponents(cwd_rest, &components);
      } else {
        root = std::u16string(name.substr(0, 2)) + u"\\";
      }
      rest = name.substr(2);
    } else {
      SplitRoot(cwd, &root, &cwd_rest);
      FoldComponents(cwd_rest, &components);
    }
  } else if (root == u"\\") {
    // Rooted on the current drive (or share); the layer's own paths have none.
    std::u16string_view unused;
    std::u16string cwd_root;
    SplitRoot(cwd, &cwd_root, &unused);
    if (!cwd_root.empty()) root = cwd_root;
  }
  if (root.empty()) return {};
  FoldComponents(rest, &components);
  std::u16string out = root;
  for (size_t i = 0; i < components.size(); ++i) {
    if (!out.empty() && out.back() != u'\\') out += u'\\';
    out += components[i];
  }
  if (!components.empty() && !name.empty() && IsSeparator(name.back())) out += u'\\';
  return out;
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
  if (posix.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  if (internal::CallIgnoringCase(&posix, [](const std::string& p) { return chdir(p.c_str()); }) == 0)
    return TRUE;
  const int error = errno;
  if (error == ENOENT) {
    SetLastError(MissingPathError(posix));
  } else if (error == ENOTDIR) {
    struct stat info;
    SetLastError(stat(posix.c_str(), &info) == 0 ? ERROR_DIRECTORY : ERROR_PATH_NOT_FOUND);
  } else {
    SetLastError(internal::ErrorFromErrno(error));
  }
  return FALSE;
}

DWORD WINAPI GetFullPathNameW(LPCWSTR name, DWORD size, LPWSTR buffer, LPWSTR* file_part) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::u16string_view text(name, internal::WideLength(name));
  const std::u16string full = text.empty() ? std::u16string() : FullPath(text, CurrentDirectory());
  if (full.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  const DWORD result = CopyOutOrRequiredSize(full, buffer, size);
  if (file_part && result < size) {
    const size_t last = full.rfind(u'\\');
    *file_part = full.back() == u'\\' || last == std::u16string::npos ? nullptr : buffer + last + 1;
  }
  return result;
}

DWORD WINAPI GetTempPathW(DWORD size, LPWSTR buffer) {
  const char* tmpdir = getenv("TMPDIR");
  return CopyOutOrRequiredSize(WithTrailingSeparator(tmpdir && *tmpdir ? tmpdir : "/tmp"), buffer,
                               size);
}

UINT WINAPI GetWindowsDirectoryW(LPWSTR buffer, UINT size) {
  return CopySystemFolder("/usr", buffer, size);
}

UINT WINAPI GetSystemDirectoryW(LPWSTR buffer, UINT size) {
  return CopySystemFolder("/usr/lib", buffer, size);
}

DWORD WINAPI GetFileAttributesW(LPCWSTR path) {
  std::string posix = PosixPathFromWindows(path);
  if (posix.empty()) {
    SetLastError(path ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  struct stat info;
  if (internal::CallIgnoringCase(
          &posix, [&info](const std::string& p) { return stat(p.c_str(), &info); }) != 0) {
    const int error = errno;
    SetLastError(error == ENOENT    ? MissingPathError(posix)
                 : error == ENOTDIR ? static_cast<DWORD>(ERROR_PATH_NOT_FOUND)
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
    if ((info.st_mode & 0222) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  }
  return attributes;
}

BOOL WINAPI PathFileExistsW(LPCWSTR path) {
  if (!path) return FALSE;
  return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

}  // extern "C"
