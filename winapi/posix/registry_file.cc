#include "winapi/posix/registry_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "winapi/posix/internal.h"

namespace winapi {
namespace registry {

namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
// Where the editor's export wraps hex lists.
constexpr size_t kLineWidth = 80;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (IsBlank(text.front()) || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Up to eight hex digits, the whole of `text`.
bool ParseHex32(std::string_view text, uint32_t* value) {
  if (text.empty() || text.size() > 8) return false;
  uint32_t result = 0;
  for (char c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) return false;
    result = result << 4 | static_cast<uint32_t>(digit);
  }
  *value = result;
  return true;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string Utf16LeBytes(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

std::u16string Utf16FromLeBytes(std::string_view bytes) {
  std::u16string text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                         static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  return text;
}

// A quoted name or string starting at text[*at] == '"'. Only \\ and \" are
// escapes, as in exported files.
bool ParseQuoted(std::string_view text, size_t* at, std::string* out) {
  size_t i = *at + 1;
  out->clear();
  while (i < text.size()) {
    const char c = text[i++];
    if (c == '"') {
      *at = i;
      return true;
    }
    if (c == '\\') {
      if (i >= text.size() || (text[i] != '\\' && text[i] != '"')) return false;
      out->push_back(text[i++]);
    } else {
      out->push_back(c);
    }
  }
  return false;
}

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Whether REG_SZ data can be written as a quoted string and read back to the
// same bytes: one terminating NUL at the end and nowhere else, no line
// breaks, well-formed UTF-16.
bool IsPlainString(const std::string& data) {
  if (data.size() < 2 || data.size() % 2 != 0) return false;
  const std::u16string text = Utf16FromLeBytes(data);
  if (text.back() != 0) return false;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == 0 || c == u'\r' || c == u'\n') return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 2 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

void AppendHexList(std::string line, const std::string& data, std::string* out) {
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < data.size(); ++i) {
    const auto byte = static_cast<unsigned char>(data[i]);
    std::string piece{kDigits[byte >> 4], kDigits[byte & 15]};
    if (i + 1 < data.size()) piece.push_back(',');
    if (line.size() + piece.size() + 1 > kLineWidth - 1) {
      *out += line + "\\\n";
      line = "  ";
    }
    line += piece;
  }
  *out += line + "\n";
}

void AppendValue(const Value& value, std::string* out) {
  std::string line =
      value.name.empty() ? std::string("@") : Quoted(internal::Utf8FromUtf16(value.name));
  line.push_back('=');
  if (value.type == REG_SZ && IsPlainString(value.data)) {
    std::u16string text = Utf16FromLeBytes(value.data);
    text.pop_back();
    *out += line + Quoted(internal::Utf8FromUtf16(text)) + "\n";
  } else if (value.type == REG_DWORD && value.data.size() == 4) {
    uint32_t number = 0;
    for (int i = 3; i >= 0; --i) number = number << 8 | static_cast<unsigned char>(value.data[i]);
    char text[16];
    std::snprintf(text, sizeof(text), "dword:%08x", number);
    *out += line + text + "\n";
  } else {
    char prefix[24];
    if (value.type == REG_BINARY) {
      std::snprintf(prefix, sizeof(prefix), "hex:");
    } else {
      std::snprintf(prefix, sizeof(prefix), "hex(%x):", static_cast<unsigned>(value.type));
    }
    AppendHexList(line + prefix, value.data, out);
  }
}

// Every key below and including `tree`, parents before children and
// siblings in the order of their folded names, without recursion. Stops with
// false as soon as the text exceeds `limit`.
bool AppendKeys(const Key& tree, const std::string& root_section, size_t limit, std::string* out) {
  std::vector<std::pair<const Key*, std::string>> pending;
  pending.emplace_back(&tree, root_section);
  while (!pending.empty()) {
    const Key* key = pending.back().first;
    const std::string section = std::move(pending.back().second);
    pending.pop_back();
    *out += "[" + section + "]\n";
    for (const Value& value : key->values) AppendValue(value, out);
    *out += "\n";
    if (out->size() > limit) return false;
    // Pushed in reverse so that the first child comes out first.
    for (auto it = key->children.rbegin(); it != key->children.rend(); ++it) {
      const std::string child_section = section + "\\" + internal::Utf8FromUtf16(it->second->name);
      if (out->size() + child_section.size() > limit) return false;
      pending.emplace_back(it->second.get(), child_section);
    }
  }
  return true;
}

// The parser of registry-file text, one line at a time.
class Parser {
 public:
  Parser(Root root, OtherRoots other, Key* tree) : root_(root), other_(other), tree_(tree) {}

  bool touched() const { return touched_; }

  bool Run(std::string_view text, std::string* error) {
    SplitLines(text);
    size_t i = 0;
    while (i < lines_.size() && Trim(lines_[i]).empty()) ++i;
    if (i == lines_.size()) return true;
    if (Trim(lines_[i]) != kHeader) return Fail(i, "the first line is not \"" +
                                                       std::string(kHeader) + "\"", error);
    for (++i; i < lines_.size(); ++i) {
      const std::string_view line = Trim(lines_[i]);
      if (line.empty() || line.front() == ';') continue;
      std::string why;
      bool ok;
      if (line.front() == '[') {
        ok = Section(line, &why);
      } else if (line.front() == '"' || line.front() == '@') {
        ok = ValueLine(&i, &why);
      } else {
        ok = false;
        why = "neither a section nor a value";
      }
      if (!ok) return Fail(i, why, error);
    }
    return true;
  }

 private:
  void SplitLines(std::string_view text) {
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      lines_.push_back(text.substr(start, end - start));
      start = end + 1;
    }
  }

  static bool Reject(std::string* why, const char* text) {
    *why = text;
    return false;
  }

  static bool Fail(size_t line, const std::string& why, std::string* error) {
    if (error) *error = "line " + std::to_string(line + 1) + ": " + why;
    return false;
  }

  bool Section(std::string_view line, std::string* why) {
    current_ = nullptr;
    skipping_ = false;
    if (line.back() != ']') return Reject(why, "a section without its closing ']'");
    std::string_view inner = line.substr(1, line.size() - 2);
    const bool remove = !inner.empty() && inner.front() == '-';
    if (remove) inner.remove_prefix(1);
    const size_t separator = inner.find('\\');
    const std::string_view root_name = inner.substr(0, separator);
    if (!EqualsIgnoringAsciiCase(root_name, RootName(root_))) {
      if (other_ == OtherRoots::kSkip) {
        skipping_ = true;
        return true;
      }
      *why = "a section outside " + std::string(RootName(root_));
      return false;
    }
    touched_ = true;
    std::vector<std::u16string> names;
    if (separator != std::string_view::npos) {
      std::string_view rest = inner.substr(separator + 1);
      while (true) {
        const size_t end = rest.find('\\');
        const std::u16string name = internal::Utf16FromUtf8(rest.substr(0, end));
        if (name.empty()) return Reject(why, "an empty key name");
        if (name.size() > kMaxKeyNameLength) return Reject(why, "a key name that is too long");
        if (names.size() == kMaxDepth) return Reject(why, "a key nested too deep");
        names.push_back(name);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
      }
    }
    if (remove) {
      if (names.empty()) return Reject(why, "a root cannot be deleted");
      std::vector<std::u16string> parent_path;
      for (size_t k = 0; k + 1 < names.size(); ++k) parent_path.push_back(FoldName(names[k]));
      if (Key* parent = Find(tree_, parent_path)) parent->children.erase(FoldName(names.back()));
      return true;
    }
    Key* key = tree_;
    bool created = false;
    for (const std::u16string& name : names) key = Child(key, name, &created);
    current_ = key;
    return true;
  }

  bool ValueLine(size_t* index, std::string* why) {
    std::string_view line = Trim(lines_[*index]);
    size_t at = 0;
    std::string name;
    if (line.front() == '@') {
      at = 1;
    } else if (!ParseQuoted(line, &at, &name)) {
      return Reject(why, "a value name without its closing quote or with an unknown escape");
    }
    while (at < line.size() && IsBlank(line[at])) ++at;
    if (at >= line.size() || line[at] != '=') return Reject(why, "no '=' after the value name");
    ++at;
    while (at < line.size() && IsBlank(line[at])) ++at;
    const std::string_view data = line.substr(at);

    DWORD type = REG_SZ;
    std::string bytes;
    bool remove = false;
    if (data == "-") {
      remove = true;
    } else if (!data.empty() && data.front() == '"') {
      size_t end = 0;
      std::string text;
      if (!ParseQuoted(data, &end, &text) || end != data.size()) {
        return Reject(why, "a string that is not one quoted text");
      }
      bytes = Utf16LeBytes(internal::Utf16FromUtf8(text));
      bytes.append(2, '\0');
    } else if (data.substr(0, 6) == "dword:") {
      uint32_t number;
      if (!ParseHex32(data.substr(6), &number)) return Reject(why, "a dword that is not 1 to 8 hex digits");
      type = REG_DWORD;
      for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<char>(number >> (8 * k)));
    } else if (data.substr(0, 3) == "hex") {
      std::string_view rest = data.substr(3);
      type = REG_BINARY;
      if (!rest.empty() && rest.front() == '(') {
        const size_t close = rest.find(')');
        if (close == std::string_view::npos || !ParseHex32(rest.substr(1, close - 1), &type)) {
          return Reject(why, "a hex type that is not (N) with N in hex");
        }
        rest.remove_prefix(close + 1);
      }
      if (rest.empty() || rest.front() != ':') return Reject(why, "no ':' after hex");
      rest.remove_prefix(1);
      std::string list(rest);
      while (!list.empty() && list.back() == '\\') {
        list.pop_back();
        // The continuation must hold more of the list: a blank line there
        // means the text was cut off.
        if (++*index >= lines_.size() || Trim(lines_[*index]).empty()) {
          return Reject(why, "a hex list continued onto nothing");
        }
        list += std::string(Trim(lines_[*index]));
      }
      if (!ParseHexList(list, &bytes)) return Reject(why, "a hex list that is not bytes separated by commas");
    } else {
      return Reject(why, "value data of an unknown form");
    }

    if (skipping_) return true;
    if (!current_) return Reject(why, "a value outside any key");
    const std::u16string value_name = internal::Utf16FromUtf8(name);
    if (value_name.size() > kMaxValueNameLength) return Reject(why, "a value name that is too long");
    if (remove) {
      DeleteValue(current_, value_name);
    } else {
      SetValue(current_, value_name, type, std::move(bytes));
    }
    return true;
  }

