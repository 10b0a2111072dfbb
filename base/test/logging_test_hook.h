// Test-only control of the log: its clock and its file. Not for the system's
// code.
#ifndef BASE_TEST_LOGGING_TEST_HOOK_H_
#define BASE_TEST_LOGGING_TEST_HOOK_H_

#include <ctime>

#include "text/wide.h"

namespace base {
namespace test {

// Fills `time`, which the caller has zeroed, with the local time; returns
// false when the local time cannot be determined.
typedef bool (*LocalTimeForTesting)(std::tm* time);

// Replaces the clock of the prefix; null restores the real one.
void SetLocalTimeForTesting(LocalTimeForTesting function);

// Closes the log file and makes the next message open `name` instead
// (DefaultLogFilePath() when empty), as if no message had reached the file.
// The log lock stays.
void ResetLogFileForTesting(const WideString& name);

}  // namespace test
}  // namespace base

#endif  // BASE_TEST_LOGGING_TEST_HOOK_H_
