#include "winapi/posix/registry_format/internal/quoted.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace winapi {
namespace registry {

bool ParseQuoted(std::string_view text, size_t* at, std::string* out, Backslashes* backslashes) {
  size_t i = *at + 1;
  if (out) out->clear();
  // The next quote, found once for all the escapes before it.
  const char* quote = nullptr;
  while (i < text.size()) {
    // The characters up to the next quote or backslash, in one piece.
    const char* begin = text.data() + i;
    const size_t rest = text.size() - i;
    if (!quote || quote < begin) {
      quote = static_cast<const char*>(std::memchr(begin, '"', rest));
      if (!quote) quote = begin + rest;
    }
    const char* plain_end = quote;
    const size_t stop = i + static_cast<size_t>(backslashes->Find(begin, plain_end) - begin);
    if (out) out->append(text.data() + i, stop - i);
    if (stop == text.size()) return false;
    if (text[stop] == '"') {
      *at = stop + 1;
      return true;
    }
    if (stop + 1 == text.size() || (text[stop + 1] != '\\' && text[stop + 1] != '"')) return false;
    if (out) out->push_back(text[stop + 1]);
    i = stop + 2;
  }
  return false;
}

}  // namespace registry
}  // namespace winapi
