#include "winapi/posix/shell_folders.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "winapi/posix/core/environment.h"
#include "winapi/posix/core/text.h"
#include "winapi/posix/errors.h"
#include "winapi/posix/local_memory.h"
#include "winapi/posix/shell_folders_internal.h"

extern "C" {
const GUID FOLDERID_ApplicationShortcuts = {0xa3918781,
                                            0xe5f2,
                                            0x4890,
                                            {0xb3, 0xd9, 0xa7, 0xe5, 0x43, 0x32, 0x32, 0x8c}};
const GUID FOLDERID_Documents = {0xfdd39ad0,
                                 0x238f,
                                 0x46af,
                                 {0xad, 0xb4, 0x6c, 0x85, 0x48, 0x03, 0x69, 0xc7}};
const GUID FOLDERID_LocalAppData = {0xf1b32785,
                                    0x6fba,
                                    0x4fcf,
                                    {0x9d, 0x55, 0x7b, 0x8e, 0x7f, 0x15, 0x70, 0x91}};
const GUID FOLDERID_ProgramFiles = {0x905e63b6,
                                    0xc1bf,
                                    0x494e,
                                    {0xb2, 0x9c, 0x65, 0xb7, 0x32, 0xd3, 0xd2, 0x1a}};
const GUID FOLDERID_Programs = {0xa77f5d77,
                                0x2e2b,
                                0x44c3,
                                {0xa6, 0xa2, 0xab, 0xa6, 0x01, 0x05, 0x4a, 0x51}};
const GUID FOLDERID_RoamingAppData = {0x3eb685db,
                                      0x65f9,
                                      0x4cf6,
                                      {0xa0, 0x3a, 0xe3, 0xef, 0x65, 0x72, 0x9f, 0x3d}};
}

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

// The text of the user-dirs file, or nothing: only a regular file, opened
// without blocking (a FIFO is never waited on), and at most 64 KiB of it.
std::string ReadUserDirsFile(const std::string& file) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return {};
  std::string text;
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    char buffer[4096];
    while (text.size() < 65536) {
      const ssize_t n = read(fd, buffer, sizeof(buffer));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    if (text.size() > 65536) text.clear();
  }
  close(fd);
  return text;
}

// A value of the user-dirs file ("$HOME/Music" or "/data/music", in double
// quotes) as a path; empty for anything else: shell syntax beyond that
// (quotes, escapes, other variables) and ".." components are not followed.
std::string UserDirsValue(std::string value, const std::string& home) {
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return {};
  value = value.substr(1, value.size() - 2);
  if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/')) {
    value = home + value.substr(5);
  }
  if (value.empty() || value[0] != '/' || value.find_first_of("\"\\$`\0", 0, 5) != value.npos)
    return {};
  const std::string padded = value + "/";
  if (padded.find("/../") != padded.npos) return {};
  return value;
}

// The folder the user-dirs file names for `key` (XDG_MUSIC_DIR, ...).
std::string FromUserDirs(const std::string& text, const char* key, const std::string& home) {
  const std::string prefix = std::string(key) + "=";
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == text.npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.compare(0, prefix.size(), prefix) == 0)
      return UserDirsValue(line.substr(prefix.size()), home);
  }
  return {};
}

// Where each folder hangs from.
enum class Base {
  kHome,     // the home folder + below
  kUserDir,  // a user-dirs entry, else the home folder + below
  kConfig,   // the roaming application data folder + below
  kData,     // the local application data folder + below
  kCache,    // the cache folder
  kDesktop,  // $XDG_DESKTOP_DIR, else the user-dirs entry, else ~/Desktop
  kSystem,   // a system folder (below QAVORIN_FOLDER_ROOT when set)
  kNone,     // no counterpart
};

struct FolderRule {
  int csidl;          // -1: a known folder only
  const GUID* known;  // null: a CSIDL only
  Base base;
  const char* below;  // the path below the base ("" for the base itself)
  const char* user_dirs_key;
};

