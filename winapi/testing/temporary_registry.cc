#include "winapi/testing/temporary_registry.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

namespace winapi {
namespace testing {

TemporaryRegistry::TemporaryRegistry() {
  if (const char* saved = getenv("QAVORIN_REGISTRY_DIR")) {
    saved_ = saved;
    had_saved_ = true;
  }
  const char* temporary = getenv("TMPDIR");
  std::string pattern =
      std::string(temporary && *temporary ? temporary : "/tmp") + "/qavorin-registry-XXXXXX";
  if (mkdtemp(&pattern[0])) directory_ = pattern;
  // Without a directory the registry points at one that cannot be created,
  // so that nothing reaches the real files.
  setenv("QAVORIN_REGISTRY_DIR", directory_.empty() ? "/dev/null/registry" : directory_.c_str(), 1);
}

TemporaryRegistry::~TemporaryRegistry() {
  if (had_saved_) {
    setenv("QAVORIN_REGISTRY_DIR", saved_.c_str(), 1);
  } else {
    unsetenv("QAVORIN_REGISTRY_DIR");
  }
  // Links inside are removed, never followed.
  std::error_code ignored;
  if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
}

}  // namespace testing
}  // namespace winapi
