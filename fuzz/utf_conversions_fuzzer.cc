// UTF-8 <-> UTF-16 conversions on arbitrary bytes, read both as UTF-8 and as
// UTF-16 units: against a small independent validator, and against a plain
// reference converter that takes one code point at a time, which the codec's
// fast paths must match exactly, in both directions and both ways of
// treating malformed input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/strings/utf_string_conversions.h"
#include "fuzz/fuzz_check.h"
#include "text/utf_codec.h"

namespace {

// Whether `text` is well-formed UTF-8 (shortest forms, no surrogates, at most
// U+10FFFF), written independently of the code under test.
bool IsWellFormedUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length;
    uint32_t low = 0x80;
    uint32_t value;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      value = lead & 0x0F;
      low = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      value = lead & 0x07;
      low = 0x10000;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      const unsigned char byte = static_cast<unsigned char>(text[i + k]);
      if ((byte & 0xC0) != 0x80) return false;
      value = value << 6 | (byte & 0x3F);
    }
    if (value < low || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// Whether `text` has no unpaired surrogate.
bool IsWellFormedUtf16(const WideString& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const uint16_t unit = static_cast<uint16_t>(text[i]);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 == text.size()) return false;
      const uint16_t next = static_cast<uint16_t>(text[i + 1]);
      if (next < 0xDC00 || next > 0xDFFF) return false;
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

size_t CountReplacements(const WideString& text) {
  size_t count = 0;
  for (WideChar unit : text) count += unit == 0xFFFD;
  return count;
}

bool IsAscii(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The reference converter: the rules of text/utf_codec.h, written plainly.
//
// UTF-8: a lead byte announces its trail bytes (C0-DF one, E0-EF two, F0-F7
// three and, as UTF-8 first had it, F8-FB four and FC-FD five); 80-BF, FE
// and FF announce none. A sequence is the lead and the continuation bytes
// right after it, at most as many as announced. It is a code point when it
// has them all and is the shortest form of one that is no surrogate and at
// most U+10FFFF. Otherwise it is malformed: one U+FFFD for the whole
// sequence, or, when bytes are escaped, U+DC00 + the lead for the lead alone
// and reading goes on at the byte after it.
//
// UTF-16: a high surrogate followed by a low one is one code point; every
// other surrogate is unpaired: U+FFFD, or, when bytes are escaped and it is
// U+DC80..U+DCFF, the byte it holds.

using text::MalformedInput;

struct Sequence {
  uint32_t code_point;  // Only when valid.
  size_t length;        // In bytes.
  bool valid;
};

Sequence ReadSequence(const std::string& bytes, size_t at) {
  const unsigned char lead = static_cast<unsigned char>(bytes[at]);
  if (lead < 0x80) return {lead, 1, true};
  size_t announced;
  if (lead >= 0xC0 && lead <= 0xDF) {
    announced = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    announced = 2;
  } else if (lead >= 0xF0 && lead <= 0xF7) {
    announced = 3;
  } else if (lead >= 0xF8 && lead <= 0xFB) {
    announced = 4;
  } else if (lead >= 0xFC && lead <= 0xFD) {
    announced = 5;
  } else {
    return {0, 1, false};
  }
  uint32_t value = lead & (0x3F >> announced);
  size_t length = 1;
  while (length <= announced && at + length < bytes.size() &&
         (static_cast<unsigned char>(bytes[at + length]) & 0xC0) == 0x80) {
    value = value << 6 | (static_cast<unsigned char>(bytes[at + length]) & 0x3F);
    ++length;
  }
  static const uint32_t kShortest[] = {0, 0x80, 0x800, 0x10000};
  const bool valid = length == announced + 1 && announced <= 3 && value >= kShortest[announced] &&
                     value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
  return {value, length, valid};
}

void PutUtf16(uint32_t code_point, WideString* out) {
  if (code_point < 0x10000) {
    out->push_back(static_cast<WideChar>(code_point));
  } else {
    out->push_back(static_cast<WideChar>(0xD800 + ((code_point - 0x10000) >> 10)));
    out->push_back(static_cast<WideChar>(0xDC00 + ((code_point - 0x10000) & 0x3FF)));
  }
}

void PutUtf8(uint32_t code_point, std::string* out) {
  if (code_point < 0x80) {
    out->push_back(static_cast<char>(code_point));
    return;
  }
  const int trail = code_point < 0x800 ? 1 : code_point < 0x10000 ? 2 : 3;
  static const unsigned char kLeadBits[] = {0, 0xC0, 0xE0, 0xF0};
  out->push_back(static_cast<char>(kLeadBits[trail] | (code_point >> (6 * trail))));
  for (int k = trail - 1; k >= 0; --k) {
    out->push_back(static_cast<char>(0x80 | ((code_point >> (6 * k)) & 0x3F)));
  }
}

// Both append to `out` and return whether the input was well formed.
bool ReferenceUtf8ToUtf16(const std::string& bytes, MalformedInput malformed, WideString* out) {
  bool clean = true;
  size_t at = 0;
  while (at < bytes.size()) {
    const Sequence sequence = ReadSequence(bytes, at);
    if (sequence.valid) {
      PutUtf16(sequence.code_point, out);
      at += sequence.length;
      continue;
    }
    clean = false;
    if (malformed == MalformedInput::kEscapeBytes) {
      out->push_back(static_cast<WideChar>(0xDC00 + static_cast<unsigned char>(bytes[at])));
      ++at;
    } else {
      out->push_back(0xFFFD);
      at += sequence.length;
    }
  }
  return clean;
}

bool ReferenceUtf16ToUtf8(const WideString& units, MalformedInput malformed, std::string* out) {
  bool clean = true;
  for (size_t at = 0; at < units.size(); ++at) {
    const uint32_t unit = static_cast<uint16_t>(units[at]);
    const uint32_t next = at + 1 < units.size() ? static_cast<uint16_t>(units[at + 1]) : 0;
    if (unit < 0xD800 || unit > 0xDFFF) {
      PutUtf8(unit, out);
    } else if (unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      PutUtf8(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00), out);
      ++at;
    } else {
      clean = false;
      if (malformed == MalformedInput::kEscapeBytes && unit >= 0xDC80 && unit <= 0xDCFF) {
        out->push_back(static_cast<char>(unit - 0xDC00));
      } else {
        PutUtf8(0xFFFD, out);
      }
    }
  }
  return clean;
}

constexpr MalformedInput kBothModes[] = {MalformedInput::kReplace, MalformedInput::kEscapeBytes};

// The codec gives what the reference gives, appended to what the output held.
void CheckUtf8AgainstReference(const std::string& bytes) {
  for (MalformedInput malformed : kBothModes) {
    WideString expected = u"x";
    WideString actual = u"x";
    const bool clean = ReferenceUtf8ToUtf16(bytes, malformed, &expected);
    FUZZ_CHECK(text::Utf8ToUtf16(bytes, &actual, malformed) == clean);
    FUZZ_CHECK(actual == expected);
  }
}

void CheckUtf16AgainstReference(const WideString& units) {
  for (MalformedInput malformed : kBothModes) {
    std::string expected = "x";
    std::string actual = "x";
    const bool clean = ReferenceUtf16ToUtf8(units, malformed, &expected);
    FUZZ_CHECK(text::Utf16ToUtf8(units, &actual, malformed) == clean);
    FUZZ_CHECK(actual == expected);
  }
}

// The codec converts about 2,040 bytes (682 units) at a time, and a run of
// letters of one length in a loop of its own: the input is also checked
// after such a run that ends a few elements before the first block does, so
// that the block's end falls inside the input. The letter (one, two or three
// bytes; one unit) and the distance follow from the input's length.
std::string AfterUtf8Run(const std::string& bytes) {
  static const char* const kLetters[] = {"p", "\xC3\xA9", "\xE2\x82\xAC"};
  const std::string letter = kLetters[bytes.size() % 3];
  const size_t count = (2040 - 1 - bytes.size() % 16) / letter.size();
  std::string run;
  for (size_t k = 0; k < count; ++k) run += letter;
  return run + bytes;
}

WideString AfterUtf16Run(const WideString& units) {
  static const WideChar kLetters[] = {'p', 0xE9, 0x4E2D};
  return WideString(682 - 1 - units.size() % 8, kLetters[units.size() % 3]) + units;
}

// The bytes as units of the kinds the encoder tells apart, one a byte: its
// low three bits pick the kind (ASCII letters and blanks, two and three
// bytes, high and low surrogates, low ones that escape a byte), the rest the
// unit. Groups of eight units then mix words, letters and emoji as text
// does, which raw units rarely do.
WideString ShapedUnits(const std::string& bytes) {
  static const uint16_t kFirstOfKind[8] = {'a', ' ', 0xE0, 0x4E00, 0xD83C, 0xDE00, 0xDC80, 'A'};
  WideString units;
  for (char c : bytes) {
    const unsigned byte = static_cast<unsigned char>(c);
    units.push_back(static_cast<WideChar>(kFirstOfKind[byte & 7] + (byte >> 3)));
  }
  return units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  // The bytes as UTF-8.
  WideString wide;
  const bool clean = base::Utf8ToUtf16Units(bytes.data(), static_cast<int>(bytes.size()), &wide);
  FUZZ_CHECK(clean == IsWellFormedUtf8(bytes));
  FUZZ_CHECK(wide == base::WideFromUtf8(bytes));
  // Never longer in units than in bytes, and always well-formed UTF-16.
  FUZZ_CHECK(wide.size() <= bytes.size());
  FUZZ_CHECK(IsWellFormedUtf16(wide));
  const std::string back = base::Utf8FromWide(wide);
  FUZZ_CHECK(IsWellFormedUtf8(back));
  if (clean) {
    FUZZ_CHECK(back == bytes);
  } else {
    // Each replacement stands for at least one byte, and the repaired text is
    // a fixed point.
    FUZZ_CHECK(CountReplacements(wide) >= 1);
    FUZZ_CHECK(base::WideFromUtf8(back) == wide);
  }

  // Escaping the bytes that are not UTF-8 (as file names do) loses nothing:
  // the text comes back as the same bytes, and clean input converts as above.
  WideString escaped;
  FUZZ_CHECK(text::Utf8ToUtf16(bytes, &escaped, text::MalformedInput::kEscapeBytes) == clean);
  FUZZ_CHECK(escaped.size() <= bytes.size());
  if (clean) FUZZ_CHECK(escaped == wide);
  std::string unescaped;
  text::Utf16ToUtf8(escaped, &unescaped, text::MalformedInput::kEscapeBytes);
  FUZZ_CHECK(unescaped == bytes);

  // Appending keeps what the output held.
  WideString appended = u"x";
  base::Utf8ToUtf16Units(bytes.data(), static_cast<int>(bytes.size()), &appended);
  FUZZ_CHECK(appended == u"x" + wide);

  // The bytes as UTF-16 units (the odd last byte dropped).
  WideString units(size / 2, 0);
  if (!units.empty()) std::memcpy(&units[0], data, units.size() * 2);
  std::string narrow;
  const bool clean16 =
      base::Utf16ToUtf8Bytes(units.data(), static_cast<int>(units.size()), &narrow);
  FUZZ_CHECK(clean16 == IsWellFormedUtf16(units));
  FUZZ_CHECK(narrow == base::Utf8FromWide(units));
  FUZZ_CHECK(IsWellFormedUtf8(narrow));
  FUZZ_CHECK(narrow.size() <= units.size() * 3);
  const WideString wide_back = base::WideFromUtf8(narrow);
  FUZZ_CHECK(IsWellFormedUtf16(wide_back));
  if (clean16) {
    FUZZ_CHECK(wide_back == units);
  } else {
    FUZZ_CHECK(CountReplacements(wide_back) > CountReplacements(units));
  }

  // Code point readers agree with the loops: walking the text one code point
  // at a time and re-encoding gives what the loop gave.
  WideString walked;
  for (int index = 0; index < static_cast<int>(bytes.size()); ++index) {
    base::CodePoint code_point;
    const int before = index;
    if (!base::ReadUtf8CodePoint(bytes.data(), static_cast<int>(bytes.size()), &index,
                                 &code_point)) {
      code_point = 0xFFFD;
    }
    FUZZ_CHECK(index >= before && index < static_cast<int>(bytes.size()));
    FUZZ_CHECK(base::AppendUtf16(code_point, &walked) == (code_point > 0xFFFF ? 2 : 1));
  }
  FUZZ_CHECK(walked == wide);

  // The loops against the reference, and with the first block's end inside
  // the input.
  CheckUtf8AgainstReference(bytes);
  CheckUtf8AgainstReference(AfterUtf8Run(bytes));
  CheckUtf16AgainstReference(units);
  CheckUtf16AgainstReference(AfterUtf16Run(units));
  const WideString shaped = ShapedUnits(bytes);
  CheckUtf16AgainstReference(shaped);
  CheckUtf16AgainstReference(AfterUtf16Run(shaped));

  // ASCII text widens one unit per byte and narrows back unchanged.
  if (IsAscii(bytes)) {
    const WideString ascii = base::WideFromAscii(bytes);
    FUZZ_CHECK(ascii == wide);
    FUZZ_CHECK(base::AsciiFromWide(ascii) == bytes);
  }
  return 0;
}
