// GetLastError and SetLastError, over the core's slot.
#include "winapi/posix/errors.h"

#include "winapi/posix/core/last_error.h"

extern "C" {

DWORD WINAPI GetLastError() { return winapi::internal::LastErrorCode(); }

void WINAPI SetLastError(DWORD code) { winapi::internal::SetLastErrorCode(code); }

}  // extern "C"
