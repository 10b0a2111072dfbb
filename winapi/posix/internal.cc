#include "winapi/posix/internal.h"

namespace winapi {
namespace internal {
namespace {

thread_local DWORD t_last_error = 0;

}  // namespace
}  // namespace internal
}  // namespace winapi

extern "C" {

DWORD WINAPI GetLastError() { return winapi::internal::t_last_error; }

void WINAPI SetLastError(DWORD code) { winapi::internal::t_last_error = code; }

}  // extern "C"
