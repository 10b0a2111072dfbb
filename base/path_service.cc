#include "base/path_service.h"

#include "base/files/file_path.h"
#include "base/lazy_instance.h"
#include "base/logging.h"
#include "base/path_service_internal.h"
#include "base/threading/lock.h"
#include "winapi/windows_api.h"

namespace base {
namespace path_service_internal {
namespace {

// The fixed chain, asked in this order for every key that is not cached.
ProviderNode g_base_provider = {BasePathProvider, nullptr, true};
ProviderNode g_windows_provider = {WindowsFolderProvider, &g_base_provider, true};

}  // namespace

PathData::PathData() : providers(&g_windows_provider) {}

PathData::~PathData() {
  ProviderNode* node = providers;
  while (node) {
    ProviderNode* next = node->next;
    if (!node->is_static) delete node;
    node = next;
  }
}

}  // namespace path_service_internal

namespace {

LazyInstance<path_service_internal::PathData> g_path_data;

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
  path_service_internal::PathData* path_data = g_path_data.GetOrCreate();
  CHECK_AT("path_service", 184, path_data);
  CHECK_AT("path_service", 185, result);
  CHECK_OP_AT("path_service", 186, key, >=, static_cast<int>(DIR_CURRENT),
              "key >= base::DIR_CURRENT");
  // The check above only reports; without somewhere to store an answer the
  // lookup fails.
  if (!result) return false;

  if (key == DIR_CURRENT) return GetCurrentDirectoryPath(result);

  path_service_internal::ProviderNode* provider;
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

namespace path_service_internal {

PathData* Data() { return g_path_data.GetOrCreate(); }

}  // namespace path_service_internal
}  // namespace base
