// A quick test of the process's arguments before a caller looks in the
// command-line text for one switch.
//
// On Linux the text GetCommandLineW hands out is built on its first call,
// two bytes a unit, from the arguments where the kernel left them; a process
// that only asks whether one switch is there need not build it when no
// argument holds the switch's name. On Windows the text is already there,
// so the answer is always "maybe" and the caller's own look decides.
#ifndef WINAPI_PROCESS_ARGUMENTS_H_
#define WINAPI_PROCESS_ARGUMENTS_H_

#include <string_view>

namespace winapi {

// Whether some argument after the program may hold `key` as a run of its
// units, each narrowed to its low byte with 'A' to 'Z' lower-cased (which is
// how a switch's name is compared with its key). False only when surely
// not: also true for a key holding a quote, a backslash or a byte from 0x80
// up, for arguments holding a byte from 0x80 up, and when the arguments
// cannot be read.
#if defined(_WIN32)
inline bool ProcessArgumentsMayHold(std::string_view) { return true; }
#else
bool ProcessArgumentsMayHold(std::string_view key);
#endif

}  // namespace winapi

#endif  // WINAPI_PROCESS_ARGUMENTS_H_
