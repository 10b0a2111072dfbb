#include "winapi/posix/registry_format/deferred_text.h"

#include <cstdlib>

namespace winapi {
namespace registry {

void LineStarts::Grow() {
  const size_t capacity = capacity_ ? capacity_ * 2 : 16;
  void* grown = std::realloc(starts_, capacity * sizeof(uint32_t));
  // As the standard containers do, the process ends when memory runs out.
  if (!grown) std::abort();
  starts_ = static_cast<uint32_t*>(grown);
  capacity_ = capacity;
}

}  // namespace registry
}  // namespace winapi
