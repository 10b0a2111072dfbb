/*
 * Edits and inspects the path service's shared state while holding that state's own lock.
 */
#include "base/test/path_service_test_hook.h"

#include <memory>

#include "base/path_service_internal.h"

namespace base {
namespace test {

void PrependPathProviderForTesting(PathProviderForTesting provider) {
  path_service_internal::PathData* path_data = path_service_internal::Data();
  // Allocated before the lock is taken, which keeps the locked stretch to two pointer writes.
  auto node = std::make_unique<path_service_internal::ProviderNode>(
      path_service_internal::ProviderNode{provider, nullptr, false});
  AutoLock hold(path_data->lock);
  node->next = path_data->providers;
  // From here the chain owns the node; ~PathData frees it.
  path_data->providers = node.release();
}

bool IsPathCachedForTesting(int key) {
  path_service_internal::PathData* path_data = path_service_internal::Data();
  AutoLock hold(path_data->lock);
  // count() looks without inserting, so asking does not itself cache the key.
  return path_data->cache.count(key) != 0;
}

}  // namespace test
}  // namespace base
