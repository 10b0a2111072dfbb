// The log file: "debug.log" beside the executable, opened for appending and
// shared by every process started from that directory under the named mutex
// "Global\<its path with / separators>". Each line is one append; a line that
// another writer or a full disk cut short is ended before the next one.
// For logging itself and for test support (see base/test/logging_test_hook.h).
#ifndef BASE_LOGGING_FILE_H_
#define BASE_LOGGING_FILE_H_

#include <cstddef>
#include <mutex>
#include <string>

#include "text/wide.h"
#include "winapi/windows_api.h"

namespace base {

// The log file's path: the executable's directory and "debug.log"; empty
// when the executable's path is not known in full.
WideString DefaultLogFilePath();
// Creates the cross-process log mutex once (retried while creation fails).
void EnsureLogFileLock();
// Opens the log file (or ".\debug.log") once; false when neither opens.
bool EnsureLogFileOpen();

namespace logging_internal {

struct LogFileState {
  // The file to open; DefaultLogFilePath() when empty.
  WideString name;
  HANDLE file = nullptr;
  // The last write to the file stopped inside its line (a full disk); the
  // next one first ends that line.
  bool line_cut = false;
  // Whether a line another writer left cut may end the file: set when the
  // file is opened and when the lock comes back from an abandoned holder.
  bool check_line_end = true;
};

// The state lives until the process ends: a message written from a late
// static destructor must still find it, so it is never destroyed. Guarded by
// LocalWriteLock().
LogFileState& FileState();

// Orders the writers of this process among themselves.
std::mutex& LocalWriteLock();

// The executable's folder with its trailing '\', or empty when the path is
// not known in full. The error dialog's program is looked for there too.
WideString ExecutableDirectoryPrefix();

// Appends the `size` bytes of `text`, one whole line, to the log file under
// the cross-process lock, waiting for the lock at most two seconds; when no
// file opens, the line is lost.
void WriteToLogFile(const char* text, size_t size);

}  // namespace logging_internal
}  // namespace base

#endif  // BASE_LOGGING_FILE_H_
