// The clock of the log's prefix. For logging itself and for test support
// that replaces it (see base/test/logging_test_hook.h).
#ifndef BASE_LOGGING_INTERNAL_H_
#define BASE_LOGGING_INTERNAL_H_

#include <atomic>
#include <ctime>

namespace base {
namespace logging_internal {

// Fills `time`, which the caller has zeroed, with the local time; returns
// false when the local time cannot be determined.
typedef bool (*LocalTimeFunction)(std::tm* time);

// Replaces the clock of the prefix when not null.
extern std::atomic<LocalTimeFunction> g_local_time;

}  // namespace logging_internal
}  // namespace base

#endif  // BASE_LOGGING_INTERNAL_H_
