#include "base/path_service.h"

#include <memory>
#include <unordered_map>

#include "base/files/file_path.h"
#include "base/lazy_instance.h"
#include "base/logging.h"
#include "base/test/path_service_test_hook.h"
#include "base/threading/lock.h"
#include "winapi/windows_api.h"

namespace base {
namespace {

typedef bool (*ProviderFunc)(int key, FilePath* result);

struct ProviderNode {
  ProviderFunc function;
  ProviderNode* next;
  bool is_static;  // lives in static storage and is never freed
};

// The fixed chain, asked in this order for every key that is not cached.
ProviderNode g_base_provider = {BasePathProvider, nullptr, true};
ProviderNode g_windows_provider = {WindowsFolderProvider, &g_base_provider, true};

struct PathData {
  PathData() : providers(&g_windows_provider) {}

  // Frees the nodes it owns first; the cache and then the lock go with the
  // members, in reverse order of declaration.
  ~PathData() {
    ProviderNode* node = providers;
    while (node) {
      ProviderNode* next = node->next;
      if (!node->is_static) delete node;
      node = next;
    }
  }

  PathData(const PathData&) = delete;
  PathData& operator=(const PathData&) = delete;

  CriticalSectionLock lock;
  // Guarded by `lock`: entries are added or overwritten, never removed.
  std::unordered_map<int, FilePath> cache;
  // Guarded by `lock`: the head of the chain; nodes that are not static are
  // owned by the chain.
  ProviderNode* providers;
};

LazyInstance<PathData> g_path_data;

// Serves DIR_CURRENT, which is never cached.
bool GetCurrentDirectoryPath(FilePath* dir) {
  WCHAR buffer[MAX_PATH];
  buffer[0] = 0;
  const DWORD length = GetCurrentDirectoryW(MAX_PATH, buffer);
  if (length == 0 || length > MAX_PATH) return false;
  // 'C:\work\' becomes 'C:\work'; a root such as 'C:\' stays.
  *dir = FilePath(buffer).TrimTrailingSeparators();
  return true;
}

// `path` resolved against the current directory with "." and ".." folded;
// empty when that fails or needs more than MAX_PATH - 1 units.
FilePath MakeAbsolute(const FilePath& path) {
  WCHAR buffer[MAX_PATH];
  const DWORD length = GetFullPathNameW(path.value().c_str(), MAX_PATH, buffer, nullptr);
  if (length == 0 || length >= MAX_PATH) return FilePath();
  return FilePath(WideStringView(buffer, length));
}

}  // namespace

bool PathService::Get(int key, FilePath* result) {
  PathData* path_data = g_path_data.GetOrCreate();
  CHECK_AT("path_service", 184, path_data);
  CHECK_AT("path_service", 185, result);
  CHECK_OP_AT("path_service", 186, key, >=, static_cast<int>(DIR_CURRENT),
              "key >= base::DIR_CURRENT");
  // The check above only reports; without somewhere to store an answer the
  // lookup fails.
  if (!result) return false;

  if (key == DIR_CURRENT) return GetCurrentDirectoryPath(result);

  ProviderNode* provider;
  {
    AutoLock hold(path_data->lock);
    const auto cached = path_data->cache.find(key);
    if (cached != path_data->cache.end()) {
      *result = cached->second;
      return true;
    }
    provider = path_data->providers;
  }

  // No lock while providers run: they look up the keys they build on.
  FilePath path;
  for (; provider; provider = provider->next) {
    if (provider->function(key, &path)) break;
    CHECK_TEXT_AT("path_service", 212, path.empty(), "path.empty()")
        << "provider should not have modified path";
  }

  if (!path.empty() && path.HasParentReference()) path = MakeAbsolute(path);
  if (path.empty()) return false;

  *result = path;
  AutoLock hold(path_data->lock);
  path_data->cache[key] = path;
  return true;
}

namespace test {

void PrependPathProviderForTesting(PathProviderForTesting provider) {
  PathData* path_data = g_path_data.GetOrCreate();
  auto node = std::make_unique<ProviderNode>(ProviderNode{provider, nullptr, false});
  AutoLock hold(path_data->lock);
  node->next = path_data->providers;
  // From here the chain owns the node; ~PathData frees it.
  path_data->providers = node.release();
}

bool IsPathCachedForTesting(int key) {
  PathData* path_data = g_path_data.GetOrCreate();
  AutoLock hold(path_data->lock);
  return path_data->cache.count(key) != 0;
}

}  // namespace test
}  // namespace base
