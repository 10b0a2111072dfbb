#include "winapi/posix/registry_format/parser.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "winapi/posix/core/text.h"
#include "winapi/posix/registry.h"
#include "winapi/posix/registry_format/internal/decode.h"
#include "winapi/posix/registry_format/internal/quoted.h"
#include "winapi/posix/registry_format/internal/scanner.h"
#include "winapi/posix/registry_format/internal/syntax.h"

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
      // The lines are found again when the text is read back, and checked
      // against the text read now.
      const auto offset = static_cast<uint32_t>(piece_offset_ + (text.data() - piece_base_));
      current_->source = source_;
      current_->pending.push_back({offset, static_cast<uint32_t>(text.size())}, text);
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

}  // namespace

void DecodeInto(const std::vector<std::string_view>& pieces, Key* key) {
  TreeSink sink(key);
  for (std::string_view text : pieces) {
    Parser(Root::kCurrentUser, OtherRoots::kReject, &sink).Values(text);
  }
}

void DecodeFirstValue(std::string_view text, Key* key) {
  TreeSink sink(key);
  Parser(Root::kCurrentUser, OtherRoots::kReject, &sink).Values(text, true);
}

bool ParseTextInto(std::string_view text, Root root, OtherRoots other, TextSink* sink,
                   std::string* error, bool* touched) {
  return Parse(text, root, other, sink, false, error, touched);
}

bool ParseTextDeferringValues(std::string_view text, Root root, Key* tree, std::string* error) {
  TreeSink sink(tree);
  return Parse(text, root, OtherRoots::kReject, &sink, true, error, nullptr);
}

bool ParseText(std::string_view text, Root root, OtherRoots other, Key* tree, std::string* error,
               bool* touched) {
  TreeSink sink(tree);
  return ParseTextInto(text, root, other, &sink, error, touched);
}

class PieceParser::Impl {
 public:
  // The root names the source even without values of its own, so that
  // whoever holds the tree can tell whether it went stale (ReadBackFailed).
  Impl(Root root, Key* tree, const TextSource* source)
      : sink_(tree), parser_(root, OtherRoots::kReject, &sink_, true), source_(source) {
    tree->source = source;
  }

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

}  // namespace registry
}  // namespace winapi
