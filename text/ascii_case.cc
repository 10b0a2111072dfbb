/*
 * Folds and compares byte and UTF-16 text through one pair of templates, the character type
 * selecting the FoldAsciiCase overload.
 */
#include "text/ascii_case.h"

namespace text {

namespace {

template <typename Char>
std::basic_string<Char> Folded(std::basic_string_view<Char> text) {
  std::basic_string<Char> out(text);
  for (Char& c : out) c = FoldAsciiCase(c);
  return out;
}

template <typename Char>
bool EqualFolded(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  // The loop indexes both texts by the length of a, so unequal lengths must leave first; two empty
  // texts compare equal.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAsciiCase(a[i]) != FoldAsciiCase(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string FoldedAsciiCase(std::string_view text) { return Folded(text); }

WideString FoldedAsciiCase(WideStringView text) { return Folded(text); }

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) { return EqualFolded(a, b); }

bool EqualsIgnoringAsciiCase(WideStringView a, WideStringView b) { return EqualFolded(a, b); }

}  // namespace text
