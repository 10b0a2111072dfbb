// The fast check of value lines as the store writes them, inline here
// (store_lines.cc holds its entry from the start of a text), which reading
// with the value lines kept as text takes before the grammar (grammar.h).
// Private to the registry format.
//
// Its contract: every line it takes is one that the grammar accepts as a
// value line, with the same extent (a hex list with its continuations), so
// that a text read with it gives the same values as the grammar alone. It
// may leave any line to the grammar; it never takes one the grammar would
// reject. The fuzz target registry_file_fuzzer holds it to that.
#ifndef WINAPI_POSIX_REGISTRY_FORMAT_INTERNAL_STORE_LINES_H_
#define WINAPI_POSIX_REGISTRY_FORMAT_INTERNAL_STORE_LINES_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "winapi/posix/registry_format/deferred_text.h"
#include "winapi/posix/registry_format/internal/scanner.h"
#include "winapi/posix/registry_format/tree.h"

namespace winapi {
namespace registry {

// What TakeStoreLines took.
struct StoreLines {
  const char* last = nullptr;  // the end of the last line taken, without its line feed
  const char* feed = nullptr;  // and where that line ends: its line feed, or the end
  size_t lines = 0;            // how many lines of the text they are, continuations included
};

// Takes the value lines from `line` on (up to `end`, the end of the text)
// that are written as the store writes them: a quoted name (escapes \\ and
// \" only) not too long, '=' and a quoted string, a dword or a hex list
// (continued as the store continues it), without blanks around them, each
// ending in a line feed (or CR LF) or the end of the text. They are told
// from the marks in them (`marks` covers the text, read on from where the
// call before left it) and a few bytes, without splitting the text into
// lines. Adds where each value starts to `starts`, as an offset from
// `base`. Stops before the first other line; none taken when `line` is one.
// Inline: it is the reader's loop over a section's lines, which costs a few
// instructions more per line when it stands apart.
__attribute__((always_inline)) inline StoreLines TakeStoreLines(Marks* marks, const char* line,
                                                                const char* end, const char* base,
                                                                LineStarts* starts) {
  if (line == end || *line != '"') return StoreLines();
  // The state of the marks and what was taken stay in registers while the
  // loop runs.
  Marks local = *marks;
  const char* last = nullptr;
  const char* feed = nullptr;
  size_t lines = 0;
  while (true) {
    const char* name_end = QuotedEnd(&local, line, end);
    if (!name_end || end - name_end < 3 || name_end[1] != '=' ||
        static_cast<size_t>(name_end - line - 1) > kMaxValueNameLength) {
      break;
    }
    const char* data = name_end + 2;
    const char* data_end = nullptr;  // just after the data
    size_t continued = 0;
    if (*data == '"') {
      const char* close = QuotedEnd(&local, data, end);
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
    starts->push_back(static_cast<uint32_t>(line - base));
    last = data_end;
    feed = after;
    lines += 1 + continued;
    if (after == end) break;
    line = after + 1;
    if (line == end || *line != '"') break;
  }
  *marks = local;
  StoreLines taken;
  taken.last = last;
  taken.feed = feed;
  taken.lines = lines;
  return taken;
}

// TakeStoreLines from the start of `text`: the length of the lines taken,
// up to the end of the last one (its line feed not included).
size_t StoreLinesLength(std::string_view text, LineStarts* starts);

}  // namespace registry
}  // namespace winapi

#endif  // WINAPI_POSIX_REGISTRY_FORMAT_INTERNAL_STORE_LINES_H_
