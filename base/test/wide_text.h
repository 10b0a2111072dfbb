// Test helpers for wide text written unit by unit.
#ifndef BASE_TEST_WIDE_TEXT_H_
#define BASE_TEST_WIDE_TEXT_H_

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "text/wide.h"

namespace base {
namespace test {

// The text made of exactly these UTF-16 code units, lone surrogates and NULs
// included.
inline WideString Units(std::initializer_list<uint16_t> units) {
  WideString text;
  for (uint16_t unit : units) text.push_back(static_cast<WideChar>(unit));
  return text;
}

// The code units of `text` as numbers, so that a failed comparison prints
// them readably on every platform.
inline std::vector<uint16_t> AsVector(const WideString& text) {
  return std::vector<uint16_t>(text.begin(), text.end());
}

}  // namespace test
}  // namespace base

#endif  // BASE_TEST_WIDE_TEXT_H_
