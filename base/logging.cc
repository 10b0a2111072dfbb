#include "base/logging.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <new>
#include <string_view>

#include "base/logging_dialog.h"
#include "base/logging_file.h"
#include "base/logging_formatter.h"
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

std::atomic<LocalTimeFunction> g_local_time{nullptr};

}  // namespace logging_internal

namespace {

constexpr size_t kFirstBufferCapacity = 256;

}  // namespace

bool MessageBuffer::AppendGrowing(const char* text, size_t length) {
  if (bad_) return false;
  if (!Grow(length)) {
    bad_ = true;
    return false;
  }
  std::memcpy(storage_.get() + size_, text, length);
  size_ += length;
  return true;
}

bool MessageBuffer::Grow(size_t more) {
  if (more > std::numeric_limits<size_t>::max() / 2 - size_ - 1) return false;
  size_t capacity = capacity_ > 0 ? capacity_ * 2 : kFirstBufferCapacity;
  if (capacity < size_ + more + 1) capacity = size_ + more + 1;
  std::unique_ptr<char[]> grown(new (std::nothrow) char[capacity]);
  if (!grown) return false;
  if (size_ > 0) std::memcpy(grown.get(), storage_.get(), size_);
  storage_ = std::move(grown);
  capacity_ = capacity;
  return true;
}

