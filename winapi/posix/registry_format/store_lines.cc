/*
 * Measures how much of a text's front is value lines in the store's own form.
 */
#include "winapi/posix/registry_format/internal/store_lines.h"

#include <cstddef>
#include <string_view>

#include "winapi/posix/registry_format/internal/scanner.h"

namespace winapi {
namespace registry {

size_t StoreLinesLength(std::string_view text, LineStarts* starts) {
  Marks marks(text);
  const StoreLines taken =
      TakeStoreLines(&marks, text.data(), text.data() + text.size(), text.data(), starts);
  // `last` is null when not even the first line was taken; the length excludes the final line end.
  return taken.last ? static_cast<size_t>(taken.last - text.data()) : 0;
}

}  // namespace registry
}  // namespace winapi
