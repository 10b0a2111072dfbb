#include "winapi/posix/test_seams.h"

#include <mutex>
#include <map>

#include "winapi/posix/internal.h"

namespace winapi {
namespace internal {
namespace {

struct Faults {
  std::mutex lock;
  std::map<std::string, DWORD> create_file_errors;
  DWORD create_mutex_error = 0;
};

Faults& TheFaults() {
  static Faults* const faults = new Faults();
  return *faults;
}

}  // namespace

DWORD InjectedCreateFileError(const std::string& posix_path) {
  Faults& faults = TheFaults();
  std::lock_guard<std::mutex> hold(faults.lock);
  const auto found = faults.create_file_errors.find(posix_path);
  return found == faults.create_file_errors.end() ? 0 : found->second;
}

DWORD InjectedCreateMutexError() {
  Faults& faults = TheFaults();
  std::lock_guard<std::mutex> hold(faults.lock);
  return faults.create_mutex_error;
}

}  // namespace internal

namespace testing {

bool FailCreateFile(const std::u16string& path, DWORD error) {
  internal::Faults& faults = internal::TheFaults();
  std::lock_guard<std::mutex> hold(faults.lock);
  faults.create_file_errors[internal::PosixPathFromWindows(path.c_str())] = error;
  return true;
}

bool FailCreateMutex(DWORD error) {
  internal::Faults& faults = internal::TheFaults();
  std::lock_guard<std::mutex> hold(faults.lock);
  faults.create_mutex_error = error;
  return true;
}

bool ClearFaults() {
  internal::Faults& faults = internal::TheFaults();
  std::lock_guard<std::mutex> hold(faults.lock);
  faults.create_file_errors.clear();
  faults.create_mutex_error = 0;
  return true;
}

}  // namespace testing
}  // namespace winapi
