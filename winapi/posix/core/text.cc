#include "winapi/posix/core/text.h"

namespace winapi {
namespace internal {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

constexpr char32_t kMalformed = 0xFFFFFFFF;

// Decodes one UTF-8 sequence at text[*i], advancing *i past what it used;
// kMalformed when the bytes there are not a valid sequence.
char32_t DecodeUtf8(std::string_view text, size_t* i) {
  const unsigned char lead = static_cast<unsigned char>(text[(*i)++]);
  if (lead < 0x80) return lead;
  int trail;
  char32_t value;
  char32_t minimum;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail = 1, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail = 2, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail = 3, value = lead & 0x07, minimum = 0x10000;
  } else {
    return kMalformed;
  }
  for (int k = 0; k < trail; ++k) {
    if (*i >= text.size()) return kMalformed;
    const unsigned char byte = static_cast<unsigned char>(text[*i]);
    if ((byte & 0xC0) != 0x80) return kMalformed;
    value = (value << 6) | (byte & 0x3F);
    ++*i;
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return kMalformed;
  return value;
}

void AppendUtf16(char32_t c, std::u16string* out) {
  if (c < 0x10000) {
    out->push_back(static_cast<char16_t>(c));
  } else {
    out->push_back(static_cast<char16_t>(0xD7C0 + (c >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
  }
}

// Unpaired surrogates that stand for one byte of a file name that is not
// UTF-8: U+DC80..U+DCFF for the bytes 0x80..0xFF.
constexpr char16_t kFirstEscape = 0xDC80;
constexpr char16_t kLastEscape = 0xDCFF;

// UTF-16 to UTF-8; an unpaired surrogate becomes the byte it escapes when
// `escapes` and it is one, else U+FFFD.
std::string EncodeUtf8(std::u16string_view text, bool escapes) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (escapes && c >= kFirstEscape && c <= kLastEscape) {
      out.push_back(static_cast<char>(c - 0xDC00));
      continue;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(c, &out);
  }
  return out;
}

}  // namespace

size_t WideLength(LPCWSTR text) {
  size_t length = 0;
  if (text) {
    while (text[length]) ++length;
  }
  return length;
}

std::string Utf8FromUtf16(std::u16string_view text) { return EncodeUtf8(text, false); }

std::string Utf8FromUtf16(LPCWSTR text) {
  return Utf8FromUtf16(std::u16string_view(text ? text : u"", WideLength(text)));
}

std::u16string Utf16FromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char32_t c = DecodeUtf8(text, &i);
    AppendUtf16(c == kMalformed ? kReplacement : c, &out);
  }
  return out;
}

std::string PathBytesFromUtf16(std::u16string_view text) { return EncodeUtf8(text, true); }

std::u16string Utf16FromPathBytes(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t start = i;
    const char32_t c = DecodeUtf8(bytes, &i);
    if (c != kMalformed) {
      AppendUtf16(c, &out);
      continue;
    }
    // Only the first byte is escaped; decoding resumes right after it, so
    // a valid sequence that follows a stray byte is still read as text.
    // Bytes below 0x80 always decode, so the escaped byte is 0x80..0xFF.
    i = start + 1;
    out.push_back(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(bytes[start])));
  }
  return out;
}

std::string PosixPathFromWindows(LPCWSTR path) {
  std::string out =
      PathBytesFromUtf16(std::u16string_view(path ? path : u"", WideLength(path)));
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

std::u16string WindowsPathFromPosix(std::string_view path) {
  std::u16string out = Utf16FromPathBytes(path);
  for (char16_t& c : out) {
    if (c == u'/') c = u'\\';
  }
  return out;
}

DWORD CopyOutOrRequiredSize(std::u16string_view text, LPWSTR buffer, DWORD size) {
  if (buffer && text.size() < size) {
    text.copy(reinterpret_cast<char16_t*>(buffer), text.size());
    buffer[text.size()] = 0;
    return static_cast<DWORD>(text.size());
  }
  return static_cast<DWORD>(text.size() + 1);
}

char16_t FoldAsciiCase(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
}

char FoldAsciiCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

namespace {

template <typename Char>
std::basic_string<Char> Folded(std::basic_string_view<Char> text) {
  std::basic_string<Char> out(text);
  for (Char& c : out) c = FoldAsciiCase(c);
  return out;
}

template <typename Char>
bool EqualFolded(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAsciiCase(a[i]) != FoldAsciiCase(b[i])) return false;
  }
  return true;
}

}  // namespace

std::u16string FoldedAsciiCase(std::u16string_view text) { return Folded(text); }

std::string FoldedAsciiCase(std::string_view text) { return Folded(text); }

bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  return EqualFolded(a, b);
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) { return EqualFolded(a, b); }

std::string PackUtf16Le(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char16_t unit : text) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
  return out;
}

std::u16string UnpackUtf16Le(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                        (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  return out;
}

}  // namespace internal
}  // namespace winapi
