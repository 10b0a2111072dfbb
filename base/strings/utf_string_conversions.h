// Conversions between UTF-8, UTF-16 and ASCII text. The UTF conversions are
// those of the text library's codec (text/utf_codec.h): they never fail
// outright, each malformed sequence becomes one U+FFFD.
#ifndef BASE_STRINGS_UTF_STRING_CONVERSIONS_H_
#define BASE_STRINGS_UTF_STRING_CONVERSIONS_H_

#include <string>
#include <string_view>

#include "text/utf_codec.h"
#include "text/wide.h"

namespace base {

// The codec's own: code points one at a time (valid, read, appended), and
// whole texts converted into a new string.
using text::AppendUtf16;
using text::AppendUtf8;
using text::CodePoint;
using text::IsValidCodePoint;
using text::kInvalidCodePoint;
using text::ReadUtf16CodePoint;
using text::ReadUtf8CodePoint;
using text::Utf8FromWide;
using text::WideFromUtf8;

// The conversion loops with an int length, as the library's callers count:
// append to `output`, return false when a replacement character had to be
// used. A length below 1 appends nothing.
bool Utf8ToUtf16Units(const char* bytes, int length, WideString* output);
bool Utf16ToUtf8Bytes(const WideChar* units, int length, std::string* output);

// Decodes the trail bytes that the lead byte `lead` (0xC0 to 0xFD) announces.
// *index is just past the lead on entry. A well-formed sequence (no overlong
// form, no surrogate, nothing above U+10FFFF) gives its code point and moves
// *index past its trail bytes. Anything else gives kInvalidCodePoint and
// moves *index over the continuation bytes right after the lead, at most as
// many as it announced: the part of the input one U+FFFD stands for. Any
// other lead byte gives kInvalidCodePoint and leaves *index alone.
CodePoint DecodeUtf8Tail(const char* bytes, int* index, int length, unsigned char lead);

// One unit per byte; the input is ASCII by contract.
WideString WideFromAscii(std::string_view ascii);
// One byte per unit, keeping the low 8 bits; reports non-ASCII input through
// a check.
std::string AsciiFromWide(const WideString& wide);

}  // namespace base

#endif  // BASE_STRINGS_UTF_STRING_CONVERSIONS_H_
