// The launch trace: every step of the module lookup, written when the
// environment variable QAVORIN_TRACE asks for it.
//
//   QAVORIN_TRACE=1            each step is an INFO line of debug.log beside
//                              the launcher (source "LaunchTrace", the step's
//                              number as the line)
//   QAVORIN_TRACE=<file name>  each step is a line of that file, which the
//                              launcher creates; a name that exists already
//                              (a file, a link, a FIFO, a device) is not
//                              opened, and the trace goes to debug.log
//   unset, empty or "0"        nothing is traced, and nothing is done for it
//
// A relative file name is taken from the current directory the launcher was
// started in.
#ifndef LAUNCHER_TRACE_H_
#define LAUNCHER_TRACE_H_

#include <string>

#include "text/wide.h"
#include "winapi/windows_api.h"

// The steps, which number the lines.
enum TraceStep {
  kTraceStart = 1,          // the executable's directory
  kTraceBeside = 2,         // the module beside the executable
  kTraceSwitch = 3,         // the switch --keldrin-version=
  kTraceEnvironment = 4,    // the variable Framework_VERSION
  kTraceRegistryRoot = 5,   // which registry root, and why
  kTraceRegistryValue = 6,  // what "opv" and "pv" held
  kTraceVersion = 7,        // the version directory chosen, and from where
  kTraceVersioned = 8,      // the module in the version directory
  kTraceExports = 9,        // the exports looked up
};

class LaunchTrace {
 public:
  // Reads QAVORIN_TRACE; creates the file it names, if it names one.
  LaunchTrace();
  ~LaunchTrace();

  LaunchTrace(const LaunchTrace&) = delete;
  LaunchTrace& operator=(const LaunchTrace&) = delete;

  // Whether steps are written: a caller builds a step's text only then.
  bool on() const { return on_; }

  // Writes one step (UTF-8 text).
  void Write(TraceStep step, const std::string& text);

 private:
  bool on_;
  HANDLE file_;
};

#endif  // LAUNCHER_TRACE_H_
