#include "base/strings/string_util.h"

#include <utility>

#include "text/ascii_case.h"

namespace base {

const WideChar kWideWhitespace[] = {0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085,
                                    0x00A0, 0x1680, 0x180E, 0x2000, 0x2001, 0x2002, 0x2003,
                                    0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A,
                                    0x200C, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0};

const char kAsciiWhitespace[] = "\t\n\v\f\r ";

namespace {

template <typename Char>
bool InSet(Char c, const Char* set) {
  for (; *set != 0; ++set) {
    if (*set == c) return true;
  }
  return false;
}

// Membership in kWideWhitespace. Every member is at most U+0020 or one of
// U+0085, U+00A0 and U+1680 and above, so the units of most text are ruled
// out by one range test before the table is searched.
struct InWideWhitespace {
  bool operator()(WideChar c) const {
    const uint16_t unit = static_cast<uint16_t>(c);
    if ((unit > 0x20 && unit < 0x85) || (unit > 0xA0 && unit < 0x1680)) return false;
    return InSet(c, kWideWhitespace);
  }
};

// Membership in a zero-terminated set.
template <typename Char>
struct InGivenSet {
  const Char* set;
  bool operator()(Char c) const { return InSet(c, set); }
};

// The kept range of `input`: [*first, *last) without the leading and/or
// trailing units `in_set` accepts. Returns the ends stripped, as StripChars
// does; an input made only of set members gives an empty range.
template <typename Char, typename InSetFn>
StripEnds KeptRange(std::basic_string_view<Char> input, InSetFn in_set, StripEnds ends,
                    size_t* first, size_t* last) {
  const size_t length = input.size();
  *first = 0;
  *last = length;
  if (length == 0) return STRIP_NONE;
  if (ends & STRIP_FRONT) {
    while (*first < length && in_set(input[*first])) ++*first;
  }
  if (*first == length) return ends;
  if (ends & STRIP_BACK) {
    while (*last > *first && in_set(input[*last - 1])) --*last;
  }
  int stripped = STRIP_NONE;
  if (*first != 0) stripped |= STRIP_FRONT;
  if (*last != length) stripped |= STRIP_BACK;
  return static_cast<StripEnds>(stripped);
}

template <typename String, typename InSetFn>
StripEnds StripCharsT(const String& input, InSetFn in_set, StripEnds ends, String* output) {
  size_t first = 0;
  size_t last = 0;
  const StripEnds stripped = KeptRange(std::basic_string_view<typename String::value_type>(input),
                                       in_set, ends, &first, &last);
  if (first == last) {
    output->clear();
  } else if (stripped != STRIP_NONE || output != &input) {
    // Built apart and moved in, so that `output` may be `input` itself.
    String kept(input, first, last - first);
    *output = std::move(kept);
  }
  return stripped;
}

}  // namespace

StripEnds StripChars(const std::string& input, const char* set, StripEnds ends,
                     std::string* output) {
  return StripCharsT(input, InGivenSet<char>{set}, ends, output);
}

StripEnds StripChars(const WideString& input, const WideChar* set, StripEnds ends,
                     WideString* output) {
  return StripCharsT(input, InGivenSet<WideChar>{set}, ends, output);
}

StripEnds StripWhitespace(const WideString& input, StripEnds ends, WideString* output) {
  return StripCharsT(input, InWideWhitespace(), ends, output);
}

WideStringView TrimWhitespace(WideStringView input, StripEnds ends) {
  size_t first = 0;
  size_t last = 0;
  KeptRange(input, InWideWhitespace(), ends, &first, &last);
  return input.substr(first, last - first);
}

StripEnds StripAsciiWhitespace(const std::string& input, StripEnds ends, std::string* output) {
  return StripChars(input, kAsciiWhitespace, ends, output);
}

bool IsStringASCII(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) > 0x7F) return false;
  }
  return true;
}

bool IsStringASCII(const WideString& text) {
  for (WideChar c : text) {
    if (static_cast<uint16_t>(c) > 0x7F) return false;
  }
  return true;
}

bool BeginsWith(WideStringView text, WideStringView prefix, bool case_sensitive) {
  if (prefix.size() > text.size()) return false;
  const WideStringView start = text.substr(0, prefix.size());
  return case_sensitive ? start == prefix : text::EqualsIgnoringAsciiCase(start, prefix);
}

void LowerAsciiInPlace(std::string* text) {
  for (char& c : *text) c = text::FoldAsciiCase(c);
}

void UpperAsciiInPlace(std::string* text) {
  for (char& c : *text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  }
}

std::string LowerAsciiCopy(const std::string& text) { return text::FoldedAsciiCase(text); }

}  // namespace base
