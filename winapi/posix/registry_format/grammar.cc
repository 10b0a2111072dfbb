#include "winapi/posix/registry_format/internal/grammar.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "winapi/posix/core/text.h"
#include "winapi/posix/registry.h"
#include "winapi/posix/registry_format/internal/decode.h"
#include "winapi/posix/registry_format/internal/quoted.h"
#include "winapi/posix/registry_format/internal/store_lines.h"
#include "winapi/posix/registry_format/internal/syntax.h"
#include "winapi/posix/registry_format/internal/tree_sink.h"

namespace winapi {
namespace registry {

namespace {

// Up to eight hex digits, the whole of `text`.
bool ParseHex32(std::string_view text, uint32_t* value) {
  if (text.empty() || text.size() > 8) return false;
  uint32_t result = 0;
  for (char c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) return false;
    result = result << 4 | static_cast<uint32_t>(digit);
  }
  *value = result;
  return true;
}

bool Reject(std::string* why, const char* text) {
  *why = text;
  return false;
}

bool Fail(size_t line, const std::string& why, std::string* error) {
  if (error) *error = "line " + std::to_string(line + 1) + ": " + why;
  return false;
}

bool ParseHexList(std::string_view list, std::string* bytes) {
  list = Trim(list);
  if (list.empty()) return true;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(',', start);
    const bool last = end == std::string_view::npos;
    if (last) end = list.size();
    const std::string_view token = Trim(list.substr(start, end - start));
    // A comma may end the list (as when a continuation followed it).
    if (token.empty() && last) break;
    uint32_t byte;
    if (token.size() > 2 || !ParseHex32(token, &byte)) return false;
    bytes->push_back(static_cast<char>(byte));
    start = end + 1;
  }
  return true;
}

}  // namespace

void Grammar::DecodeValues(std::string_view text, bool first_only) {
  Start(text);
  in_key_ = true;
  std::string why;
  std::string_view line;
  while (NextLine(&line)) {
    const std::string_view trimmed = Trim(line);
    if (trimmed.empty() || trimmed.front() == ';') continue;
    ValueLine<Reading::kDecoding>(line, trimmed, &why);
    if (first_only) return;
  }
}

bool Grammar::Decode(std::string_view text, std::string* error) {
  return Run<Reading::kDecoding>(text, error);
}

bool Grammar::KeepText(std::string_view text, std::string* error) {
  return Run<Reading::kKeepingText>(text, error);
}

template <Reading kReading>
bool Grammar::Run(std::string_view text, std::string* error) {
  Start(text);
  std::string_view line;
  do {
    if (!NextLine(&line)) return true;
  } while (Trim(line).empty());
  if (Trim(line) != kHeader)
    return Fail(line_, "the first line is not \"" + std::string(kHeader) + "\"", error);
  std::string why;
  if (!Body<kReading>(&why)) return Fail(line_, why, error);
  return true;
}

bool Grammar::KeepTextOfPiece(std::string_view text, bool first) {
  Start(text);
  std::string_view line;
  if (first) {
    do {
      if (!NextLine(&line)) return false;
    } while (Trim(line).empty());
    if (Trim(line) != kHeader) return false;
  }
  std::string why;
  return Body<Reading::kKeepingText>(&why);
}

template <Reading kReading>
bool Grammar::Body(std::string* why) {
  std::string_view line;
  while (true) {
    if constexpr (kReading == Reading::kKeepingText) {
      if (in_key_) DeferStoreLines();
    }
    if (!NextLine(&line)) break;
    const std::string_view trimmed = Trim(line);
    if (trimmed.empty() || trimmed.front() == ';') continue;
    bool ok;
    if (trimmed.front() == '[') {
      ok = Section(trimmed, why);
    } else if (trimmed.front() == '"' || trimmed.front() == '@') {
      ok = ValueLine<kReading>(line, trimmed, why);
    } else {
      ok = false;
      *why = "neither a section nor a value";
    }
    if (!ok) return false;
  }
  FlushDeferred();
  return true;
}

inline void Grammar::Start(std::string_view text) {
  lines_.emplace(text);
  line_ = static_cast<size_t>(-1);
  backslashes_.emplace(text);
  marks_.emplace(text);
  end_ = text.data() + text.size();
}

inline void Grammar::Defer(std::string_view text) {
  if (deferred_.empty()) {
    deferred_ = text;
  } else {
    deferred_ = std::string_view(deferred_.data(),
                                 static_cast<size_t>(text.data() + text.size() - deferred_.data()));
  }
  // Within a text of at most kMaxTextBytes.
  deferred_lines_.push_back(static_cast<uint32_t>(text.data() - deferred_.data()));
}

inline void Grammar::FlushDeferred() {
  if (!deferred_.empty()) sink_->DeferValue(deferred_, &deferred_lines_);
  deferred_ = std::string_view();
  deferred_lines_.clear();
}

