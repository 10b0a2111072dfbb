#include "base/logging_file.h"

#include <atomic>
#include <mutex>
#include <new>
#include <string>

#include "base/logging_internal.h"
#include "winapi/windows_api.h"

namespace base {

namespace logging_internal {

LogFileState& FileState() {
  alignas(LogFileState) static unsigned char storage[sizeof(LogFileState)];
  static LogFileState* const state = new (storage) LogFileState();
  return *state;
}

std::mutex& LocalWriteLock() {
  // The named mutex orders the writers of all processes while it exists;
  // this also covers the time before it could be created and keeps the
  // one-time setup free of races between threads.
  static std::mutex lock;
  return lock;
}

std::atomic<HANDLE> g_log_lock{nullptr};
bool g_lock_stalled = false;

bool EndsInsideALine(HANDLE file) {
  LONG high = -1;
  SetLastError(ERROR_SUCCESS);
  if (SetFilePointer(file, -1, &high, FILE_END) == INVALID_SET_FILE_POINTER &&
      GetLastError() != ERROR_SUCCESS) {
    return false;  // empty
  }
  char last = '\n';
  DWORD read = 0;
  return ReadFile(file, &last, 1, &read, nullptr) && read == 1 && last != '\n';
}

bool TakeBackFragment(const WideString& name, const char* fragment, DWORD length) {
  // Cutting the file takes a second handle: the log's own may only append.
  const HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const auto to_fragment = [&] {
    LONG high = -1;
    SetLastError(ERROR_SUCCESS);
    return !(SetFilePointer(file, -static_cast<LONG>(length), &high, FILE_END) ==
                 INVALID_SET_FILE_POINTER &&
             GetLastError() != ERROR_SUCCESS);
  };
  std::string tail(length, '\0');
  DWORD read = 0;
  const bool removed = to_fragment() && ReadFile(file, &tail[0], length, &read, nullptr) &&
                       read == length && tail.compare(0, length, fragment, length) == 0 &&
                       to_fragment() && SetEndOfFile(file);
  CloseHandle(file);
  return removed;
}

// A cut path must not name a folder: it would name a parent folder, or one
// that belongs to someone else.
WideString ExecutableDirectoryPrefix() {
  // The longest path Windows knows is 32,767 units.
  constexpr DWORD kLongestPath = 32768;
  WideString path;
  for (DWORD size = MAX_PATH;; size *= 2) {
    path.assign(size, 0);
    const DWORD length = GetModuleFileNameW(nullptr, &path[0], size);
    if (length == 0) return WideString();
    // A result that fills the whole buffer was cut.
    if (length < size) {
      path.resize(length);
      const size_t slash = path.rfind(WIDE('\\'));
      if (slash == WideString::npos) return WideString();
      path.resize(slash + 1);
      return path;
    }
    if (size > kLongestPath) return WideString();
  }
}

}  // namespace logging_internal

namespace {

using logging_internal::ExecutableDirectoryPrefix;
using logging_internal::FileState;
using logging_internal::g_log_lock;
using logging_internal::LogFileState;

std::atomic<bool> g_lock_ready{false};

}  // namespace

WideString DefaultLogFilePath() {
  const WideString folder = ExecutableDirectoryPrefix();
  return folder.empty() ? WideString() : folder + WIDE("debug.log");
}

void EnsureLogFileLock() {
  if (g_lock_ready.load()) return;
  if (!g_log_lock.load()) {
    WideString name = DefaultLogFilePath();
    // Without the executable's path there is no name that others share: the
    // messages go without the lock, each still whole.
    if (name.empty()) {
      g_lock_ready.store(true);
      return;
    }
    for (WideChar& c : name) {
      if (c == WIDE('\\')) c = WIDE('/');
    }
    name.insert(0, WIDE("Global\\"));
    const HANDLE lock = CreateMutexW(nullptr, FALSE, name.c_str());
    // Tried again with the next message.
    if (!lock) return;
    g_log_lock.store(lock);
  }
  g_lock_ready.store(true);
}

bool EnsureLogFileOpen() {
  LogFileState& state = FileState();
  if (state.file) return true;
  if (state.name.empty()) state.name = DefaultLogFilePath();
  if (!(LogDestination & LOG_DEST_FILE)) return true;

  // Append access (no write access): every write lands at the end of the
  // file, whatever other processes appended since. Read access lets a writer
  // see whether the file ends inside a line.
  constexpr DWORD kAccess = FILE_READ_DATA | FILE_APPEND_DATA;
  HANDLE file = state.name.empty()
                    ? INVALID_HANDLE_VALUE
                    : CreateFileW(state.name.c_str(), kAccess,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE || !file) {
    file = CreateFileW(WIDE(".\\debug.log"), kAccess, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE || !file) return false;
  }
  state.file = file;
  state.check_line_end = true;
  return true;
}

}  // namespace base
