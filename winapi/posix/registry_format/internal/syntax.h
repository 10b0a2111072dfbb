// What the reader and the writer of registry-file text share: its header
// line, its blanks and its hex digits. Private to the registry format.
#ifndef WINAPI_POSIX_REGISTRY_FORMAT_INTERNAL_SYNTAX_H_
#define WINAPI_POSIX_REGISTRY_FORMAT_INTERNAL_SYNTAX_H_

#include <string_view>

namespace winapi {
namespace registry {

inline constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

inline bool IsSpace(char c) { return IsBlank(c) || c == '\r'; }

inline std::string_view TrimSpaces(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Most lines have nothing to trim: they cost two comparisons.
inline std::string_view Trim(std::string_view text) {
  if (text.empty() || (!IsSpace(text.front()) && !IsSpace(text.back()))) return text;
  return TrimSpaces(text);
}

constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace registry
}  // namespace winapi

#endif  // WINAPI_POSIX_REGISTRY_FORMAT_INTERNAL_SYNTAX_H_
