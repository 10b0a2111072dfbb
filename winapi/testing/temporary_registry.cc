#include "winapi/testing/temporary_registry.h"

#include <stdlib.h>

#include "winapi/posix/core/text.h"
#include "winapi/windows_api.h"

namespace winapi {
namespace testing {
namespace {

// Through the API, so that the change takes the layer's environment lock
// like every other reader and writer of the environment. Null removes it.
void SetRegistryDirectory(const char* directory) {
  const std::u16string value = directory ? internal::Utf16FromUtf8(directory) : std::u16string();
  SetEnvironmentVariableW(u"QAVORIN_REGISTRY_DIR", directory ? value.c_str() : nullptr);
}

}  // namespace

TemporaryRegistry::TemporaryRegistry() {
  if (const char* saved = getenv("QAVORIN_REGISTRY_DIR")) {
    saved_ = saved;
    had_saved_ = true;
  }
  SetRegistryDirectory(directory_.path().c_str());
}

// The directory goes after this, with the member.
TemporaryRegistry::~TemporaryRegistry() {
  SetRegistryDirectory(had_saved_ ? saved_.c_str() : nullptr);
}

}  // namespace testing
}  // namespace winapi
