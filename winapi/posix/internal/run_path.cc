/*
 * Splits a search list into folders and replaces the '$' tokens in them, working on text alone, so
 * "." and ".." stay as written. RunPathFolders cuts the list and passes each non-empty element to
 * ExpandDynamicStrings, which asks TokenLength at each '$' whether a known token starts there.
 * OriginOf is separate: it derives a folder from a file name, in a form that fits the `origin`
 * value.
 */
#include "winapi/posix/internal/run_path.h"

#include <unordered_set>

namespace winapi {
namespace internal {
namespace {

bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The length of the token `name` at the start of `text` (after its '$'),
// braces included, or 0 when it does not start there: an unbraced name must
// not run on into more name characters.
size_t TokenLength(std::string_view text, std::string_view name) {
  const bool braced = !text.empty() && text[0] == '{';
  if (braced) text.remove_prefix(1);
  if (text.substr(0, name.size()) != name) return 0;
  text.remove_prefix(name.size());
  // The 2 counts both braces: "{LIB}" gives 3 + 2 = 5.
  if (braced) return !text.empty() && text[0] == '}' ? name.size() + 2 : 0;
  return !text.empty() && IsNameCharacter(text[0]) ? 0 : name.size();
}

}  // namespace

bool ExpandDynamicStrings(std::string_view text, const DynamicStringValues& values,
                          std::string* out) {
  out->clear();
  const struct {
    std::string_view name;
    const std::string* value;
  } kTokens[] = {{"ORIGIN", &values.origin}, {"PLATFORM", &values.platform}, {"LIB", &values.lib}};
  size_t at = 0;
  while (at < text.size()) {
    const size_t dollar = text.find('$', at);
    if (dollar == std::string_view::npos) {
      out->append(text.substr(at));
      break;
    }
    out->append(text.substr(at, dollar - at));
    at = dollar + 1;
    bool replaced = false;
    for (const auto& token : kTokens) {
      const size_t length = TokenLength(text.substr(at), token.name);
      if (length == 0) continue;
      // `*out` then holds only the text gathered so far; RunPathFolders drops such an element.
      if (token.value->empty()) return false;
      out->append(*token.value);
      // Moves past the token in `text`, so a '$' inside the inserted value is never expanded
      // again.
      at += length;
      replaced = true;
      break;
    }
    if (!replaced) out->push_back('$');
  }
  return true;
}

std::vector<std::string> RunPathFolders(std::string_view list, const DynamicStringValues& values,
                                        std::string_view separators) {
  std::vector<std::string> folders;
  std::unordered_set<std::string> seen;
  size_t start = 0;
  for (;;) {
    const size_t end = list.find_first_of(separators, start);
    const std::string_view element =
        list.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string folder;
    bool keep = true;
    if (!element.empty()) {
      keep = ExpandDynamicStrings(element, values, &folder) && !folder.empty();
      if (keep) {
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        if (folder.back() != '/') folder.push_back('/');
      }
    }
    // Compared after the slashes are folded, so "/a//" and "/a" count as one folder.
    if (keep && seen.insert(folder).second) folders.push_back(std::move(folder));
    // Tested last, so an empty list or a trailing separator still gives an empty element.
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return folders;
}

std::string OriginOf(const std::string& realname, const std::string& current_folder) {
  std::string full = realname;
  // A `current_folder` of "/" makes "//x.so", whose last slash is at 1, so the result is still
  // "/".
  if (full.empty() || full[0] != '/') full = current_folder + "/" + full;
  const size_t slash = full.rfind('/');
  return slash == 0 ? std::string("/") : full.substr(0, slash);
}

}  // namespace internal
}  // namespace winapi