// The one mapping of shell folders (shell_folders.h lists it).
const FolderRule kFolders[] = {
    {CSIDL_PROFILE, nullptr, Base::kHome, "", nullptr},
    {CSIDL_DESKTOP, nullptr, Base::kDesktop, "", nullptr},
    {CSIDL_DESKTOPDIRECTORY, nullptr, Base::kDesktop, "", nullptr},
    {CSIDL_PERSONAL, &FOLDERID_Documents, Base::kUserDir, "/Documents", "XDG_DOCUMENTS_DIR"},
    {CSIDL_MYMUSIC, nullptr, Base::kUserDir, "/Music", "XDG_MUSIC_DIR"},
    {CSIDL_MYVIDEO, nullptr, Base::kUserDir, "/Videos", "XDG_VIDEOS_DIR"},
    {CSIDL_MYPICTURES, nullptr, Base::kUserDir, "/Pictures", "XDG_PICTURES_DIR"},
    {CSIDL_TEMPLATES, nullptr, Base::kUserDir, "/Templates", "XDG_TEMPLATES_DIR"},
    {CSIDL_APPDATA, &FOLDERID_RoamingAppData, Base::kConfig, "", nullptr},
    {CSIDL_STARTUP, nullptr, Base::kConfig, "/autostart", nullptr},
    {CSIDL_LOCAL_APPDATA, &FOLDERID_LocalAppData, Base::kData, "", nullptr},
    {CSIDL_INTERNET_CACHE, nullptr, Base::kCache, "", nullptr},
    {CSIDL_PROGRAMS, &FOLDERID_Programs, Base::kData, "/applications", nullptr},
    {CSIDL_STARTMENU, nullptr, Base::kData, "/applications", nullptr},
    {-1, &FOLDERID_ApplicationShortcuts, Base::kData, "/applications", nullptr},
    {CSIDL_COMMON_PROGRAMS, nullptr, Base::kSystem, "/usr/share/applications", nullptr},
    {CSIDL_COMMON_STARTMENU, nullptr, Base::kSystem, "/usr/share/applications", nullptr},
    {CSIDL_FONTS, nullptr, Base::kSystem, "/usr/share/fonts", nullptr},
    {CSIDL_COMMON_APPDATA, nullptr, Base::kSystem, "/var/lib", nullptr},
    {CSIDL_PROGRAM_FILES, &FOLDERID_ProgramFiles, Base::kSystem, "/opt", nullptr},
    {CSIDL_PROGRAM_FILESX86, nullptr, Base::kSystem, "/opt", nullptr},
    {CSIDL_WINDOWS, nullptr, Base::kSystem, "/usr", nullptr},
    {CSIDL_SYSTEM, nullptr, Base::kSystem, "/usr/lib", nullptr},
    {CSIDL_COMMON_DESKTOPDIRECTORY, nullptr, Base::kNone, "", nullptr},
};

// The per-user folders of one user.
struct UserFolders {
  std::string home;
  std::string config;
  std::string data;
  std::string cache;
  std::string desktop_variable;
  bool user_dirs_read = false;
  std::string user_dirs;  // the text of the user-dirs file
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
    user.desktop_variable = AbsoluteVariable("XDG_DESKTOP_DIR");
  }
  if (user.config.empty()) user.config = user.home + "/.config";
  if (user.data.empty()) user.data = user.home + "/.local/share";
  if (user.cache.empty()) user.cache = user.home + "/.cache";
  return user;
}

const std::string& UserDirs(UserFolders* user) {
  if (!user->user_dirs_read) {
    user->user_dirs = ReadUserDirsFile(user->config + "/user-dirs.dirs");
    user->user_dirs_read = true;
  }
  return user->user_dirs;
}

// The POSIX folder of a rule; empty for a folder with no counterpart.
std::string FolderOf(const FolderRule& rule, bool default_user) {
  if (rule.base == Base::kNone) return {};
  if (rule.base == Base::kSystem) return MappedSystemPath(rule.below);
  UserFolders user = FoldersOf(default_user);
  switch (rule.base) {
    case Base::kHome:
      return user.home + rule.below;
    case Base::kConfig:
      return user.config + rule.below;
    case Base::kData:
      return user.data + rule.below;
    case Base::kCache:
      return user.cache + rule.below;
    case Base::kDesktop: {
      if (!user.desktop_variable.empty()) return user.desktop_variable;
      const std::string listed = FromUserDirs(UserDirs(&user), "XDG_DESKTOP_DIR", user.home);
      return listed.empty() ? user.home + "/Desktop" : listed;
    }
    case Base::kUserDir: {
      const std::string listed = FromUserDirs(UserDirs(&user), rule.user_dirs_key, user.home);
      return listed.empty() ? user.home + rule.below : listed;
    }
    default:
      return {};
  }
}

const FolderRule* RuleOfCsidl(int csidl) {
  for (const FolderRule& rule : kFolders) {
    if (rule.csidl == csidl) return &rule;
  }
  return nullptr;
}

const FolderRule* RuleOfKnownFolder(const GUID& id) {
  for (const FolderRule& rule : kFolders) {
    if (rule.known && memcmp(rule.known, &id, sizeof(GUID)) == 0) return &rule;
  }
  return nullptr;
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
  if (posix.empty() || (verify && !IsDirectory(posix)))
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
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
  const FolderRule* rule = RuleOfCsidl(csidl & ~CSIDL_FLAG_MASK);
  if (!UserOfToken(token, &default_user) || !rule) return E_INVALIDARG;
  std::u16string folder;
  const HRESULT result =
      VerifiedFolder(FolderOf(*rule, default_user), !(csidl & CSIDL_FLAG_DONT_VERIFY), &folder);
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
  const FolderRule* rule = RuleOfKnownFolder(id);
  if (!UserOfToken(token, &default_user) || !rule) return E_INVALIDARG;
  std::u16string folder;
  const HRESULT result =
      VerifiedFolder(FolderOf(*rule, default_user), !(flags & KF_FLAG_DONT_VERIFY), &folder);
  if (FAILED(result)) return result;
  auto* out = static_cast<PWSTR>(CoTaskMemAlloc((folder.size() + 1) * sizeof(WCHAR)));
  if (!out) return E_OUTOFMEMORY;
  folder.copy(reinterpret_cast<char16_t*>(out), folder.size());
  out[folder.size()] = 0;
  *path = out;
  return S_OK;
}

}  // extern "C"
