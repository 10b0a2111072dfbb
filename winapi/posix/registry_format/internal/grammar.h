// The grammar of registry-file text, one line at a time: sections, value
// lines and their hex lists, decoded into a sink (grammar.cc). Reading with
// the value lines kept as text is its other entry, which takes the lines the
// store wrote through the fast check of store_lines.h and every other line
// through the grammar. The byte-order marks and UTF-16 are taken off before
// (ParseText and the others in parser.h). Private to the registry format.
#ifndef WINAPI_POSIX_REGISTRY_FORMAT_INTERNAL_GRAMMAR_H_
#define WINAPI_POSIX_REGISTRY_FORMAT_INTERNAL_GRAMMAR_H_

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "winapi/posix/registry_format/deferred_text.h"
#include "winapi/posix/registry_format/internal/quoted.h"
#include "winapi/posix/registry_format/internal/scanner.h"
#include "winapi/posix/registry_format/parser.h"

namespace winapi {
namespace registry {

// The lines of a text, front to back, without their line feeds. A text that
// ends in a line feed ends with an empty line.
class Lines {
 public:
  explicit Lines(std::string_view text) : next_(text.data()), end_(text.data() + text.size()) {}

  bool Next(std::string_view* line) {
    if (done_) return false;
    const auto* feed =
        next_ == end_
            ? nullptr
            : static_cast<const char*>(std::memchr(next_, '\n', static_cast<size_t>(end_ - next_)));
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

// What the grammar does with a value line it accepts.
enum class Reading {
  kDecoding,     // tells the sink what it sets or deletes (SetValue, DeleteValue)
  kKeepingText,  // hands the sink its text (DeferValue), all a section's at once
};

class Grammar {
 public:
  Grammar(Root root, OtherRoots other, TextSink* sink) : root_(root), other_(other), sink_(sink) {}

  // A whole text without its byte-order mark, from its header on.
  bool Decode(std::string_view text, std::string* error);
  bool KeepText(std::string_view text, std::string* error);
  // One piece of a text read piece by piece with its value lines kept as
  // text, which ends where a line ends (or the text does): as KeepText
  // reads a whole text, the header looked for in the first piece only. The
  // values of a section that two pieces share go to the sink in two parts.
  // False (without a reason: the whole text read by KeepText gives it) when
  // the piece does not parse, or the first holds no header.
  bool KeepTextOfPiece(std::string_view text, bool first);
  // Value text kept by KeepText: applies its values to the sink decoded
  // (with `first_only`, the first value only).
  void DecodeValues(std::string_view text, bool first_only);

  bool touched() const { return touched_; }

 private:
  template <Reading kReading>
  bool Run(std::string_view text, std::string* error);
  // The lines after the header, to the end of the text.
  template <Reading kReading>
  bool Body(std::string* why);
  // `first` is the line as it stands, `line` the same trimmed.
  template <Reading kReading>
  bool ValueLine(std::string_view first, std::string_view line, std::string* why);
  bool Section(std::string_view line, std::string* why);

  void Start(std::string_view text);
  // The next line, or false past the last. Either way line_ counts on (from
  // 0), so that a line missing at the end has its number too.
  bool NextLine(std::string_view* line) {
    ++line_;
    return lines_->Next(line);
  }
  // A checked value, `text` from its first line to its last without the
  // blanks around them: value lines of one section go to the sink in one
  // piece, with any blank and comment lines between them.
  void Defer(std::string_view text);
  void FlushDeferred();
  // Keeps the value lines from the next one on that the fast check takes
  // (TakeStoreLines), as ValueLine would keep them.
  void DeferStoreLines();

  const Root root_;
  const OtherRoots other_;
  TextSink* const sink_;
  // Scratch space of ValueLine, kept to spare an allocation per line.
  std::string name_, text_, list_, bytes_;
  // The key names of the section read last, converted and as written.
  std::vector<std::u16string> section_names_;
  std::vector<std::string> section_parts_;
  std::optional<Lines> lines_;
  size_t line_ = 0;            // the number of the line read last, from 0
  std::string_view deferred_;  // value lines not yet given to the sink
  std::optional<Backslashes> backslashes_;
  std::optional<Marks> marks_;
  const char* end_ = nullptr;  // of the text
  LineStarts deferred_lines_;  // where the values in deferred_ start
  bool in_key_ = false;
  bool skipping_ = false;
  bool touched_ = false;
};

}  // namespace registry
}  // namespace winapi

#endif  // WINAPI_POSIX_REGISTRY_FORMAT_INTERNAL_GRAMMAR_H_
