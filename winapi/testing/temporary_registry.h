// For tests of code above the layer that read or write the registry.
//
// On POSIX the registry lives in files (see winapi/posix/registry.h), in the
// folder that QAVORIN_REGISTRY_DIR names when it is set; a test moves both
// roots into a fresh temporary directory for as long as a TemporaryRegistry
// lives, and the directory is removed afterwards (test library
// winapi_testing). On Windows the object does nothing: tests there use the
// real registry under a key of their own and delete that key when done.
#ifndef WINAPI_TESTING_TEMPORARY_REGISTRY_H_
#define WINAPI_TESTING_TEMPORARY_REGISTRY_H_

#include <string>

#include "winapi/testing/scoped_temp_dir.h"

namespace winapi {
namespace testing {

#if defined(_WIN32)

class TemporaryRegistry {
 public:
  TemporaryRegistry() = default;
  TemporaryRegistry(const TemporaryRegistry&) = delete;
  TemporaryRegistry& operator=(const TemporaryRegistry&) = delete;
  // Empty on Windows.
  std::string directory() const { return std::string(); }
};

#else

class TemporaryRegistry {
 public:
  TemporaryRegistry();
  TemporaryRegistry(const TemporaryRegistry&) = delete;
  TemporaryRegistry& operator=(const TemporaryRegistry&) = delete;
  // Restores the previous registry location and removes the directory.
  ~TemporaryRegistry();

  // The POSIX directory that now holds user.reg and machine.reg.
  std::string directory() const { return directory_.path(); }

 private:
  ScopedTempDir directory_{"qavorin-registry-"};
  std::string saved_;
  bool had_saved_ = false;
};

#endif

}  // namespace testing
}  // namespace winapi

#endif  // WINAPI_TESTING_TEMPORARY_REGISTRY_H_
