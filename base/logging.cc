#include "base/logging.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "base/logging_internal.h"
#include "base/strings/utf_string_conversions.h"
#include "winapi/windows_api.h"

namespace base {

int LogDestination = LOG_DEST_FILE;
bool ShowProcessId = false;
bool ShowThreadId = false;
bool ShowTimestamp = true;
bool ShowTickCount = false;
LogSeverity MinimumSeverity = LOG_INFO;
int CheckState = 0;
bool ErrorDialogsEnabled = false;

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

std::atomic<LocalTimeFunction> g_local_time{nullptr};

}  // namespace logging_internal

namespace {

using logging_internal::FileState;
using logging_internal::LocalWriteLock;
using logging_internal::LogFileState;

const char* const kSeverityNames[] = {"INFO", "WARNING", "ERROR", "ERROR_REPORT", "FATAL"};
constexpr int kSeverityCount = sizeof(kSeverityNames) / sizeof(kSeverityNames[0]);

constexpr size_t kKeptFatalBytes = 1024;
// The longest message after which the kept message stream keeps its buffer.
constexpr size_t kKeptStreamBytes = 4096;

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

// The local time without a system call per message: localtime_r reads the
// zone once, where localtime checks the zone file again on every call. The
// fields of the last second each thread asked for are kept, so that only the
// first message of a second converts the time.
bool RealLocalTime(std::tm* time) {
  struct Converted {
    bool known = false;
    bool valid = false;
    std::time_t second = 0;
    std::tm fields;
  };
  thread_local Converted last;
  const std::time_t now = std::time(nullptr);
  if (!last.known || last.second != now) {
    std::memset(&last.fields, 0, sizeof(last.fields));
#if defined(_WIN32)
    last.valid = localtime_s(&last.fields, &now) == 0;
#else
    last.valid = localtime_r(&now, &last.fields) != nullptr;
#endif
    last.known = true;
    last.second = now;
  }
  if (last.valid) *time = last.fields;
  return last.valid;
}

// Collects a message's prefix in a buffer on the stack and passes it to the
// stream in few writes: each insertion into a stream costs far more than
// the bytes it adds.
class PrefixWriter {
 public:
  explicit PrefixWriter(std::ostream& out) : out_(out) {}
  ~PrefixWriter() { Flush(); }
  PrefixWriter(const PrefixWriter&) = delete;
  PrefixWriter& operator=(const PrefixWriter&) = delete;

  void Char(char c) {
    if (size_ == sizeof(buffer_)) Flush();
    buffer_[size_++] = c;
  }
  void Text(const char* text, size_t length) {
    if (length > sizeof(buffer_) - size_) {
      Flush();
      if (length > sizeof(buffer_)) {
        out_.write(text, static_cast<std::streamsize>(length));
        return;
      }
    }
    std::memcpy(buffer_ + size_, text, length);
    size_ += length;
  }
  void Text(const char* text) { Text(text, std::strlen(text)); }
  // In decimal, as a stream writes it.
  void Unsigned(uint64_t value) {
    char digits[20];
    size_t count = 0;
    do {
      digits[sizeof(digits) - ++count] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    Text(digits + sizeof(digits) - count, count);
  }
  void Signed(int64_t value) {
    if (value < 0) {
      Char('-');
      // Negated in unsigned arithmetic, which also holds the lowest value.
      Unsigned(0 - static_cast<uint64_t>(value));
    } else {
      Unsigned(static_cast<uint64_t>(value));
    }
  }
  // As printf's "%02d" writes it.
  void TwoDigits(int value) {
    if (value >= 0 && value < 10) Char('0');
    Signed(value);
  }

 private:
  void Flush() {
    if (size_ > 0) out_.write(buffer_, static_cast<std::streamsize>(size_));
    size_ = 0;
  }

  std::ostream& out_;
  char buffer_[96];
  size_t size_ = 0;
};

// Everything after the last '\' or '/'; all of `path` if there is neither.
const char* BaseName(const char* path) {
  if (!path) return "";
  const char* base = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '\\' || *p == '/') base = p + 1;
  }
  return base;
}

// The executable's folder with its trailing '\', or empty when the path is
// not known in full: a cut path must not name a folder (it would name a
// parent folder, or one that belongs to someone else).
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

