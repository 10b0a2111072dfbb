// Conversions between UTF-8, UTF-16 and ASCII text. The UTF conversions
// (utf_codec.h, included here) never fail outright: each malformed sequence
// becomes one U+FFFD.
#ifndef BASE_STRINGS_UTF_STRING_CONVERSIONS_H_
#define BASE_STRINGS_UTF_STRING_CONVERSIONS_H_

#include <string>
#include <string_view>

#include "base/strings/utf_codec.h"
#include "winapi/wide.h"

namespace base {

// One unit per byte; the input is ASCII by contract.
WideString WideFromAscii(std::string_view ascii);
// One byte per unit, keeping the low 8 bits; reports non-ASCII input through
// a check.
std::string AsciiFromWide(const WideString& wide);

}  // namespace base

#endif  // BASE_STRINGS_UTF_STRING_CONVERSIONS_H_
