// The UTF-8 <-> UTF-16 codec of the whole tree: the library's conversions
// (base/strings/utf_string_conversions.h) and the Windows API layer's both
// run on it. It depends on nothing but the standard library and wide.h.
//
// Malformed input never stops a conversion. By default each malformed
// sequence becomes one U+FFFD: the lead byte together with the continuation
// bytes right after it, at most as many as the lead announced (so F5 80 80 80
// is one U+FFFD, and E2 28 A1 is U+FFFD '(' U+FFFD); an unpaired surrogate
// in UTF-16 is one U+FFFD, and the unit after it is read afresh.
#ifndef TEXT_UTF_CODEC_H_
#define TEXT_UTF_CODEC_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "text/wide.h"

namespace text {

// A code point; kInvalidCodePoint marks a rejected sequence in the decoder.
typedef int32_t CodePoint;
constexpr CodePoint kInvalidCodePoint = -1;

// Below U+D800, or U+E000..U+10FFFF. Noncharacters (U+FFFE...) are valid.
bool IsValidCodePoint(CodePoint code_point);

// What becomes of input that is not well formed.
enum class MalformedInput {
  // Each malformed sequence becomes one U+FFFD, as described above.
  kReplace,
  // Lossless for bytes that are not UTF-8 ("surrogate escape"): from UTF-8,
  // each byte that does not begin a valid sequence becomes the unpaired
  // surrogate U+DC80..U+DCFF holding it, and decoding resumes at the next
  // byte; to UTF-8, such a surrogate becomes its byte again and any other
  // unpaired surrogate U+FFFD. Bytes below 0x80 always decode, so no escape
  // ever stands for one.
  kEscapeBytes,
};

// The conversion loops: append to `output`, return false when the input was
// not well formed (a replacement or an escape had to be used).
bool Utf8ToUtf16(std::string_view utf8, WideString* output,
                 MalformedInput malformed = MalformedInput::kReplace);
bool Utf16ToUtf8(WideStringView wide, std::string* output,
                 MalformedInput malformed = MalformedInput::kReplace);

// The same into a new string, malformed input replaced.
WideString WideFromUtf8(std::string_view utf8);
std::string Utf8FromWide(WideStringView wide);

// Reads one code point starting at *index and leaves *index on the last
// element used. Returns whether the code point is valid.
bool ReadUtf8CodePoint(const char* bytes, int length, int* index, CodePoint* code_point);
bool ReadUtf16CodePoint(const WideChar* units, int length, int* index, CodePoint* code_point);

// Append the encoding of a valid code point; return the units appended.
int AppendUtf8(CodePoint code_point, std::string* output);
int AppendUtf16(CodePoint code_point, WideString* output);

}  // namespace text

#endif  // TEXT_UTF_CODEC_H_