  static bool ParseHexList(std::string_view list, std::string* bytes) {
    list = Trim(list);
    if (list.empty()) return true;
    size_t start = 0;
    while (start < list.size()) {
      size_t end = list.find(',', start);
      const bool last = end == std::string_view::npos;
      if (last) end = list.size();
      const std::string_view token = Trim(list.substr(start, end - start));
      // A comma may end the list (as when a continuation followed it).
      if (token.empty() && last) break;
      uint32_t byte;
      if (token.size() > 2 || !ParseHex32(token, &byte)) return false;
      bytes->push_back(static_cast<char>(byte));
      start = end + 1;
    }
    return true;
  }

  const Root root_;
  const OtherRoots other_;
  Key* const tree_;
  std::vector<std::string_view> lines_;
  Key* current_ = nullptr;
  bool skipping_ = false;
  bool touched_ = false;
};

std::string HomeDirectory() {
  if (const char* home = getenv("HOME"); home && *home) return home;
  passwd entry;
  passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found) {
    return found->pw_dir;
  }
  return "/";
}

LONG StatusFromErrno(int error) {
  if (error == EACCES || error == EPERM || error == EROFS) return ERROR_ACCESS_DENIED;
  return static_cast<LONG>(internal::ErrorFromErrno(error));
}

