#include "winapi/posix/core/path_lookup.h"

#include <dirent.h>
#include <sys/stat.h>

#include <string_view>

#include "winapi/posix/core/text.h"

namespace winapi {
namespace internal {
namespace {

bool EntryExists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// The name in `folder` that equals `name` under case folding, the first in
// byte order when there are several; empty when there is none.
std::string MatchInFolder(const std::string& folder, std::string_view name) {
  DIR* listing = opendir(folder.empty() ? "." : folder.c_str());
  if (!listing) return {};
  std::string best;
  while (const dirent* entry = readdir(listing)) {
    const std::string_view candidate(entry->d_name);
    if (candidate == "." || candidate == ".." || !EqualsIgnoringAsciiCase(candidate, name))
      continue;
    if (best.empty() || candidate < best) best = std::string(candidate);
  }
  closedir(listing);
  return best;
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
    if (folder.empty() || EntryExists(folder)) {
      if (EntryExists(path)) return false;
      const std::string match = MatchInFolder(folder, name);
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
      const std::string match = MatchInFolder(out.substr(0, folder_length), component);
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
