#include "base/test/logging_test_hook.h"

#include "base/logging_file.h"
#include "base/logging_internal.h"

namespace base {
namespace test {

void SetLocalTimeForTesting(LocalTimeForTesting function) {
  logging_internal::g_local_time.store(function);
}

void ResetLogFileForTesting(const WideString& name) {
  std::lock_guard<std::mutex> hold(logging_internal::LocalWriteLock());
  logging_internal::LogFileState& state = logging_internal::FileState();
  if (state.file) CloseHandle(state.file);
  // Also forgets the handle just closed, so that it is not used again.
  state = logging_internal::LogFileState();
  state.name = name;
}

}  // namespace test
}  // namespace base
