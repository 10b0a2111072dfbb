#include "winapi/testing/faults.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>

#include "winapi/posix/core/text.h"
#include "winapi/testing/interpose.h"

namespace winapi {
namespace testing {
namespace {

struct Faults {
  std::mutex lock;
  std::map<std::string, DWORD> create_file_errors;
  // Zero means no fault, so FailCreateMutex(0) switches the fault off. For files the presence of a
  // map entry decides, whatever its error value.
  DWORD create_mutex_error = 0;
  // Bytes left per path, in the form PosixPathFromWindows gives, so handles opened on the same
  // path draw on one budget.
  std::map<std::string, uint64_t> write_budgets;
  // The POSIX path every open file handle was opened on, for the budgets.
  std::map<HANDLE, std::string> opened;
};

// The store is never destroyed, so handles closed while the program exits can still reach it.
Faults& TheFaults() {
  static Faults* const faults = new Faults();
  return *faults;
}

using CreateFileFunction = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD,
                                           DWORD, HANDLE);
using CreateMutexFunction = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, BOOL, LPCWSTR);
using WriteFileFunction = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
using CloseHandleFunction = BOOL(WINAPI*)(HANDLE);

// For WriteFile on `handle`: lowers `*size` to what may be written and
// returns the error to fail with afterwards, or 0 to go on.
DWORD WriteLimit(HANDLE handle, DWORD* size) {
  Faults& faults = TheFaults();
  std::lock_guard<std::mutex> hold(faults.lock);
  const auto opened = faults.opened.find(handle);
  if (opened == faults.opened.end()) return 0;
  const auto found = faults.write_budgets.find(opened->second);
  if (found == faults.write_budgets.end()) return 0;
  uint64_t& left = found->second;
  // With a budget of 10, a write of 4 leaves 6; a write of 8 is then cut to 6 and gets
  // ERROR_DISK_FULL, and later writes are cut to 0. A write of zero bytes still passes on a spent
  // budget.
  if (*size <= left) {
    left -= *size;
    return 0;
  }
  *size = static_cast<DWORD>(left);
  left = 0;
  return ERROR_DISK_FULL;
}

// The regular files that this process's descriptors hold open.
std::set<std::string> OpenFiles() {
  std::set<std::string> files;
  DIR* folder = opendir("/proc/self/fd");
  if (!folder) return files;
  while (dirent* entry = readdir(folder)) {
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
    struct stat info;
    // The stat call follows the link to the open file itself, which leaves out sockets, pipes and
    // the descriptor opendir holds. The entries "." and ".." are no links, so readlink fails on
    // them. It also adds no terminator, hence the explicit length.
    if (length > 0 && stat(link.c_str(), &info) == 0 && S_ISREG(info.st_mode))
      files.insert(std::string(target, static_cast<size_t>(length)));
  }
  closedir(folder);
  return files;
}

}  // namespace

bool FailCreateFile(const std::u16string& path, DWORD error) {
  Faults& faults = TheFaults();
  std::lock_guard<std::mutex> hold(faults.lock);
  faults.create_file_errors[internal::PosixPathFromWindows(path.c_str())] = error;
  return true;
}

bool FailCreateMutex(DWORD error) {
  Faults& faults = TheFaults();
  std::lock_guard<std::mutex> hold(faults.lock);
  faults.create_mutex_error = error;
  return true;
}

bool LimitFileWrites(const std::u16string& path, uint64_t bytes) {
  Faults& faults = TheFaults();
  std::lock_guard<std::mutex> hold(faults.lock);
  // Setting a path again replaces what was left of its budget. Handles already open on the path
  // are covered too, since CreateFileW records them whether or not a budget exists.
  faults.write_budgets[internal::PosixPathFromWindows(path.c_str())] = bytes;
  return true;
}

bool ClearFaults() {
  Faults& faults = TheFaults();
  std::lock_guard<std::mutex> hold(faults.lock);
  // The record of open handles stays, because those handles are still open and a later
  // LimitFileWrites must find them.
  faults.create_file_errors.clear();
  faults.write_budgets.clear();
  faults.create_mutex_error = 0;
  return true;
}

std::string MutexLockFilePath(const std::u16string& name) {
  const std::set<std::string> before = OpenFiles();
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (!mutex) return std::string();
  std::string lock;
  // The new file is found by comparing paths before and after, so a lock file this process already
  // held open is not reported, and files opened meanwhile by other threads would be mistaken for
  // it.
  for (const std::string& file : OpenFiles()) {
    if (!before.count(file)) lock = file;
  }
  CloseHandle(mutex);
  return lock;
}

}  // namespace testing
}  // namespace winapi

using namespace winapi::testing;

extern "C" {

HANDLE WINAPI CreateFileW(LPCWSTR file_name, DWORD desired_access, DWORD share_mode,
                          LPSECURITY_ATTRIBUTES security, DWORD creation_disposition,
                          DWORD flags_and_attributes, HANDLE template_file) {
  static const auto next = Next<CreateFileFunction>("CreateFileW");
  const std::string path = file_name ? winapi::internal::PosixPathFromWindows(file_name) : "";
  Faults& faults = TheFaults();
  {
    std::lock_guard<std::mutex> hold(faults.lock);
    const auto found = faults.create_file_errors.find(path);
    if (found != faults.create_file_errors.end()) {
      SetLastError(found->second);
      return INVALID_HANDLE_VALUE;
    }
  }
  const HANDLE handle = next(file_name, desired_access, share_mode, security, creation_disposition,
                             flags_and_attributes, template_file);
  if (handle != INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    {
      std::lock_guard<std::mutex> hold(faults.lock);
      faults.opened[handle] = path;
    }
    SetLastError(error);
  }
  return handle;
}

HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES security, BOOL initial_owner, LPCWSTR name) {
  static const auto next = Next<CreateMutexFunction>("CreateMutexW");
  Faults& faults = TheFaults();
  DWORD injected = 0;
  {
    std::lock_guard<std::mutex> hold(faults.lock);
    injected = faults.create_mutex_error;
  }
  if (injected) {
    SetLastError(injected);
    return nullptr;
  }
  return next(security, initial_owner, name);
}

BOOL WINAPI WriteFile(HANDLE handle, LPCVOID buffer, DWORD size, LPDWORD written,
                      LPOVERLAPPED overlapped) {
  static const auto next = Next<WriteFileFunction>("WriteFile");
  DWORD allowed = size;
  const DWORD injected = WriteLimit(handle, &allowed);
  if (!injected) return next(handle, buffer, size, written, overlapped);
  // A failure of the shortened write itself keeps the layer's error instead of ERROR_DISK_FULL.
  // When nothing fits, the layer is not called and the count has to be zeroed here.
  if (allowed > 0 && !next(handle, buffer, allowed, written, overlapped)) return FALSE;
  if (allowed == 0 && written) *written = 0;
  SetLastError(injected);
  return FALSE;
}

BOOL WINAPI CloseHandle(HANDLE handle) {
  static const auto next = Next<CloseHandleFunction>("CloseHandle");
  Faults& faults = TheFaults();
  {
    std::lock_guard<std::mutex> hold(faults.lock);
    // Erased before the real close: afterwards another thread could be given the same handle
    // value, and its fresh record would be lost.
    faults.opened.erase(handle);
  }
  return next(handle);
}

}  // extern "C"
