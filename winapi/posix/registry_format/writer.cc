#include "winapi/posix/registry_format/writer.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "winapi/posix/core/text.h"
#include "winapi/posix/registry.h"
#include "winapi/posix/registry_format/deferred_values.h"
#include "winapi/posix/registry_format/internal/read_back.h"
#include "winapi/posix/registry_format/internal/syntax.h"

namespace winapi {
namespace registry {

namespace {

// Where the editor's export wraps hex lists.
constexpr size_t kLineWidth = 80;

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Whether REG_SZ data can be written as a quoted string and read back to the
// same bytes: one terminating NUL at the end and nowhere else, no line
// breaks, well-formed UTF-16.
bool IsPlainString(const std::string& data) {
  if (data.size() < 2 || data.size() % 2 != 0) return false;
  const std::u16string text = internal::UnpackUtf16Le(data);
  if (text.back() != 0) return false;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == 0 || c == u'\r' || c == u'\n') return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 2 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

void AppendHexList(std::string line, const std::string& data, std::string* out) {
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < data.size(); ++i) {
    const auto byte = static_cast<unsigned char>(data[i]);
    std::string piece{kDigits[byte >> 4], kDigits[byte & 15]};
    if (i + 1 < data.size()) piece.push_back(',');
    if (line.size() + piece.size() + 1 > kLineWidth - 1) {
      *out += line + "\\\n";
      line = "  ";
    }
    line += piece;
  }
  *out += line + "\n";
}

void AppendValue(const Value& value, std::string* out) {
  std::string line =
      value.name.empty() ? std::string("@") : Quoted(internal::Utf8FromUtf16(value.name));
  line.push_back('=');
  if (value.type == REG_SZ && IsPlainString(value.data)) {
    std::u16string text = internal::UnpackUtf16Le(value.data);
    text.pop_back();
    *out += line + Quoted(internal::Utf8FromUtf16(text)) + "\n";
  } else if (value.type == REG_DWORD && value.data.size() == 4) {
    uint32_t number = 0;
    for (int i = 3; i >= 0; --i) number = number << 8 | static_cast<unsigned char>(value.data[i]);
    char text[16];
    std::snprintf(text, sizeof(text), "dword:%08x", number);
    *out += line + text + "\n";
  } else {
    char prefix[24];
    if (value.type == REG_BINARY) {
      std::snprintf(prefix, sizeof(prefix), "hex:");
    } else {
      std::snprintf(prefix, sizeof(prefix), "hex(%x):", static_cast<unsigned>(value.type));
    }
    AppendHexList(line + prefix, value.data, out);
  }
}

// Every key below and including `tree`, parents before children and
// siblings in the order of their folded names, without recursion. Stops with
// false as soon as the text exceeds `limit`, or at a key whose lines cannot
// be read back as they were read: text with other values is never made.
bool AppendKeys(const Key& tree, const std::string& root_section, size_t limit, std::string* out) {
  std::vector<std::pair<const Key*, std::string>> pending;
  pending.emplace_back(&tree, root_section);
  while (!pending.empty()) {
    const Key* key = pending.back().first;
    const std::string section = std::move(pending.back().second);
    pending.pop_back();
    *out += "[" + section + "]\n";
    if (!ReadBack(*key)) return false;
    if (key->undecoded.pieces.empty()) {
      for (const Value& value : key->values) AppendValue(value, out);
    } else {
      for (const Value& value : ValuesOf(*key)) AppendValue(value, out);
    }
    *out += "\n";
    if (out->size() > limit) return false;
    // Pushed in reverse so that the first child comes out first.
    for (auto it = key->children.rbegin(); it != key->children.rend(); ++it) {
      const std::string child_section = section + "\\" + internal::Utf8FromUtf16(it->second->name);
      if (out->size() + child_section.size() > limit) return false;
      pending.emplace_back(it->second.get(), child_section);
    }
  }
  return true;
}

}  // namespace

bool FormatTextWithin(const Key& tree, Root root, size_t limit, std::string* text) {
  *text = kHeader;
  *text += "\n\n";
  return AppendKeys(tree, RootName(root), limit, text);
}

std::string FormatText(const Key& tree, Root root) {
  std::string text;
  FormatTextWithin(tree, root, std::string::npos, &text);
  return text;
}

}  // namespace registry
}  // namespace winapi
