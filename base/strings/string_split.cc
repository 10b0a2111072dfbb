#include "base/strings/string_split.h"

#include "base/logging.h"
#include "base/strings/string_util.h"

namespace base {

void SplitAtChar(const std::string& text, char separator, std::vector<std::string>* pieces) {
  // The separator must be a plain ASCII byte: a lead or continuation byte of
  // UTF-8 would split characters apart.
  const signed char c = static_cast<signed char>(separator);
  CHECK_AT("strings/string_split", 47, c >= 0);
  CHECK_AT("strings/string_split", 49, c < 0x7F);

  pieces->clear();
  const size_t length = text.size();
  size_t start = 0;
  for (size_t i = 0; i <= length; ++i) {
    if (i != length && text[i] != separator) continue;
    std::string piece;
    StripAsciiWhitespace(text.substr(start, i - start), STRIP_BOTH, &piece);
    // A blank text gives no pieces at all, but once a separator has been seen
    // the trailing piece counts even when empty ("1." is "1" and "").
    if (i != length || !piece.empty() || !pieces->empty()) pieces->push_back(std::move(piece));
    start = i + 1;
  }
}

}  // namespace base
