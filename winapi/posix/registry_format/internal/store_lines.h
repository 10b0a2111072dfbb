// The fast check of value lines as the store writes them (store_lines.cc),
// which reading with the value lines kept as text takes before the grammar
// (grammar.h). Private to the registry format.
//
// Its contract: every line it takes is one that the grammar accepts as a
// value line, with the same extent (a hex list with its continuations), so
// that a text read with it gives the same values as the grammar alone. It
// may leave any line to the grammar; it never takes one the grammar would
// reject. The fuzz target registry_file_fuzzer holds it to that.
#ifndef WINAPI_POSIX_REGISTRY_FORMAT_INTERNAL_STORE_LINES_H_
#define WINAPI_POSIX_REGISTRY_FORMAT_INTERNAL_STORE_LINES_H_

#include <cstddef>
#include <string_view>

#include "winapi/posix/registry_format/deferred_text.h"
#include "winapi/posix/registry_format/internal/scanner.h"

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
StoreLines TakeStoreLines(Marks* marks, const char* line, const char* end, const char* base,
                          LineStarts* starts);

// TakeStoreLines from the start of `text`: the length of the lines taken,
// up to the end of the last one (its line feed not included).
size_t StoreLinesLength(std::string_view text, LineStarts* starts);

}  // namespace registry
}  // namespace winapi

#endif  // WINAPI_POSIX_REGISTRY_FORMAT_INTERNAL_STORE_LINES_H_
