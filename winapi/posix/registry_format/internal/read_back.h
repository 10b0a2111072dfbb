// Reading back the value lines that a key read piece by piece left in its
// file (deferred_values.cc), for the code that decodes, copies or writes
// such a key. Private to the registry format.
#ifndef WINAPI_POSIX_REGISTRY_FORMAT_INTERNAL_READ_BACK_H_
#define WINAPI_POSIX_REGISTRY_FORMAT_INTERNAL_READ_BACK_H_

#include "winapi/posix/registry_format/tree.h"

namespace winapi {
namespace registry {

// Reads the value lines of a key read piece by piece back from its source,
// once: afterwards they are in deferred_values as a key read whole has
// them. False when they cannot be read back as they were read (the file
// was cut short or rewritten in place in the meantime, or another key of
// the source found it so): the key then keeps its pieces and has no values,
// and its source is stale (ReadBackFailed). Keys of a shared tree are read
// back under their source's lock.
bool ReadBack(const Key& key);

}  // namespace registry
}  // namespace winapi

#endif  // WINAPI_POSIX_REGISTRY_FORMAT_INTERNAL_READ_BACK_H_
