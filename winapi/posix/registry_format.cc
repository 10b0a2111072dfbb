#include "winapi/posix/registry_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "winapi/posix/core/text.h"
#include "winapi/posix/registry.h"

namespace winapi {
namespace registry {

namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
// Where the editor's export wraps hex lists.
constexpr size_t kLineWidth = 80;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsSpace(char c) { return IsBlank(c) || c == '\r'; }

std::string_view TrimSpaces(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Most lines have nothing to trim: they cost two comparisons.
inline std::string_view Trim(std::string_view text) {
  if (text.empty() || (!IsSpace(text.front()) && !IsSpace(text.back()))) return text;
  return TrimSpaces(text);
}

constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether a byte is a hex digit, by its value.
constexpr auto kHexDigits = [] {
  struct Table {
    bool digit[256] = {};
    constexpr bool operator[](size_t c) const { return digit[c]; }
  } table;
  for (int c = 0; c < 256; ++c) table.digit[c] = HexDigit(static_cast<char>(c)) >= 0;
  return table;
}();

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

// The backslashes of a text read front to back. Most lines have none: one
// search finds the next backslash for all the lines before it, instead of a
// search in every quoted piece.
class Backslashes {
 public:
  explicit Backslashes(std::string_view text)
      : end_(text.data() + text.size()), from_(end_), next_(end_) {}

  // The first backslash in [begin, end) (both within the text), or end.
  const char* Find(const char* begin, const char* end) {
    // Known: no backslash in [from_, next_), and next_ is one (or the end).
    if (begin < from_ || begin > next_) {
      const void* found = std::memchr(begin, '\\', static_cast<size_t>(end_ - begin));
      from_ = begin;
      next_ = found ? static_cast<const char*>(found) : end_;
    }
    return std::min(next_, end);
  }

 private:
  const char* const end_;
  const char* from_;
  const char* next_;
};

// The quotes, backslashes and line feeds of a text read front to back, 64
// bytes at a time: what tells a common value line ("name"="text") from any
// other, found for many lines in one pass instead of one search for each
// character in each line.
class Marks {
 public:
  explicit Marks(std::string_view text) : end_(text.data() + text.size()) { Load(text.data()); }

  // The first mark at or after `from`, or the end of the text. `from` lies
  // within the text, at or after the `from` of the call before.
  const char* Next(const char* from) {
    auto offset = static_cast<size_t>(from - block_);
    if (offset >= kBlock) {
      Load(from);
      offset = 0;
    }
    uint64_t bits = bits_ >> offset;
    while (bits == 0) {
      if (static_cast<size_t>(end_ - block_) <= kBlock) return end_;
      Load(block_ + kBlock);
      from = block_;
      bits = bits_;
    }
    return from + __builtin_ctzll(bits);
  }

 private:
  static constexpr size_t kBlock = 64;

  static bool IsMark(char c) { return c == '"' || c == '\\' || c == '\n'; }

  // The marks of the block at `at`: bit k for at[k].
  void Load(const char* at) {
    block_ = at;
    const auto size = static_cast<size_t>(end_ - at);
#if defined(__SSE2__)
    if (size >= kBlock) {
      bits_ = MarksOf16(at) | MarksOf16(at + 16) << 16 | MarksOf16(at + 32) << 32 |
              MarksOf16(at + 48) << 48;
      return;
    }
#endif
    bits_ = 0;
    for (size_t k = 0; k < std::min(size, kBlock); ++k) {
      if (IsMark(at[k])) bits_ |= uint64_t{1} << k;
    }
  }

#if defined(__SSE2__)
  static uint64_t MarksOf16(const char* at) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i marks = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                     _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))),
        _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')));
    return static_cast<uint64_t>(_mm_movemask_epi8(marks));
  }
#endif

  const char* end_;
  const char* block_;  // the block whose marks bits_ holds
  uint64_t bits_;
};

// A quoted name or string starting at text[*at] == '"'. Only \\ and \" are
// escapes, as in exported files. A null `out` only checks it. `backslashes`
// covers `text`.
bool ParseQuoted(std::string_view text, size_t* at, std::string* out, Backslashes* backslashes) {
  size_t i = *at + 1;
  if (out) out->clear();
  // The next quote, found once for all the escapes before it.
  const char* quote = nullptr;
  while (i < text.size()) {
    // The characters up to the next quote or backslash, in one piece.
    const char* begin = text.data() + i;
    const size_t rest = text.size() - i;
    if (!quote || quote < begin) {
      quote = static_cast<const char*>(std::memchr(begin, '"', rest));
      if (!quote) quote = begin + rest;
    }
    const char* plain_end = quote;
    const size_t stop = i + static_cast<size_t>(backslashes->Find(begin, plain_end) - begin);
    if (out) out->append(text.data() + i, stop - i);
    if (stop == text.size()) return false;
    if (text[stop] == '"') {
      *at = stop + 1;
      return true;
    }
    if (stop + 1 == text.size() || (text[stop + 1] != '\\' && text[stop + 1] != '"')) return false;
    if (out) out->push_back(text[stop + 1]);
    i = stop + 2;
  }
  return false;
}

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

