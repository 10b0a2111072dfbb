#include "winapi/posix/core/path_lookup.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string_view>

#include "winapi/posix/core/text.h"

namespace winapi {
namespace internal {
namespace {

bool EntryExists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// Lists `folder` (the current folder when empty) into *match: the name in it
// that equals `name` under case folding, the first in byte order when there
// are several; empty when there is none, or when `name` itself is there (the
// exact name wins). False when the folder cannot be listed as given. Reads
// the listing straight from its descriptor: one open, the reads and a close.
bool MatchInFolder(const std::string& folder, std::string_view name, std::string* match) {
  match->clear();
  const int fd =
      open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  constexpr size_t kListing = 32768;
  const std::unique_ptr<char[]> listing(new char[kListing]);
  bool exact = false;
  while (!exact) {
    const ssize_t got = getdents64(fd, listing.get(), kListing);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(listing.get() + at);
      at += entry->d_reclen;
      const std::string_view candidate(entry->d_name);
      if (candidate == name) {
        exact = true;
        break;
      }
      if (candidate == "." || candidate == ".." || !EqualsIgnoringAsciiCase(candidate, name))
        continue;
      if (match->empty() || candidate < *match) match->assign(candidate);
    }
  }
  close(fd);
  if (exact) match->clear();
  return true;
}

}  // namespace

bool FindPathIgnoringCase(std::string* posix_path) {
  const std::string& path = *posix_path;
  // Mostly only the last name is missing, in a folder that exists as given
  // (every folder on the way then exists as given too): that folder is the
  // only one to list, and the folders on the way need no check of their own.
  const size_t last_separator = path.rfind('/');
  const size_t name_start = last_separator == std::string::npos ? 0 : last_separator + 1;
  const std::string_view name = std::string_view(path).substr(name_start);
  if (!name.empty() && name != "." && name != "..") {
    const std::string folder = path.substr(0, name_start);
    std::string match;
    if (MatchInFolder(folder, name, &match)) {
      if (match.empty()) return false;
      *posix_path = folder + match;
      return true;
    }
  }

  std::string out;
  bool replaced = false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string_view component = std::string_view(path).substr(start, end - start);
    // out[0, folder_length) is the folder the component lies in, as found
    // so far (copied only when it must be listed, so that a long run of "."
    // costs no more than its length).
    const size_t folder_length = out.size();
    out.append(component);
    if (!component.empty() && component != "." && component != ".." && !EntryExists(out)) {
      std::string match;
      MatchInFolder(out.substr(0, folder_length), component, &match);
      if (match.empty()) {
        // Nothing further can exist; the rest stays as given.
        out.append(path, end, std::string::npos);
        break;
      }
      out.resize(folder_length);
      out.append(match);
      replaced = true;
    }
    if (end == path.size()) break;
    out.push_back('/');
    start = end + 1;
  }
  if (replaced) *posix_path = out;
  return replaced;
}

}  // namespace internal
}  // namespace winapi
