// Fault injection for tests of code above the layer: makes chosen calls fail
// the way they fail on Windows when, for example, a folder cannot be written
// (which permissions cannot show to a test that runs as root).
//
// Only the POSIX layer can inject faults. On Windows every function here
// reports false and changes nothing, so a test can skip itself there.
#ifndef WINAPI_POSIX_TEST_SEAMS_H_
#define WINAPI_POSIX_TEST_SEAMS_H_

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

// Linux only: the folder (a POSIX path) below which the lock files of
// named mutexes go when they are not in the user's runtime folder; empty
// restores /tmp. For tests that plant hostile files where locks would be.
void SetMutexTemporaryFolder(const std::string& posix_folder);
// Linux only: the lock file (a POSIX path) that the mutex `name` maps to now;
// empty when the name is invalid or no safe folder exists.
std::string MutexLockFilePath(const std::u16string& name);

#endif

}  // namespace testing

#if !defined(_WIN32)
namespace internal {
// For the layer's calls: the error to fail with, or 0 to go on.
DWORD InjectedCreateFileError(const std::string& posix_path);
DWORD InjectedCreateMutexError();
// For WriteFile on `posix_path`: lowers `*size` to what may be written and
// returns the error to fail with afterwards, or 0 to go on.
DWORD InjectedWriteLimit(const std::string& posix_path, DWORD* size);
// The folder below which lock files go outside the runtime folder.
std::string MutexTemporaryRoot();
// Defined with the mutexes.
std::string MutexLockFilePath(const std::u16string& name);
}  // namespace internal
#endif

}  // namespace winapi

#endif  // WINAPI_POSIX_TEST_SEAMS_H_
