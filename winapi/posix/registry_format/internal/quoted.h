// Quoted names and strings of registry-file text, as the reader takes them
// apart. Private to the registry format.
#ifndef WINAPI_POSIX_REGISTRY_FORMAT_INTERNAL_QUOTED_H_
#define WINAPI_POSIX_REGISTRY_FORMAT_INTERNAL_QUOTED_H_

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace winapi {
namespace registry {

// The backslashes of a text read front to back. Most lines have none: one
// search finds the next backslash for all the lines before it, instead of a
// search in every quoted piece.
class Backslashes {
 public:
  explicit Backslashes(std::string_view text)
      : end_(text.data() + text.size()), from_(end_), next_(end_) {}

  // The first backslash in [begin, end) (both within the text), or end.
  const char* Find(const char* begin, const char* end) {
    // Known: no backslash in [from_, next_), and next_ is one (or the end).
    if (begin < from_ || begin > next_) {
      const void* found = std::memchr(begin, '\\', static_cast<size_t>(end_ - begin));
      from_ = begin;
      next_ = found ? static_cast<const char*>(found) : end_;
    }
    return std::min(next_, end);
  }

 private:
  const char* const end_;
  const char* from_;
  const char* next_;
};

// A quoted name or string starting at text[*at] == '"'. Only \\ and \" are
// escapes, as in exported files. A null `out` only checks it. `backslashes`
// covers `text`.
bool ParseQuoted(std::string_view text, size_t* at, std::string* out, Backslashes* backslashes);

}  // namespace registry
}  // namespace winapi

#endif  // WINAPI_POSIX_REGISTRY_FORMAT_INTERNAL_QUOTED_H_
