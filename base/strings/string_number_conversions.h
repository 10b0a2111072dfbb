// Strict decimal conversions between text and 32-bit integers.
#ifndef BASE_STRINGS_STRING_NUMBER_CONVERSIONS_H_
#define BASE_STRINGS_STRING_NUMBER_CONVERSIONS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// Decimal text of `value`: "0", "-5", "-2147483648".
std::string FormatInt(int32_t value);

// Parses an optional sign and decimal digits. Returns true only when the
// whole text is such a number within range; otherwise *out still receives
// the value of the digits read so far, the saturated limit on overflow, or 0
// when no digit was read. Leading whitespace is skipped but makes it false.
bool ParseInt(std::string_view text, int32_t* out);

}  // namespace base

#endif  // BASE_STRINGS_STRING_NUMBER_CONVERSIONS_H_
