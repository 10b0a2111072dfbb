// The path service's state: its provider chain and its cache. For the path
// service itself and for test support that needs answers of its own (see
// base/test/path_service_test_hook.h).
#ifndef BASE_PATH_SERVICE_INTERNAL_H_
#define BASE_PATH_SERVICE_INTERNAL_H_

#include <unordered_map>

#include "base/files/file_path.h"
#include "base/threading/lock.h"

namespace base {
namespace path_service_internal {

typedef bool (*ProviderFunc)(int key, FilePath* result);

struct ProviderNode {
  ProviderFunc function;
  ProviderNode* next;
  bool is_static;  // lives in static storage and is never freed
};

struct PathData {
  // Starts with the fixed chain.
  PathData();

  // Frees the nodes it owns first; the cache and then the lock go with the
  // members, in reverse order of declaration.
  ~PathData();

  PathData(const PathData&) = delete;
  PathData& operator=(const PathData&) = delete;

  CriticalSectionLock lock;
  // Guarded by `lock`: entries are added or overwritten, never removed.
  std::unordered_map<int, FilePath> cache;
  // Guarded by `lock`: the head of the chain; nodes that are not static are
  // owned by the chain.
  ProviderNode* providers;
};

// The service's state, created on first use and torn down by the exit
// manager.
PathData* Data();

}  // namespace path_service_internal
}  // namespace base

#endif  // BASE_PATH_SERVICE_INTERNAL_H_