void WriteToStandardError(const std::string& text) {
  std::fprintf(stderr, "%s", text.c_str());
  std::fflush(stderr);
}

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
// while the lock is held, when no other writer appends. Cutting the file
// takes a second handle: the log's own may only append.
bool TakeBackFragment(const WideString& name, const char* fragment, DWORD length) {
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

void WriteToLogFile(const std::string& text) {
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
    const std::string after_cut = cut ? "\n" + text : std::string();
    const std::string& line = cut ? after_cut : text;
    DWORD written = 0;
    WriteFile(state.file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    // A write cut short (a full disk) is taken back whole, so no fragment is
    // left for anyone to append to; the line is lost as it would have been.
    // A file cut before this write stays to be ended.
    if (written > 0 && written < line.size() && locked &&
        TakeBackFragment(state.name, line.data(), written)) {
      state.line_cut = cut;
    } else if (written > 0) {
      // What was written of the line either ends it or leaves it cut;
      // nothing written leaves things as they were.
      state.line_cut = line[written - 1] != '\n';
    }
  }
  if (locked) ReleaseMutex(lock);
}

// One message stream kept for the process and reused from message to message
// (the system logs from its main thread, so one is enough). A message begun
// while it is in use, inside another message or on another thread, gets a
// stream of its own. A plain pointer, never freed, like the log file and its
// lock: no destructor runs at a thread's or the process's exit, so messages
// logged then (from thread-exit callbacks, say) still find it.
std::atomic<bool> g_message_stream_busy{false};
// Read and written only by the holder of g_message_stream_busy.
std::ostringstream* g_message_stream = nullptr;

// The kept stream, emptied and with the formatting a new stream has; null
// while another message holds it.
std::ostringstream* BorrowMessageStream() {
  if (g_message_stream_busy.exchange(true, std::memory_order_acquire)) return nullptr;
  std::ostringstream* stream = g_message_stream;
  if (!stream) {
    stream = new std::ostringstream();
    g_message_stream = stream;
  } else {
    // Emptied, keeping the buffer. Insertions may have changed the state.
    stream->str(std::string());
    stream->clear();
    stream->flags(std::ios_base::skipws | std::ios_base::dec);
    stream->width(0);
    stream->precision(6);
    stream->fill(' ');
  }
  return stream;
}

// Gives the kept stream back after a message of `size` bytes; one that grew
// for a long message does not keep that memory.
void ReturnMessageStream(size_t size) {
  if (size > kKeptStreamBytes) {
    delete g_message_stream;
    g_message_stream = nullptr;
  }
  g_message_stream_busy.store(false, std::memory_order_release);
}

std::ostringstream* MessageStream(std::unique_ptr<std::ostringstream>* owned) {
  std::ostringstream* borrowed = BorrowMessageStream();
  if (borrowed) return borrowed;
  owned->reset(new std::ostringstream());
  return owned->get();
}

}  // namespace

LogStream& LogStream::operator<<(const char* text) {
  stream_ << (text ? text : "(null)");
  return *this;
}

LogStream& LogStream::operator<<(const void* pointer) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%p", pointer);
  stream_ << buffer;
  return *this;
}

LogStream& LogStream::operator<<(const WideChar* text) {
  if (!text) return *this << static_cast<const char*>(nullptr);
  stream_ << Utf8FromWide(WideStringView(text));
  return *this;
}

LogStream& LogStream::operator<<(const WideString& text) {
  stream_ << Utf8FromWide(text);
  return *this;
}

LogStream& LogStream::operator<<(WideStringView text) {
  stream_ << Utf8FromWide(text);
  return *this;
}

LogMessage::LogMessage(const char* file, int line, LogSeverity severity)
    : saved_error_(GetLastError()),
      severity_(severity),
      text_(MessageStream(&owned_)),
      log_stream_(text_),
      file_(file),
      line_(line) {
  WritePrefix();
}

LogMessage::LogMessage(const char* file, int line, LogSeverity severity, std::string* check_text)
    : LogMessage(file, line, severity) {
  const std::unique_ptr<std::string> owned(check_text);
  *text_ << "Check failed: ";
  if (owned) *text_ << *owned;
}

