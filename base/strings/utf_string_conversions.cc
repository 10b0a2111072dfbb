#include "base/strings/utf_string_conversions.h"

#include <algorithm>
#include <cstring>

#include "base/logging.h"
#include "base/strings/string_util.h"

namespace base {

bool Utf8ToUtf16Units(const char* bytes, int length, WideString* output) {
  if (length < 1) return true;
  return text::Utf8ToUtf16(std::string_view(bytes, static_cast<size_t>(length)), output);
}

bool Utf16ToUtf8Bytes(const WideChar* units, int length, std::string* output) {
  if (length < 1) return true;
  return text::Utf16ToUtf8(WideStringView(units, static_cast<size_t>(length)), output);
}

CodePoint DecodeUtf8Tail(const char* bytes, int* index, int length, unsigned char lead) {
  if (lead < 0xC0 || lead > 0xFD || *index < 0) return kInvalidCodePoint;
  // The codec reads a sequence from its lead byte. The lead and the bytes
  // after *index that a sequence may use (five trail bytes at most) are
  // copied together, so that the lead need not lie at bytes[*index - 1] and
  // the codec sees exactly as many bytes as remain: a tail cut by `length`
  // is cut in the copy too.
  constexpr int kLongestTail = 5;
  const int remaining = std::max(0, length - *index);
  const int copied = std::min(remaining, kLongestTail);
  char sequence[1 + kLongestTail];
  sequence[0] = static_cast<char>(lead);
  if (copied > 0) std::memcpy(sequence + 1, bytes + *index, static_cast<size_t>(copied));
  int last = 0;
  CodePoint code_point = kInvalidCodePoint;
  if (!ReadUtf8CodePoint(sequence, 1 + copied, &last, &code_point)) code_point = kInvalidCodePoint;
  // The codec leaves `last` on the last byte it used; the lead was byte 0.
  *index += last;
  return code_point;
}

WideString WideFromAscii(std::string_view ascii) {
  WideString result;
  result.reserve(ascii.size());
  // Bytes above 0x7F (outside the contract) become U+0080..U+00FF rather
  // than sign-extended units.
  for (char c : ascii) result.push_back(static_cast<WideChar>(static_cast<unsigned char>(c)));
  return result;
}

std::string AsciiFromWide(const WideString& wide) {
  CHECK_AT("strings/string_util", 370, IsStringASCII(wide)) << wide;
  std::string result;
  result.reserve(wide.size());
  for (WideChar unit : wide)
    result.push_back(static_cast<char>(static_cast<uint16_t>(unit) & 0xFF));
  return result;
}

}  // namespace base