namespace {

struct SeverityName {
  const char* text;
  size_t length;
};
constexpr SeverityName kSeverityNames[] = {
    {"INFO", 4}, {"WARNING", 7}, {"ERROR", 5}, {"ERROR_REPORT", 12}, {"FATAL", 5}};
constexpr int kSeverityCount = sizeof(kSeverityNames) / sizeof(kSeverityNames[0]);

constexpr size_t kKeptFatalBytes = 1024;
// The longest message after which the kept message buffer keeps its memory.
constexpr size_t kKeptBufferBytes = 4096;

// Appends `value` as printf's "%02d" writes it; returns the end.
char* TwoDigits(int value, char* out) {
  if (value >= 0 && value < 100) {
    out[0] = static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
    return out + 2;
  }
  // Only a replaced clock gives values outside a field's range.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(value))
                                 : static_cast<uint64_t>(value);
  if (value < 0) *out++ = '-';
  char digits[20];
  size_t count = 0;
  do {
    digits[sizeof(digits) - ++count] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  std::memcpy(out, digits + sizeof(digits) - count, count);
  return out + count;
}

// The time part of the prefix: "MMDD/HHMMSS:" as "%02d%02d/%02d%02d%02d:"
// writes the fields. Each field takes at most 11 characters.
constexpr size_t kTimeTextBytes = 5 * 11 + 2;
size_t FormatTime(const std::tm& time, char* out) {
  char* end = TwoDigits(time.tm_mon + 1, out);
  end = TwoDigits(time.tm_mday, end);
  *end++ = '/';
  end = TwoDigits(time.tm_hour, end);
  end = TwoDigits(time.tm_min, end);
  end = TwoDigits(time.tm_sec, end);
  *end++ = ':';
  return static_cast<size_t>(end - out);
}

// The time part of the prefix from the real clock. Only the first message of
// a second on each thread converts the time to local time (localtime_r reads
// the zone once, where localtime checks the zone file again on every call)
// and formats it; the others copy the text kept from it. A time that cannot
// be converted is written from fields that are all zero.
struct TimeText {
  bool known = false;
  std::time_t second = 0;
  size_t length = 0;
  char text[kTimeTextBytes];
};

const TimeText& RealTimeText() {
  thread_local TimeText last;
  const std::time_t now = std::time(nullptr);
  if (!last.known || last.second != now) {
    std::tm fields;
    std::memset(&fields, 0, sizeof(fields));
#if defined(_WIN32)
    const bool valid = localtime_s(&fields, &now) == 0;
#else
    const bool valid = localtime_r(&now, &fields) != nullptr;
#endif
    if (!valid) std::memset(&fields, 0, sizeof(fields));
    last.length = FormatTime(fields, last.text);
    last.known = true;
    last.second = now;
  }
  return last;
}

// Writes `value` in decimal, as a stream writes it; returns the end.
char* WriteUnsigned(uint64_t value, char* out) {
  char digits[20];
  size_t count = 0;
  do {
    digits[sizeof(digits) - ++count] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  std::memcpy(out, digits + sizeof(digits) - count, count);
  return out + count;
}

char* WriteSigned(int64_t value, char* out) {
  if (value >= 0) return WriteUnsigned(static_cast<uint64_t>(value), out);
  *out++ = '-';
  // Negated in unsigned arithmetic, which also holds the lowest value.
  return WriteUnsigned(0 - static_cast<uint64_t>(value), out);
}

char* WriteText(const char* text, size_t length, char* out) {
  std::memcpy(out, text, length);
  return out + length;
}

// Everything after the last '\' or '/'; all of `path` if there is neither.
const char* BaseName(const char* path) {
  if (!path) return "";
  const char* const slash = std::strrchr(path, '/');
  const char* const backslash = std::strrchr(path, '\\');
  const char* const last = slash > backslash ? slash : backslash;
  return last ? last + 1 : path;
}

void WriteToStandardError(const char* text) {
  std::fprintf(stderr, "%s", text);
  std::fflush(stderr);
}

// One message buffer kept for the process and reused from message to message
// (the system logs from its main thread, so one is enough). A message begun
// while it is in use, inside another message or on another thread, gets a
// buffer of its own. A plain pointer, never freed, like the log file and its
// lock: no destructor runs at a thread's or the process's exit, so messages
// logged then (from thread-exit callbacks, say) still find it.
std::atomic<bool> g_message_buffer_busy{false};
// Read and written only by the holder of g_message_buffer_busy.
MessageBuffer* g_message_buffer = nullptr;

// The kept buffer, emptied; null while another message holds it.
MessageBuffer* BorrowMessageBuffer() {
  if (g_message_buffer_busy.exchange(true, std::memory_order_acquire)) return nullptr;
  MessageBuffer* kept = g_message_buffer;
  if (!kept) {
    kept = new MessageBuffer();
    g_message_buffer = kept;
  } else {
    kept->Reset();
  }
  return kept;
}

// Gives the kept buffer back after a message of `size` bytes; one that grew
// for a long message does not keep that memory.
void ReturnMessageBuffer(size_t size) {
  if (size > kKeptBufferBytes) {
    delete g_message_buffer;
    g_message_buffer = nullptr;
  }
  g_message_buffer_busy.store(false, std::memory_order_release);
}

MessageBuffer* BorrowOrMakeMessageBuffer(std::unique_ptr<MessageBuffer>* owned) {
  MessageBuffer* borrowed = BorrowMessageBuffer();
  if (borrowed) return borrowed;
  owned->reset(new MessageBuffer());
  return owned->get();
}

// A message's text, copied out of its buffer so that the buffer can serve
// the next message while this one is written: on the stack when it is short.
class MessageText {
 public:
  explicit MessageText(const MessageBuffer& buffer) : size_(buffer.size()) {
    if (size_ < sizeof(local_)) {
      if (size_ > 0) std::memcpy(local_, buffer.data(), size_);
      local_[size_] = '\0';
      text_ = local_;
    } else {
      heap_.assign(buffer.data(), size_);
      text_ = heap_.c_str();
    }
  }
  MessageText(const MessageText&) = delete;
  MessageText& operator=(const MessageText&) = delete;

  // Followed by a NUL.
  const char* data() const { return text_; }
  size_t size() const { return size_; }

 private:
  size_t size_;
  const char* text_;
  std::string heap_;
  char local_[512];
};

}  // namespace

LogStream::LogStream(MessageBuffer* text) : text_(text) {}

LogStream::~LogStream() = default;

void LogStream::InsertText(const char* text, size_t length) {
  if (formatter_) {
    formatter_->InsertText(text, length);
  } else {
    text_->Append(text, length);
  }
}

template <typename Integer>
LogStream& LogStream::InsertInteger(Integer value) {
  if (formatter_) {
    formatter_->Insert(value);
    return *this;
  }
  // In a new stream's state: decimal, a sign only when negative.
  char digits[24];
  const char* const end = std::numeric_limits<Integer>::is_signed
                              ? WriteSigned(static_cast<int64_t>(value), digits)
                              : WriteUnsigned(static_cast<uint64_t>(value), digits);
  text_->Append(digits, static_cast<size_t>(end - digits));
  return *this;
}

LogStream& LogStream::operator<<(const char* text) {
  if (!text) text = "(null)";
  InsertText(text, std::strlen(text));
  return *this;
}

LogStream& LogStream::operator<<(const std::string& text) {
  InsertText(text.data(), text.size());
  return *this;
}

LogStream& LogStream::operator<<(std::string_view text) {
  InsertText(text.data(), text.size());
  return *this;
}

LogStream& LogStream::operator<<(bool value) {
  // A new stream writes booleans as numbers.
  if (formatter_) {
    formatter_->Insert(value);
  } else {
    text_->Append(value ? "1" : "0", 1);
  }
  return *this;
}

// Characters of every kind go in as themselves.
LogStream& LogStream::operator<<(char value) {
  if (formatter_) {
    formatter_->Insert(value);
  } else {
    text_->Append(&value, 1);
  }
  return *this;
}

LogStream& LogStream::operator<<(signed char value) {
  if (formatter_) {
    formatter_->Insert(value);
    return *this;
  }
  return *this << static_cast<char>(value);
}

LogStream& LogStream::operator<<(unsigned char value) {
  if (formatter_) {
    formatter_->Insert(value);
    return *this;
  }
  return *this << static_cast<char>(value);
}

LogStream& LogStream::operator<<(short value) { return InsertInteger(value); }
LogStream& LogStream::operator<<(unsigned short value) { return InsertInteger(value); }
LogStream& LogStream::operator<<(int value) { return InsertInteger(value); }
LogStream& LogStream::operator<<(unsigned value) { return InsertInteger(value); }
LogStream& LogStream::operator<<(long value) { return InsertInteger(value); }
LogStream& LogStream::operator<<(unsigned long value) { return InsertInteger(value); }
LogStream& LogStream::operator<<(long long value) { return InsertInteger(value); }
LogStream& LogStream::operator<<(unsigned long long value) { return InsertInteger(value); }

LogStream& LogStream::operator<<(const void* pointer) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%p", pointer);
  InsertText(buffer, std::strlen(buffer));
  return *this;
}

LogStream& LogStream::operator<<(const WideChar* text) {
  if (!text) return *this << static_cast<const char*>(nullptr);
  const std::string utf8 = Utf8FromWide(WideStringView(text));
  InsertText(utf8.data(), utf8.size());
  return *this;
}

LogStream& LogStream::operator<<(const WideString& text) {
  const std::string utf8 = Utf8FromWide(text);
  InsertText(utf8.data(), utf8.size());
  return *this;
}

LogStream& LogStream::operator<<(WideStringView text) {
  const std::string utf8 = Utf8FromWide(text);
  InsertText(utf8.data(), utf8.size());
  return *this;
}

LogMessage::LogMessage(const char* file, int line, LogSeverity severity)
    : saved_error_(GetLastError()),
      severity_(severity),
      text_(BorrowOrMakeMessageBuffer(&owned_)),
      log_stream_(text_),
      file_(file),
      line_(line) {
  WritePrefix();
}

LogMessage::LogMessage(const char* file, int line, LogSeverity severity, std::string* check_text)
    : LogMessage(file, line, severity) {
  const std::unique_ptr<std::string> owned(check_text);
  static const char kCheckFailed[] = "Check failed: ";
  log_stream_.InsertText(kCheckFailed, sizeof(kCheckFailed) - 1);
  if (owned) log_stream_.InsertText(owned->data(), owned->size());
}

void LogMessage::WritePrefix() {
  // Everything before the source's name takes at most 160 bytes; the name
  // goes in too when it fits.
  char prefix[256];
  char* end = prefix;
  *end++ = '[';
  if (ShowProcessId) {
    end = WriteUnsigned(GetCurrentProcessId(), end);
    *end++ = ':';
  }
  if (ShowThreadId) {
    end = WriteUnsigned(GetCurrentThreadId(), end);
    *end++ = ':';
  }
  if (ShowTimestamp) {
    const logging_internal::LocalTimeFunction source = logging_internal::g_local_time.load();
    if (!source) {
      const TimeText& time = RealTimeText();
      end = WriteText(time.text, time.length, end);
    } else {
      std::tm time;
      std::memset(&time, 0, sizeof(time));
      source(&time);
      end += FormatTime(time, end);
    }
  }
  if (ShowTickCount) {
    end = WriteUnsigned(GetTickCount(), end);
    *end++ = ':';
  }
  if (severity_ >= 0 && severity_ < kSeverityCount) {
    end = WriteText(kSeverityNames[severity_].text, kSeverityNames[severity_].length, end);
  } else if (severity_ < 0) {
    end = WriteText("VERBOSE", 7, end);
    end = WriteSigned(-static_cast<int64_t>(severity_), end);
  } else {
    // No severity above FATAL exists; show the number rather than guess a name.
    end = WriteText("SEVERITY", 8, end);
    end = WriteSigned(severity_, end);
  }
  *end++ = ':';
  const char* const name = BaseName(file_);
  const size_t name_length = std::strlen(name);
  char tail[16];
  char* tail_end = tail;
  *tail_end++ = '(';
  tail_end = WriteSigned(line_, tail_end);
  tail_end = WriteText(")] ", 3, tail_end);
  const size_t tail_length = static_cast<size_t>(tail_end - tail);
  if (name_length + tail_length <= sizeof(prefix) - static_cast<size_t>(end - prefix)) {
    end = WriteText(name, name_length, end);
    end = WriteText(tail, tail_length, end);
    text_->Append(prefix, static_cast<size_t>(end - prefix));
  } else {
    // Only a failed allocation fails; the buffer then goes bad, as a stream
    // would, and takes nothing more.
    if (text_->Append(prefix, static_cast<size_t>(end - prefix)) &&
        text_->Append(name, name_length)) {
      text_->Append(tail, tail_length);
    }
  }
}

LogMessage::~LogMessage() {
  log_stream_.InsertText("\n", 1);
  const MessageText text(*text_);
  if (!owned_) ReturnMessageBuffer(text.size());

  if (LogDestination & LOG_DEST_DEBUGGER) {
    OutputDebugStringA(text.data());
    WriteToStandardError(text.data());
  } else if (severity_ >= LOG_ERROR) {
    WriteToStandardError(text.data());
  }

  if (LogDestination & LOG_DEST_FILE) logging_internal::WriteToLogFile(text.data(), text.size());

  if (severity_ == LOG_FATAL) {
    // The start of the text stays in this frame, where a crash dump shows it.
    char kept[kKeptFatalBytes];
    const size_t length = text.size() < sizeof(kept) ? text.size() : sizeof(kept);
    std::memcpy(kept, text.data(), length);
    KeepBufferAlive(kept);
    BreakIntoDebugger();
  } else if (severity_ == LOG_ERROR_REPORT) {
    ShowErrorDialog(std::string(text.data(), text.size()));
  }

  SetLastError(saved_error_);
}

namespace {

// "<text> (<a> vs. <b>)" on the heap; ownership passes to the LogMessage
// that reports the failure.
template <typename Value>
std::string* CheckFailureText(Value a, Value b, const char* text) {
  MessageBuffer buffer;
  {
    LogStream stream(&buffer);
    stream << text << " (" << a << " vs. " << b << ")";
  }
  return new std::string(buffer.data() ? buffer.data() : "", buffer.size());
}

}  // namespace

std::string* FormatCheckFailure(const void* a, const void* b, const char* text) {
  return CheckFailureText(a, b, text);
}

std::string* FormatCheckFailure(uint32_t a, uint32_t b, const char* text) {
  return CheckFailureText(a, b, text);
}

std::string* FormatCheckFailure(int32_t a, int32_t b, const char* text) {
  return CheckFailureText(a, b, text);
}

}  // namespace base
