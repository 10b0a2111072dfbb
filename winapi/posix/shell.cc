#include "winapi/posix/shell.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "winapi/posix/internal.h"
#include "winapi/posix/parent_command_line.h"

extern "C" const GUID FOLDERID_ApplicationShortcuts = {
    0xa3918781, 0xe5f2, 0x4890, {0xb3, 0xd9, 0xa7, 0xe5, 0x43, 0x32, 0x32, 0x8c}};

namespace winapi {
namespace {

using internal::Utf16FromUtf8;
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

// Appends the program word as CommandLineToArgvW reads it back.
void AppendQuotedProgram(const std::u16string& program, std::u16string* out) {
  const bool plain = !program.empty() && program[0] != u'"' &&
                     program.find_first_of(u" \t") == std::u16string::npos;
  if (plain) {
    *out += program;
    return;
  }
  *out += u'"';
  for (char16_t c : program) {
    if (c != u'"') *out += c;
  }
  *out += u'"';
}

// Appends any other word, quoted only when it must be.
void AppendQuotedArgument(const std::u16string& word, std::u16string* out) {
  if (!word.empty() && word.find_first_of(u" \t\n\v\"") == std::u16string::npos) {
    *out += word;
    return;
  }
  *out += u'"';
  size_t run = 0;
  for (char16_t c : word) {
    if (c == u'\\') {
      ++run;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    out->append(c == u'"' ? run * 2 + 1 : run, u'\\');
    run = 0;
    *out += c;
  }
  // The closing quote follows: double the backslashes before it.
  out->append(run * 2, u'\\');
  *out += u'"';
}

// Appends `bytes` widened when they are ASCII and need no quotes in either
// place (what UTF-16 conversion and quoting would give); otherwise appends
// nothing and returns false.
bool AppendPlainAscii(std::string_view bytes, std::u16string* out) {
  if (bytes.empty()) return false;
  for (char c : bytes) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || byte == ' ' || byte == '\t' || byte == '\n' || byte == '\v' ||
        byte == '"') {
      return false;
    }
  }
  const size_t start = out->size();
  out->resize(start + bytes.size());
  std::copy(bytes.begin(), bytes.end(), &(*out)[start]);
  return true;
}

// The process's arguments as the kernel keeps them, each ended by a NUL;
// empty when they cannot be read. Plain reads into the string itself: a
// stream would set up the C++ locale machinery on every launch for this one
// file.
std::string ReadProcessArguments() {
  std::string raw;
  const int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return raw;
  size_t used = 0;
  raw.resize(16384);
  for (;;) {
    if (used == raw.size()) raw.resize(raw.size() * 2);
    const ssize_t got = read(fd, &raw[used], raw.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    used += static_cast<size_t>(got);
  }
  close(fd);
  raw.resize(used);
  return raw;
}

// The words of ReadProcessArguments, as views into `raw`.
std::vector<std::string_view> SplitProcessArguments(const std::string& raw) {
  std::vector<std::string_view> words;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    words.push_back(std::string_view(raw).substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// The text a parent of the layer gave CreateProcessW when it matches the
// process's arguments, else one rebuilt from them.
std::u16string BuildProcessCommandLine() {
  const std::string raw = ReadProcessArguments();
  const std::vector<std::string_view> arguments = SplitProcessArguments(raw);
  if (internal::HasParentCommandLine()) {
    std::vector<std::u16string> words;
    words.reserve(arguments.size());
    for (std::string_view argument : arguments) words.push_back(Utf16FromUtf8(argument));
    if (std::optional<std::u16string> given = internal::ParentCommandLine(words)) return *given;
  }
  std::u16string text;
  // Most arguments are ASCII and unquoted: one unit per byte.
  text.reserve(raw.size() + 16);
  std::u16string word;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) text += u' ';
    if (AppendPlainAscii(arguments[i], &text)) continue;
    word = Utf16FromUtf8(arguments[i]);
    if (i == 0) {
      AppendQuotedProgram(word, &text);
    } else {
      AppendQuotedArgument(word, &text);
    }
  }
  return text;
}

}  // namespace

std::string MappedSystemPath(const char* posix_path) { return FolderRoot() + posix_path; }

namespace internal {
namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

void SplitCommandLineInto(std::u16string_view text, DoubledQuote doubled, std::u16string* units,
                          std::vector<size_t>* ends) {
  const size_t n = text.size();
  const char16_t* const in = text.data();
  // The words never take more units than the text, plus one NUL each; a word
  // after the program takes at least one unit and one blank before it.
  units->resize(n + n / 2 + 2);
  char16_t* const begin = &(*units)[0];
  char16_t* out = begin;
  const auto end_word = [&] {
    *out++ = u'\0';
    ends->push_back(static_cast<size_t>(out - begin));
  };
  size_t i = 0;
  if (i < n && in[i] == u'"') {
    for (++i; i < n && in[i] != u'"'; ++i) *out++ = in[i];
    if (i < n) ++i;
  } else {
    for (; i < n && !IsBlank(in[i]); ++i) *out++ = in[i];
  }
  end_word();
  for (;;) {
    while (i < n && IsBlank(in[i])) ++i;
    if (i >= n) break;
    bool quoted = false;
    while (i < n) {
      const char16_t c = in[i];
      if (c == u'\\') {
        size_t run = 0;
        while (i < n && in[i] == u'\\') ++run, ++i;
        if (i < n && in[i] == u'"') {
          out = std::fill_n(out, run / 2, u'\\');
          if (run % 2 == 1) {
            *out++ = u'"';
            ++i;
          }
        } else {
          out = std::fill_n(out, run, u'\\');
        }
      } else if (c == u'"') {
        if (quoted && i + 1 < n && in[i + 1] == u'"') {
          *out++ = u'"';
          quoted = doubled == DoubledQuote::kKeepsQuoting;
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else if (!quoted && IsBlank(c)) {
        break;
      } else {
        *out++ = c;
        ++i;
      }
    }
    end_word();
  }
  units->resize(static_cast<size_t>(out - begin));
}

std::vector<std::u16string> SplitCommandLine(std::u16string_view text, DoubledQuote doubled) {
  std::u16string units;
  std::vector<size_t> ends;
  SplitCommandLineInto(text, doubled, &units, &ends);
  std::vector<std::u16string> words;
  words.reserve(ends.size());
  size_t start = 0;
  for (size_t end : ends) {
    words.emplace_back(units, start, end - 1 - start);
    start = end;
  }
  return words;
}

}  // namespace internal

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

LPWSTR WINAPI GetCommandLineW() {
  // Built once: Windows hands out the same process-wide text every time.
  static std::u16string* text = new std::u16string(BuildProcessCommandLine());
  return reinterpret_cast<LPWSTR>(text->data());
}

LPWSTR* WINAPI CommandLineToArgvW(LPCWSTR command_line, int* count) {
  if (!count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The words one after another, each ended by a NUL, then copied behind
  // their pointer table in one block.
  std::u16string units;
  std::vector<size_t> ends;
  if (!command_line || !*command_line) {
    WCHAR module[4096];
    const DWORD length = GetModuleFileNameW(nullptr, module, 4096);
    units.assign(reinterpret_cast<const char16_t*>(module), length < 4096 ? length : 0);
    units += u'\0';
    ends.push_back(units.size());
  } else {
    internal::SplitCommandLineInto(
        std::u16string_view(command_line, internal::WideLength(command_line)),
        internal::DoubledQuote::kEndsQuoting, &units, &ends);
  }
  const size_t table = (ends.size() + 1) * sizeof(LPWSTR);
  auto* block = static_cast<LPWSTR*>(LocalAlloc(LMEM_FIXED, table + units.size() * sizeof(WCHAR)));
  if (!block) return nullptr;
  auto* text = reinterpret_cast<LPWSTR>(reinterpret_cast<char*>(block) + table);
  units.copy(reinterpret_cast<char16_t*>(text), units.size());
  size_t start = 0;
  for (size_t i = 0; i < ends.size(); ++i) {
    block[i] = text + start;
    start = ends[i];
  }
  block[ends.size()] = nullptr;
  *count = static_cast<int>(ends.size());
  return block;
}

HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes) {
  void* memory = (flags & LMEM_ZEROINIT) ? calloc(bytes ? bytes : 1, 1) : malloc(bytes ? bytes : 1);
  if (!memory) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return memory;
}

HLOCAL WINAPI LocalFree(HLOCAL memory) {
  free(memory);
  return nullptr;
}

LPVOID WINAPI CoTaskMemAlloc(SIZE_T bytes) { return malloc(bytes ? bytes : 1); }

void WINAPI CoTaskMemFree(LPVOID memory) { free(memory); }

}  // extern "C"

WINAPI_BUILTIN_MODULE(shell32, u"Shell32.dll", WINAPI_EXPORT(SHGetFolderPathW),
                      WINAPI_EXPORT(SHGetKnownFolderPath), WINAPI_EXPORT(CommandLineToArgvW))
