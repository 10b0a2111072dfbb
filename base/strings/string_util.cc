#include "base/strings/string_util.h"

#include <utility>

namespace base {

const WideChar kWideWhitespace[] = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680, 0x180E,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009,
    0x200A, 0x200C, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0};

const char kAsciiWhitespace[] = "\t\n\v\f\r ";

namespace {

template <typename Char>
bool InSet(Char c, const Char* set) {
  for (; *set != 0; ++set) {
    if (*set == c) return true;
  }
  return false;
}

template <typename String>
StripEnds StripCharsT(const String& input, const typename String::value_type* set,
                      StripEnds ends, String* output) {
  const size_t length = input.size();
  if (length == 0) {
    output->clear();
    return STRIP_NONE;
  }
  const size_t last = length - 1;
  constexpr size_t kNone = static_cast<size_t>(-1);

  size_t first_kept = 0;
  if (ends & STRIP_FRONT) {
    first_kept = kNone;
    for (size_t i = 0; i < length; ++i) {
      if (!InSet(input[i], set)) {
        first_kept = i;
        break;
      }
    }
  }
  size_t last_kept = last;
  if (ends & STRIP_BACK) {
    last_kept = kNone;
    for (size_t i = length; i-- > 0;) {
      if (!InSet(input[i], set)) {
        last_kept = i;
        break;
      }
    }
  }
  if (first_kept == kNone || last_kept == kNone) {
    output->clear();
    return ends;
  }

  // Built apart and moved in, so that `output` may be `input` itself.
  String kept(input, first_kept, last_kept - first_kept + 1);
  *output = std::move(kept);
  int stripped = STRIP_NONE;
  if (first_kept != 0) stripped |= STRIP_FRONT;
  if (last_kept != last) stripped |= STRIP_BACK;
  return static_cast<StripEnds>(stripped);
}

}  // namespace

StripEnds StripChars(const std::string& input, const char* set, StripEnds ends,
                     std::string* output) {
  return StripCharsT(input, set, ends, output);
}

StripEnds StripChars(const WideString& input, const WideChar* set, StripEnds ends,
                     WideString* output) {
  return StripCharsT(input, set, ends, output);
}

StripEnds StripWhitespace(const WideString& input, StripEnds ends, WideString* output) {
  return StripChars(input, kWideWhitespace, ends, output);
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

namespace {

uint16_t FoldAsciiUpper(WideChar c) {
  uint16_t unit = static_cast<uint16_t>(c);
  return (unit >= 'A' && unit <= 'Z') ? static_cast<uint16_t>(unit + ('a' - 'A')) : unit;
}

}  // namespace

bool BeginsWith(const WideString& text, const WideString& prefix, bool case_sensitive) {
  if (prefix.size() > text.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (case_sensitive) {
      if (static_cast<uint16_t>(text[i]) != static_cast<uint16_t>(prefix[i])) return false;
    } else if (FoldAsciiUpper(text[i]) != FoldAsciiUpper(prefix[i])) {
      return false;
    }
  }
  return true;
}

void LowerAsciiInPlace(std::string* text) {
  for (char& c : *text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
}

void UpperAsciiInPlace(std::string* text) {
  for (char& c : *text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  }
}

std::string LowerAsciiCopy(const std::string& text) {
  std::string copy(text);
  LowerAsciiInPlace(&copy);
  return copy;
}

}  // namespace base
