// UTF-8 <-> UTF-16 conversions on arbitrary bytes, read both as UTF-8 and as
// UTF-16 units, against a small independent validator.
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

  // ASCII text widens one unit per byte and narrows back unchanged.
  if (IsAscii(bytes)) {
    const WideString ascii = base::WideFromAscii(bytes);
    FUZZ_CHECK(ascii == wide);
    FUZZ_CHECK(base::AsciiFromWide(ascii) == bytes);
  }
  return 0;
}
