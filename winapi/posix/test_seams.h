// Fault injection for tests of code above the layer: makes chosen calls fail
// the way they fail on Windows when, for example, a folder cannot be written
// (which permissions cannot show to a test that runs as root).
//
// Only the POSIX layer can inject faults. On Windows every function here
// reports false and changes nothing, so a test can skip itself there.
#ifndef WINAPI_POSIX_TEST_SEAMS_H_
#define WINAPI_POSIX_TEST_SEAMS_H_

#include <string>

#include "winapi/windows_api.h"

namespace winapi {
namespace testing {

#if defined(_WIN32)

inline bool FailCreateFile(const std::wstring&, DWORD) { return false; }
inline bool FailCreateMutex(DWORD) { return false; }
inline bool ClearFaults() { return false; }
inline bool MessageBoxWritesToStandardError() { return false; }

#else

// CreateFileW of `path` (either separator; compared as given, after turning
// '\' into '/') fails with `error` until ClearFaults(). Several paths may be
// set at once.
bool FailCreateFile(const std::u16string& path, DWORD error);
// Every CreateMutexW fails with `error` until ClearFaults().
bool FailCreateMutex(DWORD error);
// Removes every injected fault.
bool ClearFaults();
// True where MessageBoxW only writes its text to standard error.
inline bool MessageBoxWritesToStandardError() { return true; }

#endif

}  // namespace testing

#if !defined(_WIN32)
namespace internal {
// For the layer's calls: the error to fail with, or 0 to go on.
DWORD InjectedCreateFileError(const std::string& posix_path);
DWORD InjectedCreateMutexError();
}  // namespace internal
#endif

}  // namespace winapi

#endif  // WINAPI_POSIX_TEST_SEAMS_H_
