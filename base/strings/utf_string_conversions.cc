#include "base/strings/utf_string_conversions.h"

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
  for (WideChar unit : wide) result.push_back(static_cast<char>(static_cast<uint16_t>(unit) & 0xFF));
  return result;
}

}  // namespace base
