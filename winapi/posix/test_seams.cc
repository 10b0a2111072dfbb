/*
 * Keeps one process-wide record of injected faults, which the testing functions fill and the
 * internal functions consult. Paths from tests are converted to POSIX form before they become
 * keys, so the lookups must pass the same form. Each function that touches the record holds its
 * lock for the whole access.
 */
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
  std::map<std::string, uint64_t> write_budgets;
  std::string mutex_root;
};

// Allocated once and not destroyed, so calls made during static destruction still find a usable
// record.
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

// Charges the write against the path's budget. With 10 bytes left, a write of 6 passes and leaves
// 4; another 6 is cut to 4, returns ERROR_DISK_FULL and leaves 0.
DWORD InjectedWriteLimit(const std::string& posix_path, DWORD* size) {
  Faults& faults = TheFaults();
  std::lock_guard<std::mutex> hold(faults.lock);
  const auto found = faults.write_budgets.find(posix_path);
  if (found == faults.write_budgets.end()) return 0;
  uint64_t& left = found->second;
  if (*size <= left) {
    left -= *size;
    return 0;
  }
  *size = static_cast<DWORD>(left);
  left = 0;
  return ERROR_DISK_FULL;
}

std::string MutexTemporaryRoot() {
  Faults& faults = TheFaults();
  std::lock_guard<std::mutex> hold(faults.lock);
  return faults.mutex_root.empty() ? std::string("/tmp") : faults.mutex_root;
}

}  // namespace internal

namespace testing {

bool FailCreateFile(const std::u16string& path, DWORD error) {
  internal::Faults& faults = internal::TheFaults();
  std::lock_guard<std::mutex> hold(faults.lock);
  // Setting a path again replaces its error; an error of 0 reads as no fault.
  faults.create_file_errors[internal::PosixPathFromWindows(path.c_str())] = error;
  return true;
}

bool FailCreateMutex(DWORD error) {
  internal::Faults& faults = internal::TheFaults();
  std::lock_guard<std::mutex> hold(faults.lock);
  faults.create_mutex_error = error;
  return true;
}

bool LimitFileWrites(const std::u16string& path, uint64_t bytes) {
  internal::Faults& faults = internal::TheFaults();
  std::lock_guard<std::mutex> hold(faults.lock);
  faults.write_budgets[internal::PosixPathFromWindows(path.c_str())] = bytes;
  return true;
}

void SetMutexTemporaryFolder(const std::string& posix_folder) {
  internal::Faults& faults = internal::TheFaults();
  std::lock_guard<std::mutex> hold(faults.lock);
  faults.mutex_root = posix_folder;
}

// Called without holding the record's lock, which is not recursive and which MutexTemporaryRoot()
// takes itself.
std::string MutexLockFilePath(const std::u16string& name) {
  return internal::MutexLockFilePath(name);
}

// The folder set by SetMutexTemporaryFolder stays in force; passing an empty string there resets
// it.
bool ClearFaults() {
  internal::Faults& faults = internal::TheFaults();
  std::lock_guard<std::mutex> hold(faults.lock);
  faults.create_file_errors.clear();
  faults.write_budgets.clear();
  faults.create_mutex_error = 0;
  return true;
}

}  // namespace testing
}  // namespace winapi