bool Grammar::Section(std::string_view line, std::string* why) {
  FlushDeferred();
  in_key_ = false;
  skipping_ = false;
  if (line.back() != ']') return Reject(why, "a section without its closing ']'");
  std::string_view inner = line.substr(1, line.size() - 2);
  const bool remove = !inner.empty() && inner.front() == '-';
  if (remove) inner.remove_prefix(1);
  const size_t separator = inner.find('\\');
  const std::string_view root_name = inner.substr(0, separator);
  if (root_name != RootName(root_) &&
      !internal::EqualsIgnoringAsciiCase(root_name, RootName(root_))) {
    if (other_ == OtherRoots::kSkip) {
      skipping_ = true;
      return true;
    }
    *why = "a section outside " + std::string(RootName(root_));
    return false;
  }
  touched_ = true;
  // Sections in the store's order share most of their names with the one
  // before: those are kept as converted then.
  std::vector<std::u16string>& names = section_names_;
  size_t count = 0;
  bool same = true;
  if (separator != std::string_view::npos) {
    std::string_view rest = inner.substr(separator + 1);
    while (true) {
      const size_t end = rest.find('\\');
      const std::string_view part = rest.substr(0, end);
      if (count == kMaxDepth) return Reject(why, "a key nested too deep");
      same = same && count < section_parts_.size() && section_parts_[count] == part;
      if (!same) {
        std::u16string name = internal::Utf16FromUtf8(part);
        if (name.empty()) return Reject(why, "an empty key name");
        if (name.size() > kMaxKeyNameLength) return Reject(why, "a key name that is too long");
        if (count < names.size()) {
          names[count] = std::move(name);
          section_parts_[count].assign(part);
        } else {
          names.push_back(std::move(name));
          section_parts_.emplace_back(part);
        }
      }
      ++count;
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  names.resize(count);
  section_parts_.resize(count);
  if (remove) {
    if (names.empty()) return Reject(why, "a root cannot be deleted");
    sink_->DeleteKey(names);
    return true;
  }
  sink_->OpenKey(names);
  in_key_ = true;
  return true;
}

// `first` is the line as it stands, `line` the same trimmed.
template <Reading kReading>
bool Grammar::ValueLine(std::string_view first, std::string_view line, std::string* why) {
  std::string_view last = first;
  size_t at = 0;
  std::string& name = name_;
  name.clear();
  if (line.front() == '@') {
    at = 1;
  } else if (!ParseQuoted(line, &at, kReading == Reading::kKeepingText ? nullptr : &name,
                          &*backslashes_)) {
    return Reject(why, "a value name without its closing quote or with an unknown escape");
  } else if (kReading == Reading::kKeepingText && at - 2 > kMaxValueNameLength) {
    // Long enough to be too long: the name itself is needed to tell.
    at = 0;
    ParseQuoted(line, &at, &name, &*backslashes_);
  }
  while (at < line.size() && IsBlank(line[at])) ++at;
  if (at >= line.size() || line[at] != '=') return Reject(why, "no '=' after the value name");
  ++at;
  while (at < line.size() && IsBlank(line[at])) ++at;
  const std::string_view data = line.substr(at);

  DWORD type = REG_SZ;
  std::string& bytes = bytes_;
  bytes.clear();
  bool remove = false;
  if (data == "-") {
    remove = true;
  } else if (!data.empty() && data.front() == '"') {
    size_t end = 0;
    std::string& text = text_;
    if (!ParseQuoted(data, &end, kReading == Reading::kKeepingText ? nullptr : &text,
                     &*backslashes_) ||
        end != data.size()) {
      return Reject(why, "a string that is not one quoted text");
    }
    if constexpr (kReading == Reading::kDecoding) {
      bytes = internal::PackUtf16Le(internal::Utf16FromUtf8(text));
      bytes.append(2, '\0');
    }
  } else if (data.substr(0, 6) == "dword:") {
    uint32_t number;
    if (!ParseHex32(data.substr(6), &number))
      return Reject(why, "a dword that is not 1 to 8 hex digits");
    type = REG_DWORD;
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<char>(number >> (8 * k)));
  } else if (data.substr(0, 3) == "hex") {
    std::string_view rest = data.substr(3);
    type = REG_BINARY;
    if (!rest.empty() && rest.front() == '(') {
      const size_t close = rest.find(')');
      if (close == std::string_view::npos || !ParseHex32(rest.substr(1, close - 1), &type)) {
        return Reject(why, "a hex type that is not (N) with N in hex");
      }
      rest.remove_prefix(close + 1);
    }
    if (rest.empty() || rest.front() != ':') return Reject(why, "no ':' after hex");
    rest.remove_prefix(1);
    std::string& list = list_;
    list.assign(rest);
    while (!list.empty() && list.back() == '\\') {
      list.pop_back();
      // The continuation must hold more of the list: a blank line there
      // means the text was cut off.
      if (!NextLine(&last) || Trim(last).empty()) {
        return Reject(why, "a hex list continued onto nothing");
      }
      list += Trim(last);
    }
    if (!ParseHexList(list, &bytes))
      return Reject(why, "a hex list that is not bytes separated by commas");
  } else {
    return Reject(why, "value data of an unknown form");
  }

  if (skipping_) return true;
  if (!in_key_) return Reject(why, "a value outside any key");
  // A name of no more bytes than the limit has no more units either.
  if (name.size() > kMaxValueNameLength &&
      internal::Utf16FromUtf8(name).size() > kMaxValueNameLength) {
    return Reject(why, "a value name that is too long");
  }
  if constexpr (kReading == Reading::kKeepingText) {
    // From the first line to the last, without the blanks around them.
    const char* begin = line.data();
    const std::string_view end = first.data() == last.data() ? line : Trim(last);
    const auto length = static_cast<size_t>(end.data() + end.size() - begin);
    Defer(std::string_view(begin, length));
    return true;
  }
  const std::u16string value_name = internal::Utf16FromUtf8(name);
  if (remove) {
    sink_->DeleteValue(value_name);
  } else {
    sink_->SetValue(value_name, type, std::string(bytes));
  }
  return true;
}

// Defers the value lines from the next one on that are written as the
// store writes them: a quoted name (escapes \\ and \" only) not too long,
// '=' and a quoted string, a dword or a hex list (continued as the store
// continues it), without blanks around them, each ending in a line feed
// (or CR LF) or the end of the text. Every such line is one that the
// checks of ValueLine accept; they are told here from the marks in them
// and a few bytes, without splitting the text into lines. Stops before the

inline void Grammar::DeferStoreLines() {
  const char* const piece = deferred_.empty() ? lines_->next() : deferred_.data();
  const StoreLines taken = TakeStoreLines(&*marks_, lines_->next(), end_, piece, &deferred_lines_);
  if (!taken.last) return;
  line_ += taken.lines;
  deferred_ = std::string_view(piece, static_cast<size_t>(taken.last - piece));
  lines_->Skip(taken.feed);
}

namespace {

// Takes the byte-order mark off `text`, or converts UTF-16 text to UTF-8,
// and hands the rest to `read`, telling it whether it was converted.
template <typename Read>
bool Parse(std::string_view text, std::string* error, Read read) {
  if (text.size() > kMaxTextBytes) {
    if (error) *error = "text longer than the registry takes";
    return false;
  }
  std::string converted;
  if (text.size() >= 2 && text[0] == '\xFF' && text[1] == '\xFE') {
    if (text.size() % 2 != 0) {
      if (error) *error = "UTF-16 text of an odd number of bytes";
      return false;
    }
    converted = internal::Utf8FromUtf16(internal::UnpackUtf16Le(text.substr(2)));
    text = converted;
  } else if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    text.remove_prefix(3);
  }
  return read(text, !converted.empty());
}

}  // namespace

