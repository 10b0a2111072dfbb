// The process's command line and its splitting into words.
//
// The command line is the process's own arguments (/proc/self/cmdline), each
// quoted so that CommandLineToArgvW gives them back unchanged. The program
// word cannot hold a '"' together with a space or tab, or begin with one;
// such quotes are dropped from it.
#ifndef WINAPI_POSIX_COMMAND_LINE_H_
#define WINAPI_POSIX_COMMAND_LINE_H_

#include "winapi/posix/types.h"

extern "C" {
// The text the parent gave CreateProcessW when the parent is a program of
// the layer (see process.h); otherwise one built from the process's
// arguments, each quoted so that CommandLineToArgvW gives it back.
LPWSTR WINAPI GetCommandLineW();
// Splits a command line by the Windows rules; one LocalAlloc block to be
// released with LocalFree. An empty text gives the executable's path.
LPWSTR* WINAPI CommandLineToArgvW(LPCWSTR command_line, int* count);
}

#endif  // WINAPI_POSIX_COMMAND_LINE_H_
