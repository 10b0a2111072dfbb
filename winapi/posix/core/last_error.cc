#include "winapi/posix/core/last_error.h"

#include "winapi/posix/errors.h"

namespace winapi {
namespace internal {
namespace {

thread_local DWORD t_last_error = 0;

}  // namespace

void SetLastErrorCode(DWORD code) { t_last_error = code; }

}  // namespace internal
}  // namespace winapi

// The API's pair is defined beside the slot, so that each is one access to it
// and no call: a logged message saves and restores the last error.
extern "C" {

DWORD WINAPI GetLastError() { return winapi::internal::t_last_error; }

void WINAPI SetLastError(DWORD code) { winapi::internal::t_last_error = code; }

}  // extern "C"
