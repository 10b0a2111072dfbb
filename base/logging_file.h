// The log file: "debug.log" beside the executable, opened for appending and
// shared by every process started from that directory under the named mutex
// "Global\<its path with / separators>". Each line is one append; a line that
// another writer or a full disk cut short is ended before the next one.
// For logging itself and for test support (see base/test/logging_test_hook.h).
#ifndef BASE_LOGGING_FILE_H_
#define BASE_LOGGING_FILE_H_

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>

#include "text/wide.h"
#include "winapi/windows_api.h"

namespace base {

// The log file's path: the executable's directory and "debug.log"; empty
// when the executable's path is not known in full.
WideString DefaultLogFilePath();
// Creates the cross-process log mutex once (retried while creation fails).
void EnsureLogFileLock();
// Opens the log file (or ".\debug.log") once; false when neither opens.
bool EnsureLogFileOpen();

namespace logging_internal {

struct LogFileState {
  // The file to open; DefaultLogFilePath() when empty.
  WideString name;
  HANDLE file = nullptr;
  // The last write to the file stopped inside its line (a full disk); the
  // next one first ends that line.
  bool line_cut = false;
  // Whether a line another writer left cut may end the file: set when the
  // file is opened and when the lock comes back from an abandoned holder.
  bool check_line_end = true;
};

// The state lives until the process ends: a message written from a late
// static destructor must still find it, so it is never destroyed. Guarded by
// LocalWriteLock().
LogFileState& FileState();

// Orders the writers of this process among themselves.
std::mutex& LocalWriteLock();

// The executable's folder with its trailing '\', or empty when the path is
// not known in full. The error dialog's program is looked for there too.
WideString ExecutableDirectoryPrefix();

// Appends the `size` bytes of `text`, one whole line, to the log file under
// the cross-process lock, waiting for the lock at most two seconds; when no
// file opens, the line is lost. Every message calls it: it is defined below,
// always inline, so that a message pays for no call into this file.
__attribute__((always_inline)) inline void WriteToLogFile(const char* text, size_t size);

// Implementation details of WriteToLogFile follow.

// The cross-process lock once EnsureLogFileLock() made it.
extern std::atomic<HANDLE> g_log_lock;

// How long a message waits for the log's cross-process lock. A holder keeps
// it for one write, so a wait this long means a holder that is stuck or
// hostile. The message is then written without the lock: whole, with one
// append, which a local filesystem never interleaves with other appends.
constexpr DWORD kLogLockWaitMilliseconds = 2000;

// Guarded by LocalWriteLock(): a wait for the lock ran out; later messages
// only try to take it until one gets it again, so that a stuck holder delays
// one message, not each.
extern bool g_lock_stalled;

// Whether the file ends inside a line: one left by a writer killed in the
// middle of its write, or cut short by a full disk. Only meaningful while
// the lock is held, when no one else appends.
bool EndsInsideALine(HANDLE file);

// Removes the `length` bytes of `fragment` that a cut write left at the end
// of the log file `name`, when they are still its last bytes, so that no
// process, this one or another, appends its next line to them. Called only
// while the lock is held, when no other writer appends.
bool TakeBackFragment(const WideString& name, const char* fragment, DWORD length);

inline void WriteToLogFile(const char* text, size_t size) {
  std::lock_guard<std::mutex> hold(LocalWriteLock());
  EnsureLogFileLock();
  const HANDLE lock = g_log_lock.load();
  // An abandoned mutex is simply taken over; without the mutex (none could
  // be made, or its holder keeps it) the line is written anyway.
  bool locked = false;
  if (lock) {
    const DWORD waited =
        WaitForSingleObject(lock, g_lock_stalled ? 0 : kLogLockWaitMilliseconds);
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

#endif  // BASE_LOGGING_FILE_H_
