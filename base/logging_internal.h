// The log's process-wide state: the open file and the clock of the prefix.
// For logging itself and for test support that points the log elsewhere
// (see base/test/logging_test_hook.h).
#ifndef BASE_LOGGING_INTERNAL_H_
#define BASE_LOGGING_INTERNAL_H_

#include <atomic>
#include <ctime>
#include <mutex>

#include "text/wide.h"
#include "winapi/windows_api.h"

namespace base {
namespace logging_internal {

// Fills `time`, which the caller has zeroed, with the local time; returns
// false when the local time cannot be determined.
typedef bool (*LocalTimeFunction)(std::tm* time);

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

// Replaces the clock of the prefix when not null.
extern std::atomic<LocalTimeFunction> g_local_time;

}  // namespace logging_internal
}  // namespace base

#endif  // BASE_LOGGING_INTERNAL_H_