void LogMessage::WritePrefix() {
  PrefixWriter prefix(*text_);
  prefix.Char('[');
  if (ShowProcessId) {
    prefix.Unsigned(GetCurrentProcessId());
    prefix.Char(':');
  }
  if (ShowThreadId) {
    prefix.Unsigned(GetCurrentThreadId());
    prefix.Char(':');
  }
  if (ShowTimestamp) {
    std::tm time;
    std::memset(&time, 0, sizeof(time));
    const logging_internal::LocalTimeFunction source = logging_internal::g_local_time.load();
    (source ? source : RealLocalTime)(&time);
    // Written as "%02d%02d/%02d%02d%02d:" would write it.
    prefix.TwoDigits(time.tm_mon + 1);
    prefix.TwoDigits(time.tm_mday);
    prefix.Char('/');
    prefix.TwoDigits(time.tm_hour);
    prefix.TwoDigits(time.tm_min);
    prefix.TwoDigits(time.tm_sec);
    prefix.Char(':');
  }
  if (ShowTickCount) {
    prefix.Unsigned(GetTickCount());
    prefix.Char(':');
  }
  if (severity_ >= 0 && severity_ < kSeverityCount) {
    prefix.Text(kSeverityNames[severity_]);
  } else if (severity_ < 0) {
    prefix.Text("VERBOSE");
    prefix.Signed(-static_cast<int64_t>(severity_));
  } else {
    // No severity above FATAL exists; show the number rather than guess a name.
    prefix.Text("SEVERITY");
    prefix.Signed(severity_);
  }
  prefix.Char(':');
  prefix.Text(BaseName(file_));
  prefix.Char('(');
  prefix.Signed(line_);
  prefix.Text(")] ");
}

LogMessage::~LogMessage() {
  *text_ << '\n';
  const std::string text = text_->str();
  if (!owned_) ReturnMessageStream(text.size());

  if (LogDestination & LOG_DEST_DEBUGGER) {
    OutputDebugStringA(text.c_str());
    WriteToStandardError(text);
  } else if (severity_ >= LOG_ERROR) {
    WriteToStandardError(text);
  }

  if (LogDestination & LOG_DEST_FILE) WriteToLogFile(text);

  if (severity_ == LOG_FATAL) {
    // The start of the text stays in this frame, where a crash dump shows it.
    char kept[kKeptFatalBytes];
    const size_t length = text.size() < sizeof(kept) ? text.size() : sizeof(kept);
    std::memcpy(kept, text.data(), length);
    KeepBufferAlive(kept);
    BreakIntoDebugger();
  } else if (severity_ == LOG_ERROR_REPORT) {
    ShowErrorDialog(text);
  }

  SetLastError(saved_error_);
}

std::string* FormatCheckFailure(const void* a, const void* b, const char* text) {
  std::ostringstream out;
  LogStream(&out) << text << " (" << a << " vs. " << b << ")";
  // Ownership passes to the LogMessage that reports the failure.
  return new std::string(out.str());
}

std::string* FormatCheckFailure(uint32_t a, uint32_t b, const char* text) {
  std::ostringstream out;
  LogStream(&out) << text << " (" << a << " vs. " << b << ")";
  return new std::string(out.str());
}

std::string* FormatCheckFailure(int32_t a, int32_t b, const char* text) {
  std::ostringstream out;
  LogStream(&out) << text << " (" << a << " vs. " << b << ")";
  return new std::string(out.str());
}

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

void ShowErrorDialog(const std::string& text) {
  if (text.empty() || !ErrorDialogsEnabled) return;
  const WideString folder = ExecutableDirectoryPrefix();
  const WideString program = folder + WIDE("debug_message.exe");
  WideString command_line = WideFromUtf8(text);
  if (command_line.empty()) return;

  // A program path that does not fit the fixed path buffer is not started
  // truncated; the message box shows the text instead.
  bool started = false;
  if (!folder.empty() && program.size() < MAX_PATH) {
    STARTUPINFOW startup_info;
    std::memset(&startup_info, 0, sizeof(startup_info));
    startup_info.cb = sizeof(startup_info);
    PROCESS_INFORMATION process_info;
    std::memset(&process_info, 0, sizeof(process_info));
    // CreateProcessW may write into the command line, so it gets a copy.
    WideString writable = command_line;
    if (CreateProcessW(program.c_str(), &writable[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup_info, &process_info)) {
      started = true;
      WaitForSingleObject(process_info.hProcess, INFINITE);
      CloseHandle(process_info.hThread);
      CloseHandle(process_info.hProcess);
    }
  }
  if (!started) {
    MessageBoxW(nullptr, command_line.c_str(), WIDE("Fatal error"), MB_ICONERROR | MB_TOPMOST);
  }
}

void BreakIntoDebugger() {
  DebugBreak();
  // Only reached when something let execution go on after the trap.
  std::_Exit(1);
}

__attribute__((noinline)) void KeepBufferAlive(const void* address) {
  // Tells the compiler that the buffer is read here, so its copy stays.
  __asm__ volatile("" : : "r"(address) : "memory");
}

}  // namespace base
