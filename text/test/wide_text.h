// Test helpers for text written unit by unit or byte by byte, for the tests
// of every layer (the text library is at the bottom, so all of them can use
// it).
#ifndef TEXT_TEST_WIDE_TEXT_H_
#define TEXT_TEST_WIDE_TEXT_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "text/wide.h"

namespace text {
namespace test {

// The text made of exactly these UTF-16 code units, lone surrogates and NULs
// included.
inline WideString Units(std::initializer_list<uint16_t> units) {
  WideString text;
  for (uint16_t unit : units) text.push_back(static_cast<WideChar>(unit));
  return text;
}

// ASCII text as wide text, one unit per byte.
inline WideString Widen(const std::string& ascii) { return WideString(ascii.begin(), ascii.end()); }

// The code units of `text` as numbers, so that a failed comparison prints
// them readably on every platform.
inline std::vector<uint16_t> AsVector(const WideString& text) {
  return std::vector<uint16_t>(text.begin(), text.end());
}

// The bytes as upper-case hex pairs separated by spaces ("C3 A9"), so that a
// failed comparison of bytes that are not UTF-8 prints readably.
inline std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (char c : bytes) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (!hex.empty()) hex += ' ';
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

}  // namespace test
}  // namespace text

#endif  // TEXT_TEST_WIDE_TEXT_H_
