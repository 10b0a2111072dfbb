#include "base/strings/string_number_conversions.h"

#include <array>

#include "base/logging.h"

namespace base {

std::string FormatInt(int32_t value) {
  // Three characters per byte of the integer and one for the sign: more than
  // the eleven of "-2147483648", so the checks below never fire.
  std::array<char, 3 * sizeof(int32_t) + 1> outbuf;
  auto it = outbuf.end();
  uint32_t magnitude = static_cast<uint32_t>(value);
  if (value < 0) magnitude = 0u - magnitude;
  do {
    --it;
    CHECK_AT("strings/string_number_conversions", 83, it != outbuf.begin());
    *it = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) {
    --it;
    CHECK_AT("strings/string_number_conversions", 91, it != outbuf.begin());
    *it = '-';
  }
  return std::string(it, outbuf.end());
}

namespace {

constexpr int32_t kMax = 2147483647;
constexpr int32_t kMin = -kMax - 1;

bool IsParseWhitespace(char c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }

// Decimal digits only. On a stray character *out keeps the digits before it;
// on overflow it holds the saturated limit.
bool ParseDigits(std::string_view digits, bool negative, int32_t* out) {
  *out = 0;
  if (digits.empty()) return false;
  for (size_t i = 0; i < digits.size(); ++i) {
    const char c = digits[i];
    if (c < '0' || c > '9') return false;
    const int32_t digit = c - '0';
    if (negative) {
      if (i != 0 && (*out < kMin / 10 || (*out == kMin / 10 && digit > -(kMin % 10)))) {
        *out = kMin;
        return false;
      }
      *out = *out * 10 - digit;
    } else {
      if (i != 0 && (*out > kMax / 10 || (*out == kMax / 10 && digit > kMax % 10))) {
        *out = kMax;
        return false;
      }
      *out = *out * 10 + digit;
    }
  }
  return true;
}

}  // namespace

bool ParseInt(std::string_view text, int32_t* out) {
  bool valid = true;
  size_t begin = 0;
  while (begin < text.size() && IsParseWhitespace(text[begin])) ++begin;
  // Leading blanks make the text invalid, but the value is still parsed.
  if (begin != 0) valid = false;
  text.remove_prefix(begin);

  bool parsed;
  if (!text.empty() && text[0] == '-') {
    parsed = ParseDigits(text.substr(1), true, out);
  } else {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    parsed = ParseDigits(text, false, out);
  }
  return parsed && valid;
}

}  // namespace base
