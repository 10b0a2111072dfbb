/*
 * Settles at construction, from the variable's value, where trace lines go; Write then consults
 * just on_ and file_. While on_ is set, an invalid file_ means debug.log, so a failed creation
 * falls back without further state.
 */
#include "launcher/trace.h"

#include "base/logging.h"
#include "base/strings/utf_string_conversions.h"

namespace {

constexpr char kTraceSource[] = "LaunchTrace";
constexpr WideChar kTraceVariable[] = WIDE("QAVORIN_TRACE");
// A longer value names no file the launcher would create.
constexpr DWORD kValueUnits = 32768;

}  // namespace

LaunchTrace::LaunchTrace() : on_(false), file_(INVALID_HANDLE_VALUE) {
  WideChar probe[2];
  // Two units hold one character and its terminator, so "0" and "1" fit here; a longer value
  // returns its needed size, terminator included.
  const DWORD result = GetEnvironmentVariableW(kTraceVariable, probe, 2);
  if (result == 0) return;
  WideString value;
  if (result < 2) {
    value.assign(probe, result);
  } else if (result <= kValueUnits) {
    value.resize(result);
    const DWORD length = GetEnvironmentVariableW(kTraceVariable, &value[0], result);
    // Trims the terminator: a four-unit name gives 5 above and 4 here. A value that has grown
    // since is dropped.
    value.resize(length < result ? length : 0);
  }
  if (value == WIDE("0")) return;
  // Must precede the Write below, which does nothing while on_ is false.
  on_ = true;
  if (value == WIDE("1")) return;
  const WideString& name = value;
  // CREATE_NEW: an existing name is never opened, so a link planted under it
  // leads nowhere and a FIFO cannot hold the launch up.
  if (!name.empty()) {
    file_ = CreateFileW(name.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (file_ == INVALID_HANDLE_VALUE) {
    // Read before the message is built, since later calls may overwrite it.
    const DWORD error = GetLastError();
    Write(kTraceStart, "the trace file " + base::Utf8FromWide(name) + " was not created (error " +
                           std::to_string(error) +
                           "; an existing name is never opened): the trace goes to debug.log");
  }
}

LaunchTrace::~LaunchTrace() {
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

void LaunchTrace::Write(TraceStep step, const std::string& text) {
  if (!on_) return;
  if (file_ == INVALID_HANDLE_VALUE) {
    LOG_AT(kTraceSource, step, base::LOG_INFO) << text;
    return;
  }
  const std::string line =
      "LaunchTrace(" + std::to_string(static_cast<int>(step)) + ") " + text + "\n";
  DWORD written = 0;
  WriteFile(file_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}
