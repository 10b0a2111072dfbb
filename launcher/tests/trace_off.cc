// The launch trace compiled out: a launcher built with this file instead of
// trace.cc is the baseline against which a launch without QAVORIN_TRACE
// must make the very same system calls.
#include "launcher/trace.h"

LaunchTrace::LaunchTrace() : on_(false), file_(INVALID_HANDLE_VALUE) {}

LaunchTrace::~LaunchTrace() {}

void LaunchTrace::Write(TraceStep, const std::string&) {}