// Where the values of checked value text start (offsets from `base`): at
// the first character of each line that is neither blank, nor a comment,
// nor the continuation of a hex list (the line before ends in a backslash).
void FindValueLines(std::string_view text, const char* base, LineStarts* lines) {
  bool continued = false;
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  while (at < end) {
    const auto* feed = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
    if (!feed) feed = end;
    const char* first = at;
    while (first < feed && IsSpace(*first)) ++first;
    const char* last = feed;
    while (last > first && IsSpace(last[-1])) --last;
    if (continued) {
      continued = last > first && last[-1] == '\\';
    } else if (last > first && *first != ';') {
      // Within a text of at most kMaxTextBytes.
      lines->push_back(static_cast<uint32_t>(first - base));
      continued = last[-1] == '\\';
    }
    at = feed + 1;
  }
}

std::mutex& ReadBackLock() {
  static auto* lock = new std::mutex();
  return *lock;
}

// Reads the value lines of a key read piece by piece back from its source,
// once: afterwards they are in deferred_values as a key read whole has
// them. A key whose lines cannot be read back (its file was cut short in
// the meantime) has none. Keys of a shared tree are read back under a lock.
void ReadBack(const Key& key) {
  if (!key.source) return;
  std::lock_guard<std::mutex> hold(ReadBackLock());
  if (key.pending.empty()) return;
  // The key itself is never const: only the trees that share it are.
  Key& readable = const_cast<Key&>(key);
  const uint64_t begin = key.pending.front().first;
  const uint64_t end = uint64_t{key.pending.back().first} + key.pending.back().second;
  auto text = std::make_unique<std::string>();
  if (key.source->ReadAt(begin, static_cast<size_t>(end - begin), text.get())) {
    key.pending.ForEach([&](const PendingPieces::Piece& at) {
      const std::string_view piece(text->data() + (at.first - begin), at.second);
      readable.deferred_values.push_back(piece);
      FindValueLines(piece, text->data(), &readable.deferred_lines);
    });
    readable.read_back = std::move(text);
  }
  readable.pending.clear();
}

