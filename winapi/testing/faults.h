// Fault injection for tests of code above the layer: makes chosen calls fail
// the way they fail on Windows when, for example, a folder cannot be written
// (which permissions cannot show to a test that runs as root).
//
// Only on POSIX, where the test library (target winapi_testing, linked whole
// into test programs) defines CreateFileW, CreateMutexW, WriteFile and
// CloseHandle in the test program itself: every call of the program's code,
// and of the layer's, reaches those definitions first, and they hand the
// call on to the layer's own when no fault applies. No product image holds
// any of it. On Windows every function here reports false and changes
// nothing, so a test can skip itself there.
#ifndef WINAPI_TESTING_FAULTS_H_
#define WINAPI_TESTING_FAULTS_H_

#include <cstdint>
#include <string>

#include "winapi/windows_api.h"

namespace winapi {
namespace testing {

#if defined(_WIN32)

inline bool FailCreateFile(const std::wstring&, DWORD) { return false; }
inline bool FailCreateMutex(DWORD) { return false; }
inline bool LimitFileWrites(const std::wstring&, uint64_t) { return false; }
inline bool ClearFaults() { return false; }
inline bool MessageBoxWritesToStandardError() { return false; }

#else

// CreateFileW of `path` (either separator; compared as given, after turning
// '\' into '/') fails with `error` until ClearFaults(). Several paths may be
// set at once.
bool FailCreateFile(const std::u16string& path, DWORD error);
// Every CreateMutexW fails with `error` until ClearFaults().
bool FailCreateMutex(DWORD error);
// Writes through handles opened on `path` (compared as for FailCreateFile)
// behave as on a disk with `bytes` bytes free, until ClearFaults(): a
// WriteFile that needs more writes what still fits and fails with
// ERROR_DISK_FULL.
bool LimitFileWrites(const std::u16string& path, uint64_t bytes);
// Removes every injected fault.
bool ClearFaults();
// True where MessageBoxW only writes its text to standard error.
inline bool MessageBoxWritesToStandardError() { return true; }

// Linux only: the lock file (a POSIX path) that the mutex `name` maps to
// under the present environment; empty when the name is invalid or no safe
// folder exists. Found by creating the mutex and reading which file its
// handle holds open, then closing it again: a lock file that nothing else
// holds is gone afterwards.
std::string MutexLockFilePath(const std::u16string& name);

#endif

}  // namespace testing
}  // namespace winapi

#endif  // WINAPI_TESTING_FAULTS_H_