void DecodeInto(const std::vector<std::string_view>& pieces, Key* key) {
  TreeSink sink(key);
  for (std::string_view text : pieces) {
    Grammar(Root::kCurrentUser, OtherRoots::kReject, &sink).DecodeValues(text, false);
  }
}

void DecodeFirstValue(std::string_view text, Key* key) {
  TreeSink sink(key);
  Grammar(Root::kCurrentUser, OtherRoots::kReject, &sink).DecodeValues(text, true);
}

bool ParseTextInto(std::string_view text, Root root, OtherRoots other, TextSink* sink,
                   std::string* error, bool* touched) {
  if (touched) *touched = false;
  return Parse(text, error, [&](std::string_view body, bool /*converted*/) {
    Grammar grammar(root, other, sink);
    const bool parsed = grammar.Decode(body, error);
    if (touched) *touched = grammar.touched();
    return parsed;
  });
}

bool ParseText(std::string_view text, Root root, OtherRoots other, Key* tree, std::string* error,
               bool* touched) {
  TreeSink sink(tree);
  return ParseTextInto(text, root, other, &sink, error, touched);
}

bool ParseTextDeferringValues(std::string_view text, Root root, Key* tree, std::string* error) {
  TreeSink sink(tree);
  return Parse(text, error, [&](std::string_view body, bool converted) {
    Grammar grammar(root, OtherRoots::kReject, &sink);
    // Kept lines would point into the converted copy, which is gone when
    // this returns: UTF-16 text is decoded at once.
    return converted ? grammar.Decode(body, error) : grammar.KeepText(body, error);
  });
}

}  // namespace registry
}  // namespace winapi
