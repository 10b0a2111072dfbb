// ASCII case folding, as the system does for the names it compares without
// case (file, module and environment names, registry keys and values): 'A'-'Z'
// become 'a'-'z'; every other byte or unit, non-ASCII letters included, is
// kept. A byte-wise fold never changes part of a multi-byte UTF-8 sequence.
#ifndef TEXT_ASCII_CASE_H_
#define TEXT_ASCII_CASE_H_

#include <string>
#include <string_view>

#include "text/wide.h"

namespace text {

// One byte or UTF-16 unit, folded.
inline char FoldAsciiCase(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}
inline WideChar FoldAsciiCase(WideChar c) {
  return c >= 'A' && c <= 'Z' ? static_cast<WideChar>(c + ('a' - 'A')) : c;
}

// A copy of `text` with every byte or unit folded.
std::string FoldedAsciiCase(std::string_view text);
WideString FoldedAsciiCase(WideStringView text);

// Whether `a` and `b` are equal once folded (of equal length, then).
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);
bool EqualsIgnoringAsciiCase(WideStringView a, WideStringView b);

}  // namespace text

#endif  // TEXT_ASCII_CASE_H_
