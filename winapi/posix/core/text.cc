#include "winapi/posix/core/text.h"

#include "text/utf_codec.h"

namespace winapi {
namespace internal {

size_t WideLength(LPCWSTR text) {
  size_t length = 0;
  if (text) {
    while (text[length]) ++length;
  }
  return length;
}

// All four conversions run on the text library's codec, so that the layer and
// the library above it agree on every malformed input. File names escape the bytes that
// are not UTF-8 instead of replacing them.

std::string Utf8FromUtf16(std::u16string_view text) { return text::Utf8FromWide(text); }

std::string Utf8FromUtf16(LPCWSTR text) {
  return Utf8FromUtf16(std::u16string_view(text ? text : u"", WideLength(text)));
}

std::u16string Utf16FromUtf8(std::string_view text) { return text::WideFromUtf8(text); }

std::string PathBytesFromUtf16(std::u16string_view text) {
  std::string out;
  text::Utf16ToUtf8(text, &out, text::MalformedInput::kEscapeBytes);
  return out;
}

std::u16string Utf16FromPathBytes(std::string_view bytes) {
  std::u16string out;
  text::Utf8ToUtf16(bytes, &out, text::MalformedInput::kEscapeBytes);
  return out;
}

namespace {

// The length of the long-path prefix "\\?\" at the start of `path`; 0 when
// it has none.
size_t LongPathPrefixLength(std::u16string_view path) {
  return path.size() >= 4 && path.compare(0, 4, u"\\\\?\\") == 0 ? 4 : 0;
}

}  // namespace

std::string PosixPathFromWindows(LPCWSTR path) {
  std::u16string_view text(path ? path : u"", WideLength(path));
  const size_t prefix = LongPathPrefixLength(text);
  text.remove_prefix(prefix);
  // One tree of files: every drive is its root, and no drive has a current
  // folder of its own.
  const bool drive = text.size() >= 2 && text[1] == u':' &&
                     ((text[0] >= u'a' && text[0] <= u'z') || (text[0] >= u'A' && text[0] <= u'Z'));
  if (drive) text.remove_prefix(2);
  std::string out = PathBytesFromUtf16(text);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  if ((prefix || drive) && (out.empty() || out[0] != '/')) out.insert(0, 1, '/');
  return out;
}

bool HasWildcard(LPCWSTR path) {
  std::u16string_view text(path ? path : u"", WideLength(path));
  // The prefix itself holds a '?', which would make every long path look like a wildcard.
  text.remove_prefix(LongPathPrefixLength(text));
  return text.find_first_of(u"*?") != std::u16string_view::npos;
}

bool HasInvalidNameCharacter(LPCWSTR path) {
  std::u16string_view text(path ? path : u"", WideLength(path));
  text.remove_prefix(LongPathPrefixLength(text));
  for (char16_t c : text) {
    if (c < 0x20 || c == u'*' || c == u'?' || c == u'<' || c == u'>' || c == u'|' || c == u'"') {
      return true;
    }
  }
  return false;
}

std::u16string WindowsPathFromPosix(std::string_view path) {
  std::u16string out = Utf16FromPathBytes(path);
  for (char16_t& c : out) {
    if (c == u'/') c = u'\\';
  }
  return out;
}

DWORD CopyOutOrRequiredSize(std::u16string_view text, LPWSTR buffer, DWORD size) {
  // The strict comparison reserves the NUL's unit: "abc" with size 4 returns 3, with size 3 it
  // returns 4 and writes nothing.
  if (buffer && text.size() < size) {
    text.copy(reinterpret_cast<char16_t*>(buffer), text.size());
    buffer[text.size()] = 0;
    return static_cast<DWORD>(text.size());
  }
  return static_cast<DWORD>(text.size() + 1);
}

std::string PackUtf16Le(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char16_t unit : text) {
    // Low byte first whatever the host's byte order: U+20AC becomes AC 20.
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
  return out;
}

std::u16string UnpackUtf16Le(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size() / 2);
  // Written as i + 1 so that empty input does not wrap, as size() - 1 would.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // Without the unsigned casts, a low byte such as 0xAC could sign-extend and overwrite the high
    // half.
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                        (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  return out;
}

}  // namespace internal
}  // namespace winapi
