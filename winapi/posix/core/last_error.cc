#include "winapi/posix/core/last_error.h"

namespace winapi {
namespace internal {
namespace {

thread_local DWORD t_last_error = 0;

}  // namespace

DWORD LastErrorCode() { return t_last_error; }

void SetLastErrorCode(DWORD code) { t_last_error = code; }

}  // namespace internal
}  // namespace winapi