// Opens a root file for reading without ever blocking (a FIFO or device of
// that name would) and without following a symbolic link that someone else
// planted: a link is followed only when the process's own user made it.
// Anything but a regular file is refused. ENOENT and ENOTDIR mean an absent
// file; other failures set *status and *error.
int OpenRootFile(const std::string& path, LONG* status, std::string* why) {
  int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  struct stat link;
  if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    if (link.st_uid != geteuid()) {
      *status = ERROR_ACCESS_DENIED;
      *why = "a symbolic link that another user owns";
      return -1;
    }
  } else {
    flags |= O_NOFOLLOW;
  }
  const int fd = open(path.c_str(), flags);
  if (fd < 0) {
    const int failure = errno;
    if (failure == ENOENT || failure == ENOTDIR) {
      *status = ERROR_SUCCESS;
      return -1;
    }
    // ELOOP: it became a symbolic link after the check above.
    *status = failure == ELOOP ? ERROR_ACCESS_DENIED : StatusFromErrno(failure);
    *why = std::strerror(failure);
    return -1;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    *status = ERROR_ACCESS_DENIED;
    *why = "not a regular file";
    return -1;
  }
  return fd;
}

// Reads at most `limit` + 1 bytes, so that a file beyond the limit is seen
// as such without reading all of it.
bool ReadAll(int fd, size_t limit, std::string* text, int* error) {
  char buffer[16384];
  while (text->size() <= limit) {
    const ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = errno;
      return false;
    }
    if (got == 0) break;
    text->append(buffer, static_cast<size_t>(got));
  }
  return true;
}

