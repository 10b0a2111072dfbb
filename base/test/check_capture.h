// Test helpers for the checks: turn them on for a stretch of a test and
// capture what they write to standard error.
#ifndef BASE_TEST_CHECK_CAPTURE_H_
#define BASE_TEST_CHECK_CAPTURE_H_

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "base/logging.h"
#include "base/logging_internal.h"

namespace base {
namespace test {

// Whether checks are evaluated while standard error is captured.
enum class Checks { kOn, kOff };

// From construction until Finish(), standard error is captured; until
// destruction, checks are on (or off, with Checks::kOff) and log output goes
// to standard error only, so no debug.log appears beside the test. The
// previous settings come back on destruction. Only one capture of standard
// error can be active at a time.
class CheckCapture {
 public:
  explicit CheckCapture(Checks checks = Checks::kOn)
      : saved_state_(CheckState), saved_destination_(LogDestination) {
    CheckState = checks == Checks::kOn ? 1 : 0;
    LogDestination = 0;
    testing::internal::CaptureStderr();
  }
  ~CheckCapture() {
    Finish();
    CheckState = saved_state_;
    LogDestination = saved_destination_;
  }
  CheckCapture(const CheckCapture&) = delete;
  CheckCapture& operator=(const CheckCapture&) = delete;

  // Ends the capture and returns what was written since construction; a
  // second call returns "".
  std::string Finish() {
    if (!capturing_) return std::string();
    capturing_ = false;
    return testing::internal::GetCapturedStderr();
  }

 private:
  int saved_state_;
  int saved_destination_;
  bool capturing_ = true;
};

// Runs `action` inside a CheckCapture and returns what it wrote to standard
// error: with checks on, the failed checks' reports.
inline std::string ChecksReportedBy(const std::function<void()>& action,
                                    Checks checks = Checks::kOn) {
  CheckCapture capture(checks);
  action();
  return capture.Finish();
}

}  // namespace test
}  // namespace base

#endif  // BASE_TEST_CHECK_CAPTURE_H_
