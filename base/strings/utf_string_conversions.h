// Conversions between UTF-8, UTF-16 and ASCII text. The UTF conversions never
// fail outright: each malformed sequence becomes one U+FFFD.
#ifndef BASE_STRINGS_UTF_STRING_CONVERSIONS_H_
#define BASE_STRINGS_UTF_STRING_CONVERSIONS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "winapi/wide.h"

namespace base {

// A code point; kInvalidCodePoint marks a rejected sequence in the decoder.
typedef int32_t CodePoint;
constexpr CodePoint kInvalidCodePoint = -1;

// Below U+D800, or U+E000..U+10FFFF. Noncharacters (U+FFFE...) are valid.
bool IsValidCodePoint(CodePoint code_point);

WideString WideFromUtf8(std::string_view utf8);
std::string Utf8FromWide(WideStringView wide);

// The conversion loops: append to `output`, return false when a replacement
// character had to be used.
bool Utf8ToUtf16Units(const char* bytes, int length, WideString* output);
bool Utf16ToUtf8Bytes(const WideChar* units, int length, std::string* output);

// Reads one code point starting at *index and leaves *index on the last
// element used. Returns whether the code point is valid.
bool ReadUtf8CodePoint(const char* bytes, int length, int* index, CodePoint* code_point);
bool ReadUtf16CodePoint(const WideChar* units, int length, int* index, CodePoint* code_point);

// Append the encoding of a valid code point; return the units appended.
int AppendUtf8(CodePoint code_point, std::string* output);
int AppendUtf16(CodePoint code_point, WideString* output);

// Decodes the trail bytes of a lead byte from 0xC0 to 0xFD; *index points
// just past the lead. Returns the code point or kInvalidCodePoint.
CodePoint DecodeUtf8Tail(const char* bytes, int* index, int length, unsigned char lead);

// One unit per byte; the input is ASCII by contract.
WideString WideFromAscii(std::string_view ascii);
// One byte per unit, keeping the low 8 bits; reports non-ASCII input through
// a check.
std::string AsciiFromWide(const WideString& wide);

}  // namespace base

#endif  // BASE_STRINGS_UTF_STRING_CONVERSIONS_H_
