// The values of a key read either way: decoded, or with its value lines
// kept as text (ParseTextDeferringValues, PieceParser), which a lookup reads
// without decoding the others. Not part of the layer's interface.
#ifndef WINAPI_POSIX_REGISTRY_FORMAT_DEFERRED_VALUES_H_
#define WINAPI_POSIX_REGISTRY_FORMAT_DEFERRED_VALUES_H_

#include <optional>
#include <string_view>
#include <vector>

#include "winapi/posix/registry_format/tree.h"

namespace winapi {
namespace registry {

// A value of a key read either way, or nullopt (also when the key's lines
// could not be read back: see ReadBackFailed).
std::optional<Value> LookUpValue(const Key& key, std::u16string_view name);
// All values of a key read either way, in the order they were first set
// (none when its lines could not be read back).
std::vector<Value> ValuesOf(const Key& key);
// Whether the file that `key` (or any key of its tree) was read from in
// pieces no longer holds, where the key's value lines were, the text read
// then: it was rewritten in place since. LookUpValue and ValuesOf then give
// none of the values the key may have, rather than another key's: the tree
// is stale as a whole and is to be read again.
bool ReadBackFailed(const Key& key);

}  // namespace registry
}  // namespace winapi

#endif  // WINAPI_POSIX_REGISTRY_FORMAT_DEFERRED_VALUES_H_
