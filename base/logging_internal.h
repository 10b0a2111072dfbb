// Logging's settings that the system never changes and tests do, and the
// clock of the prefix. For logging itself and for test support (see
// base/test/logging_test_hook.h and base/test/check_capture.h).
#ifndef BASE_LOGGING_INTERNAL_H_
#define BASE_LOGGING_INTERNAL_H_

#include <atomic>
#include <ctime>

namespace base {

// Bits of LogDestination.
enum LogDestinationFlags {
  LOG_DEST_FILE = 1,
  LOG_DEST_DEBUGGER = 2,
};

// Process-wide settings, beside MinimumSeverity and CheckState (base/logging.h).
extern int LogDestination;        // LOG_DEST_FILE
extern bool ShowProcessId;        // off
extern bool ShowThreadId;         // off
extern bool ShowTimestamp;        // on
extern bool ShowTickCount;        // off
extern bool ErrorDialogsEnabled;  // off

namespace logging_internal {

// Fills `time`, which the caller has zeroed, with the local time; returns
// false when the local time cannot be determined.
typedef bool (*LocalTimeFunction)(std::tm* time);

// Replaces the clock of the prefix when not null.
extern std::atomic<LocalTimeFunction> g_local_time;

}  // namespace logging_internal
}  // namespace base

#endif  // BASE_LOGGING_INTERNAL_H_