// Every key below and including `tree`, parents before children and
// siblings in the order of their folded names, without recursion. Stops with
// false as soon as the text exceeds `limit`.
bool AppendKeys(const Key& tree, const std::string& root_section, size_t limit, std::string* out) {
  std::vector<std::pair<const Key*, std::string>> pending;
  pending.emplace_back(&tree, root_section);
  while (!pending.empty()) {
    const Key* key = pending.back().first;
    const std::string section = std::move(pending.back().second);
    pending.pop_back();
    *out += "[" + section + "]\n";
    ReadBack(*key);
    if (key->deferred_values.empty()) {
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

// The lines of a text, front to back, without their line feeds. A text that
// ends in a line feed ends with an empty line.
class Lines {
 public:
  explicit Lines(std::string_view text) : next_(text.data()), end_(text.data() + text.size()) {}

  bool Next(std::string_view* line) {
    if (done_) return false;
    const auto* feed = next_ == end_ ? nullptr
                                     : static_cast<const char*>(std::memchr(
                                           next_, '\n', static_cast<size_t>(end_ - next_)));
    *line = std::string_view(next_, static_cast<size_t>((feed ? feed : end_) - next_));
    if (feed) {
      next_ = feed + 1;
    } else {
      done_ = true;
    }
    return true;
  }

  // Where the next line starts.
  const char* next() const { return next_; }
  // Moves past a line read elsewhere, which starts at next() and ends at
  // `end`: its line feed, or the end of the text.
  void Skip(const char* end) {
    if (end == end_) {
      next_ = end_;
      done_ = true;
    } else {
      next_ = end + 1;
    }
  }

 private:
  const char* next_;  // where the next line starts
  const char* const end_;
  bool done_ = false;
};

// The parser of registry-file text, one line at a time.
class Parser {
 public:
  // With `defer`, value lines are checked but handed to the sink as text
  // (DeferValue) instead of decoded.
  Parser(Root root, OtherRoots other, TextSink* sink, bool defer = false)
      : root_(root), other_(other), sink_(sink), defer_(defer) {}

  // Deferred value text only: applies its values to the sink decoded (with
  // `first_only`, the first value only).
  void Values(std::string_view text, bool first_only = false) {
    Start(text);
    in_key_ = true;
    std::string why;
    std::string_view line;
    while (NextLine(&line)) {
      const std::string_view trimmed = Trim(line);
      if (trimmed.empty() || trimmed.front() == ';') continue;
      ValueLine(line, trimmed, &why);
      if (first_only) return;
    }
  }

  bool touched() const { return touched_; }

  bool Run(std::string_view text, std::string* error) {
    Start(text);
    std::string_view line;
    do {
      if (!NextLine(&line)) return true;
    } while (Trim(line).empty());
    if (Trim(line) != kHeader) return Fail(line_, "the first line is not \"" +
                                                      std::string(kHeader) + "\"", error);
    std::string why;
    if (!Body(&why)) return Fail(line_, why, error);
    return true;
  }

  // One piece of a text read piece by piece, which ends where a line ends
  // (or the text does): as Run reads a whole text, the header looked for
  // in the first piece only. The values of a section that two pieces share
  // go to the sink in two parts. False (without a reason: the whole text
  // read by Run gives it) when the piece does not parse, or the first holds
  // no header.
  bool Piece(std::string_view text, bool first) {
    Start(text);
    std::string_view line;
    if (first) {
      do {
        if (!NextLine(&line)) return false;
      } while (Trim(line).empty());
      if (Trim(line) != kHeader) return false;
    }
    std::string why;
    return Body(&why);
  }

 private:
  // The lines after the header, to the end of the text.
  bool Body(std::string* why) {
    std::string_view line;
    while (true) {
      if (defer_ && in_key_) DeferPlainValueLines();
      if (!NextLine(&line)) break;
      const std::string_view trimmed = Trim(line);
      if (trimmed.empty() || trimmed.front() == ';') continue;
      bool ok;
      if (trimmed.front() == '[') {
        ok = Section(trimmed, why);
      } else if (trimmed.front() == '"' || trimmed.front() == '@') {
        ok = ValueLine(line, trimmed, why);
      } else {
        ok = false;
        *why = "neither a section nor a value";
      }
      if (!ok) return false;
    }
    FlushDeferred();
    return true;
  }

  void Start(std::string_view text) {
    lines_.emplace(text);
    line_ = static_cast<size_t>(-1);
    backslashes_.emplace(text);
    marks_.emplace(text);
    end_ = text.data() + text.size();
  }

  // The next line, or false past the last. Either way line_ counts on (from
  // 0), so that a line missing at the end has its number too.
  bool NextLine(std::string_view* line) {
    ++line_;
    return lines_->Next(line);
  }

  // A checked value, `text` from its first line to its last without the
  // blanks around them: value lines of one section go to the sink in one
  // piece, with any blank and comment lines between them.
  void Defer(std::string_view text) {
    if (deferred_.empty()) {
      deferred_ = text;
    } else {
      deferred_ = std::string_view(
          deferred_.data(), static_cast<size_t>(text.data() + text.size() - deferred_.data()));
    }
    // Within a text of at most kMaxTextBytes.
    deferred_lines_.push_back(static_cast<uint32_t>(text.data() - deferred_.data()));
  }

  void FlushDeferred() {
    if (!deferred_.empty()) sink_->DeferValue(deferred_, &deferred_lines_);
    deferred_ = std::string_view();
    deferred_lines_.clear();
  }

  static bool Reject(std::string* why, const char* text) {
    *why = text;
    return false;
  }

  static bool Fail(size_t line, const std::string& why, std::string* error) {
    if (error) *error = "line " + std::to_string(line + 1) + ": " + why;
    return false;
  }

  bool Section(std::string_view line, std::string* why) {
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
  bool ValueLine(std::string_view first, std::string_view line, std::string* why) {
    std::string_view last = first;
    size_t at = 0;
    std::string& name = name_;
    name.clear();
    if (line.front() == '@') {
      at = 1;
    } else if (!ParseQuoted(line, &at, defer_ ? nullptr : &name, &*backslashes_)) {
      return Reject(why, "a value name without its closing quote or with an unknown escape");
    } else if (defer_ && at - 2 > kMaxValueNameLength) {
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
      if (!ParseQuoted(data, &end, defer_ ? nullptr : &text, &*backslashes_) ||
          end != data.size()) {
        return Reject(why, "a string that is not one quoted text");
      }
      if (!defer_) {
        bytes = internal::PackUtf16Le(internal::Utf16FromUtf8(text));
        bytes.append(2, '\0');
      }
    } else if (data.substr(0, 6) == "dword:") {
      uint32_t number;
      if (!ParseHex32(data.substr(6), &number)) return Reject(why, "a dword that is not 1 to 8 hex digits");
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
      if (!ParseHexList(list, &bytes)) return Reject(why, "a hex list that is not bytes separated by commas");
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
    if (defer_) {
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

  // The closing quote of the quoted text that opens at `open`, or null when
  // the text holds a line feed or an escape other than \\ and \", or runs to
  // the end: what ParseQuoted accepts on one line, told from the marks.
  // Inlined, so that the marks stay in registers in the loop that calls it.
  __attribute__((always_inline)) static const char* QuotedEnd(Marks* marks, const char* open,
                                                                const char* end) {
    const char* at = marks->Next(open + 1);
    while (at != end && *at == '\\') {
      if (end - at < 2 || (at[1] != '\\' && at[1] != '"')) return nullptr;
      at = marks->Next(at + 2);
    }
    return at != end && *at == '"' ? at : nullptr;
  }

  static bool IsHexDigit(char c) { return kHexDigits[static_cast<unsigned char>(c)]; }

  // The end of 1 to 8 hex digits from `at`, or null.
  static const char* Hex32End(const char* at, const char* end) {
    const char* const limit = at + std::min<ptrdiff_t>(end - at, 8);
    const char* digit = at;
    while (digit != limit && IsHexDigit(*digit)) ++digit;
    return digit == at ? nullptr : digit;
  }

  // Past the run of "hh," (a pair of hex digits and a comma) from `at`, 16
  // at a time; the rest, up to 15 of them, is left to the caller.
  static const char* HexPairsEnd(const char* at, const char* end) {
#if defined(__SSE2__)
    // Where the commas of 16 pairs lie in their 48 bytes, 16 bytes at a time.
    constexpr int kCommas[3] = {0x4924, 0x2492, 0x9249};
    while (end - at >= 48) {
      bool pairs = true;
      for (int k = 0; k < 3 && pairs; ++k) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * k));
        pairs = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(','))) == kCommas[k] &&
                HexDigitsOf16(bytes) == (~kCommas[k] & 0xFFFF);
      }
      if (!pairs) break;
      at += 48;
    }
#endif
    return at;
  }

#if defined(__SSE2__)
  // Bit k for each of the 16 bytes that is a hex digit: '0'-'9', 'a'-'f' or
  // 'A'-'F', told by unsigned ranges (biased to compare as signed bytes).
  static int HexDigitsOf16(__m128i bytes) {
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i digit = _mm_cmplt_epi8(_mm_xor_si128(_mm_sub_epi8(bytes, _mm_set1_epi8('0')), bias),
                                         _mm_set1_epi8(static_cast<char>(0x80 + 10)));
    const __m128i lower = _mm_or_si128(bytes, _mm_set1_epi8(0x20));
    const __m128i letter = _mm_cmplt_epi8(_mm_xor_si128(_mm_sub_epi8(lower, _mm_set1_epi8('a')), bias),
                                          _mm_set1_epi8(static_cast<char>(0x80 + 6)));
    return _mm_movemask_epi8(_mm_or_si128(digit, letter));
  }
#endif

  // The end of a hex list from `at` as the store writes it (pairs of hex
  // digits separated by commas, continued after a comma by a backslash, a
  // line feed and blanks), where its last line ends: a line feed, a CR or the
  // end of the text. Null for anything else, which ParseHexList then judges.
  // *continued counts the lines it went on to.
  static const char* HexListEnd(const char* at, const char* end, size_t* continued) {
    while (true) {
      // Most of a list is pairs each followed by a comma.
      at = HexPairsEnd(at, end);
      while (end - at >= 3 && IsHexDigit(at[0]) && IsHexDigit(at[1]) && at[2] == ',') at += 3;
      // Here the list is empty so far, or a comma came last.
      if (at == end || *at == '\n' || *at == '\r') return at;
      if (*at == '\\') {
        // The continuation must hold more of the list.
        if (end - at < 2 || at[1] != '\n') return nullptr;
        at += 2;
        ++*continued;
        while (at != end && *at == ' ') ++at;
        if (at == end || !IsHexDigit(*at)) return nullptr;
        continue;
      }
      // The last pair.
      if (end - at < 2 || !IsHexDigit(at[0]) || !IsHexDigit(at[1])) return nullptr;
      at += 2;
      return at == end || *at == '\n' || *at == '\r' ? at : nullptr;
    }
  }

  // Defers the value lines from the next one on that are written as the
  // store writes them: a quoted name (escapes \\ and \" only) not too long,
  // '=' and a quoted string, a dword or a hex list (continued as the store
  // continues it), without blanks around them, each ending in a line feed
  // (or CR LF) or the end of the text. Every such line is one that the
  // checks of ValueLine accept; they are told here from the marks in them
  // and a few bytes, without splitting the text into lines. Stops before the
  // first other line, which ValueLine then reads.
  void DeferPlainValueLines() {
    const char* const end = end_;
    const char* line = lines_->next();
    if (line == end || *line != '"') return;
    // The state of the marks stays in registers while the loop runs.
    Marks marks = *marks_;
    const char* const piece = deferred_.empty() ? line : deferred_.data();
    const char* last = nullptr;  // the end of the last line taken, without its line feed
    const char* feed = nullptr;  // and where that line ends
    while (true) {
      const char* name_end = QuotedEnd(&marks, line, end);
      if (!name_end || end - name_end < 3 || name_end[1] != '=' ||
          static_cast<size_t>(name_end - line - 1) > kMaxValueNameLength) {
        break;
      }
      const char* data = name_end + 2;
      const char* data_end = nullptr;  // just after the data
      size_t continued = 0;
      if (*data == '"') {
        const char* close = QuotedEnd(&marks, data, end);
        if (close) data_end = close + 1;
      } else if (*data == 'd') {
        if (end - data > 6 && std::memcmp(data, "dword:", 6) == 0) data_end = Hex32End(data + 6, end);
      } else if (*data == 'h' && end - data > 3 && std::memcmp(data, "hex", 3) == 0) {
        const char* at = data + 3;
        if (*at == '(') {
          at = Hex32End(at + 1, end);
          if (at && at != end && *at == ')') {
            ++at;
          } else {
            at = nullptr;
          }
        }
        if (at && at != end && *at == ':') data_end = HexListEnd(at + 1, end, &continued);
      }
      if (!data_end) break;
      const char* after = data_end;
      if (after != end && *after != '\n') {
        if (*after != '\r') break;
        ++after;
        if (after != end && *after != '\n') break;
      }
      // Within a text of at most kMaxTextBytes.
      deferred_lines_.push_back(static_cast<uint32_t>(line - piece));
      last = data_end;
      feed = after;
      line_ += 1 + continued;
      if (after == end) break;
      line = after + 1;
      if (line == end || *line != '"') break;
    }
    *marks_ = marks;
    if (!last) return;
    deferred_ = std::string_view(piece, static_cast<size_t>(last - piece));
    lines_->Skip(feed);
  }

  static bool ParseHexList(std::string_view list, std::string* bytes) {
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

  const Root root_;
  const OtherRoots other_;
  TextSink* const sink_;
  const bool defer_;
  // Scratch space of ValueLine, kept to spare an allocation per line.
  std::string name_, text_, list_, bytes_;
  // The key names of the section read last, converted and as written.
  std::vector<std::u16string> section_names_;
  std::vector<std::string> section_parts_;
  std::optional<Lines> lines_;
  size_t line_ = 0;  // the number of the line read last, from 0
  std::string_view deferred_;  // value lines not yet given to the sink
  std::optional<Backslashes> backslashes_;
  std::optional<Marks> marks_;
  const char* end_ = nullptr;  // of the text
  LineStarts deferred_lines_;  // where the values in deferred_ start
  bool in_key_ = false;
  bool skipping_ = false;
  bool touched_ = false;
};

}  // namespace

const char* RootName(Root root) {
  return root == Root::kCurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

bool IsStorableName(std::u16string_view name) {
  for (size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    if (c == 0 || c == u'\r' || c == u'\n') return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

void LineStarts::Grow() {
  const size_t capacity = capacity_ ? capacity_ * 2 : 16;
  void* grown = std::realloc(starts_, capacity * sizeof(uint32_t));
  // As the standard containers do, the process ends when memory runs out.
  if (!grown) std::abort();
  starts_ = static_cast<uint32_t*>(grown);
  capacity_ = capacity;
}

Key& Key::operator=(Key&& other) noexcept {
  if (this != &other) {
    Key released(std::move(*this));
    name = std::move(other.name);
    values = std::move(other.values);
    value_index = std::move(other.value_index);
    deferred_values = std::move(other.deferred_values);
    deferred_lines = std::move(other.deferred_lines);
    source = other.source;
    pending = std::move(other.pending);
    read_back = std::move(other.read_back);
    children = std::move(other.children);
  }
  return *this;
}

Key::~Key() {
  std::vector<std::unique_ptr<Key>> pending;
  for (auto& entry : children) pending.push_back(std::move(entry.second));
  children.clear();
  while (!pending.empty()) {
    std::unique_ptr<Key> key = std::move(pending.back());
    pending.pop_back();
    for (auto& entry : key->children) pending.push_back(std::move(entry.second));
    key->children.clear();
  }  // each key is destroyed here, without children left to recurse into
}

Key* Find(Key* root, const std::vector<std::u16string>& path) {
  Key* key = root;
  for (const std::u16string& name : path) {
    auto it = key->children.find(name);
    if (it == key->children.end()) return nullptr;
    key = it->second.get();
  }
  return key;
}

const Key* Find(const Key* root, const std::vector<std::u16string>& path) {
  return Find(const_cast<Key*>(root), path);
}

Key* Child(Key* parent, std::u16string_view name, bool* created) {
  std::u16string folded = internal::FoldedAsciiCase(name);
  auto& children = parent->children;
  // Keys read in the store's order come after all their siblings so far.
  const auto it = children.empty() || children.rbegin()->first < folded
                      ? children.emplace_hint(children.end(), std::move(folded), nullptr)
                      : children.try_emplace(std::move(folded)).first;
  std::unique_ptr<Key>& slot = it->second;
  if (!slot) {
    slot = std::make_unique<Key>();
    slot->name = std::u16string(name);
    *created = true;
  }
  return slot.get();
}

const Value* FindFoldedValue(const Key* key, const std::u16string& folded) {
  const auto it = key->value_index.find(folded);
  return it == key->value_index.end() ? nullptr : &key->values[it->second];
}

const Value* FindValue(const Key* key, std::u16string_view name) {
  return FindFoldedValue(key, internal::FoldedAsciiCase(name));
}

namespace {
void DecodeInto(const std::vector<std::string_view>& lines, Key* key);

// Turns a key's value lines kept as text into values, before they change.
void DecodeDeferred(Key* key) {
  ReadBack(*key);
  if (key->deferred_values.empty()) return;
  const std::vector<std::string_view> pieces = std::move(key->deferred_values);
  key->deferred_values.clear();
  LineStarts().swap(key->deferred_lines);
  DecodeInto(pieces, key);
}
}  // namespace

void SetValue(Key* key, std::u16string_view name, DWORD type, std::string data) {
  DecodeDeferred(key);
  const auto [it, inserted] =
      key->value_index.emplace(internal::FoldedAsciiCase(name), key->values.size());
  if (!inserted) {
    Value& value = key->values[it->second];
    value.type = type;
    value.data = std::move(data);
    return;
  }
  key->values.push_back(Value{std::u16string(name), type, std::move(data)});
}

bool DeleteValue(Key* key, std::u16string_view name) {
  DecodeDeferred(key);
  const auto it = key->value_index.find(internal::FoldedAsciiCase(name));
  if (it == key->value_index.end()) return false;
  const size_t position = it->second;
  key->value_index.erase(it);
  key->values.erase(key->values.begin() + static_cast<std::ptrdiff_t>(position));
  // Values after the removed one move up by one.
  for (auto& entry : key->value_index) {
    if (entry.second > position) --entry.second;
  }
  return true;
}

void ClearValues(Key* key) {
  key->values.clear();
  key->value_index.clear();
  key->deferred_values.clear();
  LineStarts().swap(key->deferred_lines);
  key->source = nullptr;
  key->pending.clear();
  key->read_back.reset();
}

namespace {

// A copy of a whole tree, without recursion: `copy_values(from, to)` gives
// each key of the copy its values.
template <typename CopyValues>
std::unique_ptr<Key> CopyTree(const Key& tree, CopyValues copy_values) {
  auto copy = std::make_unique<Key>();
  std::vector<std::pair<const Key*, Key*>> pending{{&tree, copy.get()}};
  while (!pending.empty()) {
    const auto [from, to] = pending.back();
    pending.pop_back();
    to->name = from->name;
    to->values = from->values;
    to->value_index = from->value_index;
    copy_values(*from, to);
    for (const auto& [folded, child] : from->children) {
      std::unique_ptr<Key>& slot = to->children[folded];
      slot = std::make_unique<Key>();
      pending.emplace_back(child.get(), slot.get());
    }
  }
  return copy;
}

}  // namespace

std::unique_ptr<Key> CloneTree(const Key& tree) {
  return CopyTree(tree, [](const Key& from, Key* to) {
    ReadBack(from);
    DecodeInto(from.deferred_values, to);
  });
}

std::unique_ptr<Key> CopyTreeKeepingText(const Key& tree) {
  return CopyTree(tree, [](const Key& from, Key* to) {
    // Lines not read back yet are read back by the copy when it needs them;
    // those read back are views into `from`, as lines of a whole text are.
    std::unique_lock<std::mutex> hold;
    if (from.source) hold = std::unique_lock<std::mutex>(ReadBackLock());
    to->source = from.source;
    to->pending = from.pending;
    to->deferred_values = from.deferred_values;
    for (size_t k = 0; k < from.deferred_lines.size(); ++k) {
      to->deferred_lines.push_back(from.deferred_lines[k]);
    }
  });
}

namespace {

bool Parse(std::string_view text, Root root, OtherRoots other, TextSink* sink, bool defer,
           std::string* error, bool* touched) {
  if (touched) *touched = false;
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
  // Deferred lines would point into the converted copy, which is gone when
  // this returns: UTF-16 text is decoded at once.
  Parser parser(root, other, sink, defer && converted.empty());
  const bool parsed = parser.Run(text, error);
  if (touched) *touched = parser.touched();
  return parsed;
}

// Applies each line to a tree.
class TreeSink : public TextSink {
 public:
  explicit TreeSink(Key* tree) : tree_(tree), current_(tree) {}
  void OpenKey(const std::vector<std::u16string>& names) override {
    // The keys of the path opened last that this one shares are still there
    // (a deletion forgets them): sections in order find most of theirs so.
    size_t kept = 0;
    while (kept < names.size() && kept < path_.size() && SameName(path_[kept].first, names[kept]))
      ++kept;
    path_.resize(kept);
    current_ = kept ? path_.back().second : tree_;
    bool created = false;
    for (size_t k = kept; k < names.size(); ++k) {
      current_ = Child(current_, names[k], &created);
      path_.emplace_back(names[k], current_);
    }
  }
  void DeleteKey(const std::vector<std::u16string>& names) override {
    path_.clear();
    std::vector<std::u16string> parent_path;
    for (size_t k = 0; k + 1 < names.size(); ++k) {
      parent_path.push_back(internal::FoldedAsciiCase(names[k]));
    }
    if (Key* parent = Find(tree_, parent_path)) {
      parent->children.erase(internal::FoldedAsciiCase(names.back()));
    }
  }
  void SetValue(std::u16string_view name, DWORD type, std::string data) override {
    registry::SetValue(current_, name, type, std::move(data));
  }
  void DeleteValue(std::u16string_view name) override { registry::DeleteValue(current_, name); }
  // The piece of a text read piece by piece that the parser reads now: its
  // first byte, and where that lies in the source.
  void ReadingPiece(const TextSource* source, const char* base, uint64_t offset) {
    source_ = source;
    piece_base_ = base;
    piece_offset_ = offset;
  }
  void DeferValue(std::string_view text, LineStarts* lines) override {
    if (source_) {
      // Within a text of at most kMaxTextBytes.
      // The lines are found again when the text is read back.
      const auto offset = static_cast<uint32_t>(piece_offset_ + (text.data() - piece_base_));
      current_->source = source_;
      current_->pending.push_back({offset, static_cast<uint32_t>(text.size())});
      return;
    }
    LineStarts& kept = current_->deferred_lines;
    if (current_->deferred_values.empty()) {
      kept.swap(*lines);
    } else {
      // Offsets count from the key's first piece, which lies before this
      // one in the same text.
      const auto shift =
          static_cast<uint32_t>(text.data() - current_->deferred_values.front().data());
      for (size_t k = 0; k < lines->size(); ++k) kept.push_back((*lines)[k] + shift);
    }
    current_->deferred_values.push_back(text);
  }

 private:
  Key* const tree_;
  Key* current_;
  static bool SameName(const std::u16string& a, const std::u16string& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
  }

  // The keys along the path opened last, with the names it gave them.
  std::vector<std::pair<std::u16string, Key*>> path_;
  const TextSource* source_ = nullptr;
  const char* piece_base_ = nullptr;
  uint64_t piece_offset_ = 0;
};

// Decodes deferred value text into `key`.
void DecodeInto(const std::vector<std::string_view>& pieces, Key* key) {
  TreeSink sink(key);
  for (std::string_view text : pieces) {
    Parser(Root::kCurrentUser, OtherRoots::kReject, &sink).Values(text);
  }
}

}  // namespace

bool ParseTextInto(std::string_view text, Root root, OtherRoots other, TextSink* sink,
                   std::string* error, bool* touched) {
  return Parse(text, root, other, sink, false, error, touched);
}

bool ParseTextDeferringValues(std::string_view text, Root root, Key* tree, std::string* error) {
  TreeSink sink(tree);
  return Parse(text, root, OtherRoots::kReject, &sink, true, error, nullptr);
}

std::vector<Value> ValuesOf(const Key& key) {
  ReadBack(key);
  if (key.deferred_values.empty()) return key.values;
  Key decoded;
  DecodeInto(key.deferred_values, &decoded);
  return std::move(decoded.values);
}

std::optional<Value> LookUpValue(const Key& key, std::u16string_view name) {
  ReadBack(key);
  if (key.deferred_values.empty()) {
    const Value* value = FindValue(&key, name);
    return value ? std::optional<Value>(*value) : std::nullopt;
  }
  // A name the layer would not store (with a CR, say) can still be in a
  // file written by hand, and is found there as the decoded tree finds it.
  const std::u16string folded = internal::FoldedAsciiCase(name);
  const std::string folded_utf8 = internal::Utf8FromUtf16(folded);
  // A name of plain ASCII without quotes or backslashes is compared with the
  // line as it stands; others are decoded first.
  const bool plain = std::all_of(folded_utf8.begin(), folded_utf8.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80 && c != '"' && c != '\\';
  });
  const size_t length = folded_utf8.size();
  // Setting bit 5 turns 'A'..'Z' into 'a'..'z': a plain name's first byte
  // rules out most lines at a glance (every value line has a second byte).
  // The default value is written "" or @.
  const char first = length ? static_cast<char>(folded_utf8[0] | 0x20) : '"';
  const bool default_value = plain && length == 0;
  const LineStarts& lines = key.deferred_lines;
  const char* const base = key.deferred_values.front().data();
  auto piece = key.deferred_values.end() - 1;
  std::string written;
  // The last line that names the value decides: it sets or deletes it.
  for (size_t i = lines.size(); i-- > 0;) {
    const char* begin = base + lines[i];
    if (plain && (begin[1] | 0x20) != first && !(default_value && *begin == '@')) continue;
    while (begin < piece->data()) --piece;
    // The value's lines: up to the next value's, or the end of its piece.
    const char* end = piece->data() + piece->size();
    if (i + 1 < lines.size()) end = std::min(end, base + lines[i + 1]);
    const std::string_view line(begin, static_cast<size_t>(end - begin));
    bool same;
    if (plain) {
      // The default value is written @ or "". A name without escapes is
      // the text between the quotes as it stands.
      same = line.front() == '@' ? length == 0
                                 : line.size() > length + 1 && line[length + 1] == '"' &&
                                       internal::EqualsIgnoringAsciiCase(line.substr(1, length),
                                                                         folded_utf8);
    } else {
      written.clear();
      size_t at = 0;
      Backslashes backslashes(line);
      if (line.front() == '"' && !ParseQuoted(line, &at, &written, &backslashes)) continue;
      const bool ascii = std::all_of(written.begin(), written.end(),
                                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
      same = ascii ? internal::EqualsIgnoringAsciiCase(written, folded_utf8)
                   : internal::FoldedAsciiCase(internal::Utf16FromUtf8(written)) == folded;
    }
    if (!same) continue;
    Key decoded;
    TreeSink sink(&decoded);
    Parser(Root::kCurrentUser, OtherRoots::kReject, &sink).Values(line, true);
    if (decoded.values.empty()) return std::nullopt;  // deleted
    return std::move(decoded.values.front());
  }
  return std::nullopt;
}

bool ParseText(std::string_view text, Root root, OtherRoots other, Key* tree, std::string* error,
               bool* touched) {
  TreeSink sink(tree);
  return ParseTextInto(text, root, other, &sink, error, touched);
}

class PieceParser::Impl {
 public:
  Impl(Root root, Key* tree, const TextSource* source)
      : sink_(tree), parser_(root, OtherRoots::kReject, &sink_, true), source_(source) {}

  bool Feed(std::string_view text, uint64_t offset, bool last, size_t* used) {
    *used = 0;
    std::string_view body = text;
    if (first_) {
      // UTF-16 text is converted whole, by the other way.
      if (text.size() >= 2 && text[0] == '\xFF' && text[1] == '\xFE') return false;
      if (text.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
    }
    size_t cut = body.size();
    if (!last) {
      cut = LineEnd(body);
      if (cut == 0) return true;
    }
    const auto skipped = static_cast<size_t>(body.data() - text.data());
    sink_.ReadingPiece(source_, body.data(), offset + skipped);
    if (!parser_.Piece(body.substr(0, cut), first_)) return false;
    first_ = false;
    *used = skipped + cut;
    return true;
  }

 private:
  // The length of `text` up to and including the last line feed that ends
  // a line no later line continues (one that does not end in a backslash,
  // blanks aside), or 0.
  static size_t LineEnd(std::string_view text) {
    size_t feed = text.size();
    while (feed > 0) {
      feed = text.rfind('\n', feed - 1);
      if (feed == std::string_view::npos) return 0;
      size_t end = feed;
      while (end > 0 && IsSpace(text[end - 1])) --end;
      if (end == 0 || text[end - 1] != '\\') return feed + 1;
    }
    return 0;
  }

  TreeSink sink_;
  Parser parser_;
  const TextSource* const source_;
  bool first_ = true;
};

PieceParser::PieceParser(Root root, Key* tree, const TextSource* source)
    : impl_(std::make_unique<Impl>(root, tree, source)) {}

PieceParser::~PieceParser() = default;

bool PieceParser::Feed(std::string_view text, uint64_t offset, bool last, size_t* used) {
  return impl_->Feed(text, offset, last, used);
}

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
