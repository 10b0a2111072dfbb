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
// them. A key whose lines cannot be read back (its file was cut short in
// the meantime) has none. Keys of a shared tree are read back under their
// source's lock.
void ReadBack(const Key& key);

}  // namespace registry
}  // namespace winapi

#endif  // WINAPI_POSIX_REGISTRY_FORMAT_INTERNAL_READ_BACK_H_
