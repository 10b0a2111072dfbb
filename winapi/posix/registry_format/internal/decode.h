// Decoding value lines kept as text (grammar.cc), for the code that reads or
// changes a key that holds them. Private to the registry format.
#ifndef WINAPI_POSIX_REGISTRY_FORMAT_INTERNAL_DECODE_H_
#define WINAPI_POSIX_REGISTRY_FORMAT_INTERNAL_DECODE_H_

#include <string_view>
#include <vector>

#include "winapi/posix/registry_format/tree.h"

namespace winapi {
namespace registry {

// Decodes deferred value text into `key`.
void DecodeInto(const std::vector<std::string_view>& pieces, Key* key);
// Decodes the first value of deferred value text into `key` (none when that
// line deletes it).
void DecodeFirstValue(std::string_view text, Key* key);

}  // namespace registry
}  // namespace winapi

#endif  // WINAPI_POSIX_REGISTRY_FORMAT_INTERNAL_DECODE_H_
