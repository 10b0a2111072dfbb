// The export of "ntdll.dll" that no header declares, on Windows either:
// callers look it up with GetProcAddress. Not part of the layer's interface:
// only files under winapi/posix include this.
#ifndef WINAPI_POSIX_SYSTEM_INFO_INTERNAL_H_
#define WINAPI_POSIX_SYSTEM_INFO_INTERNAL_H_

#include "winapi/posix/types.h"

extern "C" {
// The Windows version the layer reports: major, minor and the kernel's build
// number with its flag bits (0xF in the top four for a release build). Null
// pointers are skipped.
void NTAPI RtlGetNtVersionNumbers(DWORD* major, DWORD* minor, DWORD* build);
}

#endif  // WINAPI_POSIX_SYSTEM_INFO_INTERNAL_H_
