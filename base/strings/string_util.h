// Stripping, ASCII tests, ASCII case mapping and prefix tests. Pure functions:
// no locale, no state.
#ifndef BASE_STRINGS_STRING_UTIL_H_
#define BASE_STRINGS_STRING_UTIL_H_

#include <string>
#include <string_view>

#include "text/wide.h"

namespace base {

// Which ends to strip, and which ends were stripped.
enum StripEnds {
  STRIP_NONE = 0,
  STRIP_FRONT = 1,
  STRIP_BACK = 2,
  STRIP_BOTH = 3,
};

// The 27 wide whitespace units, zero-terminated. U+200B is not whitespace
// here; U+200C is.
extern const WideChar kWideWhitespace[];
// "\t\n\v\f\r ".
extern const char kAsciiWhitespace[];

// Copies `input` without the leading and/or trailing units found in the
// zero-terminated `set` into `output` (which may be `input` itself). Returns
// the ends actually stripped; an input made only of set members becomes empty
// and reports the requested ends, an empty input reports STRIP_NONE.
StripEnds StripChars(const std::string& input, const char* set, StripEnds ends,
                     std::string* output);
StripEnds StripChars(const WideString& input, const WideChar* set, StripEnds ends,
                     WideString* output);

// StripChars with kWideWhitespace / kAsciiWhitespace.
StripEnds StripWhitespace(const WideString& input, StripEnds ends, WideString* output);
StripEnds StripAsciiWhitespace(const std::string& input, StripEnds ends, std::string* output);
// The part of `input` StripWhitespace would keep, as a view into it: no copy.
WideStringView TrimWhitespace(WideStringView input, StripEnds ends);

// True when every byte / unit is at most 0x7F (and for empty input).
bool IsStringASCII(std::string_view text);
bool IsStringASCII(const WideString& text);

// Whether `text` starts with `prefix`. Without case sensitivity only 'A'-'Z'
// fold to 'a'-'z'; other units, non-ASCII letters included, compare as they
// are. An empty prefix begins every text.
bool BeginsWith(WideStringView text, WideStringView prefix, bool case_sensitive);

// ASCII-only case mapping: bytes outside 'A'-'Z' (or 'a'-'z') never change.
void LowerAsciiInPlace(std::string* text);
void UpperAsciiInPlace(std::string* text);
std::string LowerAsciiCopy(const std::string& text);

}  // namespace base

#endif  // BASE_STRINGS_STRING_UTIL_H_
