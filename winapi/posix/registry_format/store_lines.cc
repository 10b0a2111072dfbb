#include "winapi/posix/registry_format/internal/store_lines.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "winapi/posix/registry_format/internal/scanner.h"
#include "winapi/posix/registry_format/tree.h"

namespace winapi {
namespace registry {

StoreLines TakeStoreLines(Marks* marks, const char* line, const char* end, const char* base,
                          LineStarts* starts) {
  StoreLines taken;
  if (line == end || *line != '"') return taken;
  // The state of the marks stays in registers while the loop runs.
  Marks local = *marks;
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
    taken.last = data_end;
    taken.feed = after;
    taken.lines += 1 + continued;
    if (after == end) break;
    line = after + 1;
    if (line == end || *line != '"') break;
  }
  *marks = local;
  return taken;
}

size_t StoreLinesLength(std::string_view text, LineStarts* starts) {
  Marks marks(text);
  const StoreLines taken =
      TakeStoreLines(&marks, text.data(), text.data() + text.size(), text.data(), starts);
  return taken.last ? static_cast<size_t>(taken.last - text.data()) : 0;
}

}  // namespace registry
}  // namespace winapi