// Loads the root file at `path` into *tree; *mode gets the file's permission
// bits when it exists.
LONG LoadFile(const std::string& path, Root root, Key* tree, std::string* error,
              mode_t* mode = nullptr) {
  *tree = Key();
  LONG status = ERROR_SUCCESS;
  std::string why;
  const int fd = OpenRootFile(path, &status, &why);
  if (fd < 0) {
    if (status != ERROR_SUCCESS && error) *error = path + ": " + why;
    return status;
  }
  struct stat info;
  if (mode && fstat(fd, &info) == 0) *mode = info.st_mode & 07777;
  std::string text;
  int failure = 0;
  const bool read_all = ReadAll(fd, kMaxTextBytes, &text, &failure);
  close(fd);
  if (!read_all) {
    if (error) *error = path + ": " + std::strerror(failure);
    return StatusFromErrno(failure);
  }
  if (!ParseText(text, root, OtherRoots::kReject, tree, &why)) {
    if (error) *error = path + ": " + why;
    *tree = Key();
    return ERROR_REGISTRY_CORRUPT;
  }
  return ERROR_SUCCESS;
}

int MakeDirectories(const std::string& directory) {
  if (directory.empty()) return 0;
  struct stat info;
  if (stat(directory.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
  const size_t slash = directory.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (int error = MakeDirectories(directory.substr(0, slash))) return error;
  }
  if (mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST) return errno;
  return 0;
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
// removed.
void RemoveStaleTemporaries(const std::string& path) {
  const std::string directory = DirectoryOf(path);
  const std::string prefix = TemporaryPrefix(path).substr(path.find_last_of('/') + 1);
  DIR* listing = opendir(directory.c_str());
  if (!listing) return;
  while (dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = name.substr(prefix.size());
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    if (pid != getpid() && (pid <= 0 || kill(pid, 0) == 0 || errno != ESRCH)) continue;
    const std::string full = directory + name;
    struct stat info;
    if (lstat(full.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid()) {
      unlink(full.c_str());
    }
  }
  closedir(listing);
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
  const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                      0600);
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

}  // namespace

const char* RootName(Root root) {
  return root == Root::kCurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

std::u16string FoldName(std::u16string_view name) {
  std::u16string out(name);
  for (char16_t& c : out) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  }
  return out;
}

bool IsStorableName(std::u16string_view name) {
  for (size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    if (c == 0 || c == u'\r' || c == u'\n') return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

Key& Key::operator=(Key&& other) noexcept {
  if (this != &other) {
    Key released(std::move(*this));
    name = std::move(other.name);
    values = std::move(other.values);
    children = std::move(other.children);
  }
  return *this;
}

Key::~Key() {
  std::vector<std::unique_ptr<Key>> pending;
  for (auto& entry : children) pending.push_back(std::move(entry.second));
  children.clear();
  while (!pending.empty()) {
    std::unique_ptr<Key> key = std::move(pending.back());
    pending.pop_back();
    for (auto& entry : key->children) pending.push_back(std::move(entry.second));
    key->children.clear();
  }  // each key is destroyed here, without children left to recurse into
}

Key* Find(Key* root, const std::vector<std::u16string>& path) {
  Key* key = root;
  for (const std::u16string& name : path) {
    auto it = key->children.find(name);
    if (it == key->children.end()) return nullptr;
    key = it->second.get();
  }
  return key;
}

const Key* Find(const Key* root, const std::vector<std::u16string>& path) {
  return Find(const_cast<Key*>(root), path);
}

Key* Child(Key* parent, std::u16string_view name, bool* created) {
  std::unique_ptr<Key>& slot = parent->children[FoldName(name)];
  if (!slot) {
    slot = std::make_unique<Key>();
    slot->name = std::u16string(name);
    *created = true;
  }
  return slot.get();
}

const Value* FindValue(const Key* key, std::u16string_view name) {
  const std::u16string folded = FoldName(name);
  for (const Value& value : key->values) {
    if (FoldName(value.name) == folded) return &value;
  }
  return nullptr;
}

void SetValue(Key* key, std::u16string_view name, DWORD type, std::string data) {
  if (Value* value = const_cast<Value*>(FindValue(key, name))) {
    value->type = type;
    value->data = std::move(data);
    return;
  }
  key->values.push_back(Value{std::u16string(name), type, std::move(data)});
}

bool DeleteValue(Key* key, std::u16string_view name) {
  const std::u16string folded = FoldName(name);
  for (auto it = key->values.begin(); it != key->values.end(); ++it) {
    if (FoldName(it->name) == folded) {
      key->values.erase(it);
      return true;
    }
  }
  return false;
}

bool ParseText(std::string_view text, Root root, OtherRoots other, Key* tree, std::string* error,
               bool* touched) {
  if (touched) *touched = false;
  if (text.size() > kMaxTextBytes) {
    if (error) *error = "text longer than the registry takes";
    return false;
  }
  std::string converted;
  if (text.size() >= 2 && text[0] == '\xFF' && text[1] == '\xFE') {
    if (text.size() % 2 != 0) {
      if (error) *error = "UTF-16 text of an odd number of bytes";
      return false;
    }
    converted = internal::Utf8FromUtf16(Utf16FromLeBytes(text.substr(2)));
    text = converted;
  } else if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    text.remove_prefix(3);
  }
  Parser parser(root, other, tree);
  const bool parsed = parser.Run(text, error);
  if (touched) *touched = parser.touched();
  return parsed;
}

bool FormatTextWithin(const Key& tree, Root root, size_t limit, std::string* text) {
  *text = kHeader;
  *text += "\n\n";
  return AppendKeys(tree, RootName(root), limit, text);
}

std::string FormatText(const Key& tree, Root root) {
  std::string text;
  FormatTextWithin(tree, root, std::string::npos, &text);
  return text;
}

std::string RootFilePath(Root root) {
  const char* file = root == Root::kCurrentUser ? "user.reg" : "machine.reg";
  if (const char* directory = getenv("QAVORIN_REGISTRY_DIR"); directory && *directory) {
    return std::string(directory) + "/" + file;
  }
  if (root == Root::kLocalMachine) return "/etc/qavorin/machine.reg";
  if (const char* config = getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
    return std::string(config) + "/qavorin/user.reg";
  }
  return HomeDirectory() + "/.config/qavorin/user.reg";
}

LONG Load(Root root, Key* tree, std::string* error) {
  return LoadFile(RootFilePath(root), root, tree, error);
}

LONG Update(Root root, const std::function<LONG(Key* tree, bool* changed)>& change) {
  std::string path = RootFilePath(root);
  // A store kept elsewhere through a symbolic link of the user's own stays
  // there; a link that another user made (in a shared directory) redirects
  // nothing.
  struct stat info;
  if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    if (info.st_uid != geteuid()) return ERROR_ACCESS_DENIED;
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved)) path = resolved;
  }
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (int error = MakeDirectories(path.substr(0, slash))) return StatusFromErrno(error);
  }
  int lock = -1;
  if (LONG status = LockRoot(path, &lock)) return status;
  RemoveStaleTemporaries(path);
  Key tree;
  mode_t mode = root == Root::kCurrentUser ? 0600 : 0644;
  LONG status = LoadFile(path, root, &tree, nullptr, &mode);
  bool changed = false;
  if (status == ERROR_SUCCESS) status = change(&tree, &changed);
  if (status == ERROR_SUCCESS && changed) {
    std::string text;
    status = FormatTextWithin(tree, root, kMaxTextBytes, &text)
                 ? ReplaceFile(path, text, mode)
                 : ERROR_CANTWRITE;
  }
  close(lock);  // releases the lock
  return status;
}

}  // namespace registry
}  // namespace winapi
