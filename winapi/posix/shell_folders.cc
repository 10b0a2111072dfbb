#include "winapi/posix/shell_folders.h"

#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "winapi/posix/core/environment.h"
#include "winapi/posix/core/text.h"
#include "winapi/posix/errors.h"
#include "winapi/posix/local_memory.h"
#include "winapi/posix/shell_folders_internal.h"

extern "C" const GUID FOLDERID_ApplicationShortcuts = {
    0xa3918781, 0xe5f2, 0x4890, {0xb3, 0xd9, 0xa7, 0xe5, 0x43, 0x32, 0x32, 0x8c}};

namespace winapi {
namespace {

using internal::WindowsPathFromPosix;

// The root the mapping hangs from: "" for the real one.
std::string FolderRoot() {
  std::string out = internal::GetEnvironmentUtf8("QAVORIN_FOLDER_ROOT").value_or("");
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

// An XDG base-directory variable; relative values are ignored, as the XDG
// rules ask.
std::string AbsoluteVariable(const char* name) {
  std::string value = internal::GetEnvironmentUtf8(name).value_or("");
  return !value.empty() && value[0] == '/' ? value : std::string();
}

// The desktop entry of an xdg-user-dirs file: XDG_DESKTOP_DIR="$HOME/Desktop".
std::string DesktopFromUserDirs(const std::string& file, const std::string& home) {
  std::ifstream in(file);
  std::string line;
  const std::string key = "XDG_DESKTOP_DIR=";
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    if (value.compare(0, 5, "$HOME") == 0) return home + value.substr(5);
    if (!value.empty() && value[0] == '/') return value;
  }
  return {};
}

// The per-user folders of one user.
struct UserFolders {
  std::string home;
  std::string config;
  std::string data;
  std::string cache;
  std::string desktop;
};

UserFolders FoldersOf(bool default_user) {
  const std::string root = FolderRoot();
  // The XDG variables describe the user running this process, and only when
  // the mapping is not redirected.
  const bool read_environment = !default_user && root.empty();
  UserFolders user;
  if (default_user) {
    user.home = root + "/etc/skel";
  } else if (!root.empty()) {
    user.home = root + "/home/user";
  } else {
    user.home = internal::HomeDirectory();
    if (user.home.empty()) user.home = "/";
  }
  if (user.home.size() > 1 && user.home.back() == '/') user.home.pop_back();
  if (read_environment) {
    user.config = AbsoluteVariable("XDG_CONFIG_HOME");
    user.data = AbsoluteVariable("XDG_DATA_HOME");
    user.cache = AbsoluteVariable("XDG_CACHE_HOME");
    user.desktop = AbsoluteVariable("XDG_DESKTOP_DIR");
  }
  if (user.config.empty()) user.config = user.home + "/.config";
  if (user.data.empty()) user.data = user.home + "/.local/share";
  if (user.cache.empty()) user.cache = user.home + "/.cache";
  if (user.desktop.empty()) user.desktop = DesktopFromUserDirs(user.config + "/user-dirs.dirs", user.home);
  if (user.desktop.empty()) user.desktop = user.home + "/Desktop";
  return user;
}

// The POSIX folder of a CSIDL (flags removed). False for a CSIDL the layer
// does not know; an empty `path` for a folder with no counterpart.
bool FolderOfCsidl(int csidl, bool default_user, std::string* path) {
  switch (csidl) {
    case CSIDL_PROFILE:
      *path = FoldersOf(default_user).home;
      return true;
    case CSIDL_DESKTOPDIRECTORY:
      *path = FoldersOf(default_user).desktop;
      return true;
    case CSIDL_APPDATA:
      *path = FoldersOf(default_user).config;
      return true;
    case CSIDL_LOCAL_APPDATA:
      *path = FoldersOf(default_user).data;
      return true;
    case CSIDL_INTERNET_CACHE:
      *path = FoldersOf(default_user).cache;
      return true;
    case CSIDL_PROGRAMS:
      *path = FoldersOf(default_user).data + "/applications";
      return true;
    case CSIDL_COMMON_PROGRAMS:
      *path = MappedSystemPath("/usr/share/applications");
      return true;
    case CSIDL_COMMON_APPDATA:
      *path = MappedSystemPath("/var/lib");
      return true;
    case CSIDL_PROGRAM_FILES:
    case CSIDL_PROGRAM_FILESX86:
      *path = MappedSystemPath("/opt");
      return true;
    case CSIDL_WINDOWS:
      *path = MappedSystemPath("/usr");
      return true;
    case CSIDL_SYSTEM:
      *path = MappedSystemPath("/usr/lib");
      return true;
    case CSIDL_COMMON_DESKTOPDIRECTORY:
      path->clear();
      return true;
    default:
      return false;
  }
}

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Which user a token names: null is the caller, -1 the default user.
bool UserOfToken(HANDLE token, bool* default_user) {
  if (!token) {
    *default_user = false;
    return true;
  }
  if (token == reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1))) {
    *default_user = true;
    return true;
  }
  return false;
}

// The checks shared by both folder queries: a folder without counterpart,
// or one that does not exist, is "not found".
HRESULT VerifiedFolder(const std::string& posix, bool verify, std::u16string* out) {
  if (posix.empty() || (verify && !IsDirectory(posix))) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  *out = WindowsPathFromPosix(posix);
  return S_OK;
}

}  // namespace

std::string MappedSystemPath(const char* posix_path) { return FolderRoot() + posix_path; }

}  // namespace winapi

using namespace winapi;

extern "C" {

HRESULT WINAPI SHGetFolderPathW(HWND, int csidl, HANDLE token, DWORD, LPWSTR path) {
  if (!path) return E_INVALIDARG;
  path[0] = 0;
  bool default_user = false;
  std::string posix;
  if (!UserOfToken(token, &default_user) ||
      !FolderOfCsidl(csidl & ~CSIDL_FLAG_MASK, default_user, &posix)) {
    return E_INVALIDARG;
  }
  std::u16string folder;
  const HRESULT result = VerifiedFolder(posix, !(csidl & CSIDL_FLAG_DONT_VERIFY), &folder);
  if (FAILED(result)) return result;
  if (folder.size() >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  folder.copy(reinterpret_cast<char16_t*>(path), folder.size());
  path[folder.size()] = 0;
  return S_OK;
}

HRESULT WINAPI SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD flags, HANDLE token, PWSTR* path) {
  if (!path) return E_INVALIDARG;
  *path = nullptr;
  bool default_user = false;
  if (!UserOfToken(token, &default_user) ||
      memcmp(&id, &FOLDERID_ApplicationShortcuts, sizeof(GUID)) != 0) {
    return E_INVALIDARG;
  }
  std::string posix;
  FolderOfCsidl(CSIDL_PROGRAMS, default_user, &posix);
  std::u16string folder;
  const HRESULT result = VerifiedFolder(posix, !(flags & KF_FLAG_DONT_VERIFY), &folder);
  if (FAILED(result)) return result;
  auto* out = static_cast<PWSTR>(CoTaskMemAlloc((folder.size() + 1) * sizeof(WCHAR)));
  if (!out) return E_OUTOFMEMORY;
  folder.copy(reinterpret_cast<char16_t*>(out), folder.size());
  out[folder.size()] = 0;
  *path = out;
  return S_OK;
}

}  // extern "C"
