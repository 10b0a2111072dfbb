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
using logging_internal::LocalWriteLock;
using logging_internal::LogFileState;

// The cross-process lock once EnsureLogFileLock() made it.
std::atomic<HANDLE> g_log_lock{nullptr};
std::atomic<bool> g_lock_ready{false};

// How long a message waits for the log's cross-process lock. A holder keeps
// it for one write, so a wait this long means a holder that is stuck or
// hostile. The message is then written without the lock: whole, with one
// append, which a local filesystem never interleaves with other appends.
constexpr DWORD kLogLockWaitMilliseconds = 2000;

// Guarded by LocalWriteLock(): a wait for the lock ran out; later messages
// only try to take it until one gets it again, so that a stuck holder delays
// one message, not each.
bool g_lock_stalled = false;

// Whether the file ends inside a line: one left by a writer killed in the
// middle of its write, or cut short by a full disk. Only meaningful while
// the lock is held, when no one else appends.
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

// Removes the `length` bytes of `fragment` that a cut write left at the end
// of the log file `name`, when they are still its last bytes, so that no
// process, this one or another, appends its next line to them. Called only
// while the lock is held, when no other writer appends.
bool TakeBackFragment(const WideString& name, const char* fragment, DWORD length) {
  // Cutting the file takes a second handle: the log's own may only append.
  const HANDLE file =
      CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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
                    : CreateFileW(state.name.c_str(), kAccess, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE || !file) {
    file = CreateFileW(WIDE(".\\debug.log"), kAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE || !file) return false;
  }
  state.file = file;
  state.check_line_end = true;
  return true;
}

namespace logging_internal {

void WriteToLogFile(const char* text, size_t size) {
  std::lock_guard<std::mutex> hold(LocalWriteLock());
  EnsureLogFileLock();
  const HANDLE lock = g_log_lock.load();
  // An abandoned mutex is simply taken over; without the mutex (none could
  // be made, or its holder keeps it) the line is written anyway.
  bool locked = false;
  if (lock) {
    const DWORD waited = WaitForSingleObject(lock, g_lock_stalled ? 0 : kLogLockWaitMilliseconds);
    locked = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    g_lock_stalled = waited == WAIT_TIMEOUT;
    // A holder that ended while holding the lock may have stopped inside its
    // write. Other holders always release after a whole line.
    if (waited == WAIT_ABANDONED) FileState().check_line_end = true;
  }
  if (EnsureLogFileOpen()) {
    // The file is open for appending only: one WriteFile puts the whole line
    // at its end.
    LogFileState& state = FileState();
    bool cut = state.line_cut;
    if (!cut && locked && state.check_line_end) {
      cut = EndsInsideALine(state.file);
      state.check_line_end = false;
    }
    // Only a cut line costs a copy.
    std::string after_cut;
    if (cut) {
      after_cut.reserve(size + 1);
      after_cut.push_back('\n');
      after_cut.append(text, size);
    }
    const char* line = cut ? after_cut.data() : text;
    const size_t line_size = cut ? after_cut.size() : size;
    DWORD written = 0;
    WriteFile(state.file, line, static_cast<DWORD>(line_size), &written, nullptr);
    // A write cut short (a full disk) is taken back whole, so no fragment is
    // left for anyone to append to; the line is lost as it would have been.
    // A file cut before this write stays to be ended.
    if (written > 0 && written < line_size && locked &&
        TakeBackFragment(state.name, line, written)) {
      state.line_cut = cut;
    } else if (written > 0) {
      // What was written of the line either ends it or leaves it cut;
      // nothing written leaves things as they were.
      state.line_cut = line[written - 1] != '\n';
    }
  }
  if (locked) ReleaseMutex(lock);
}

}  // namespace logging_internal

}  // namespace base
