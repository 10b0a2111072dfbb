#include "base/logging.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <new>
#include <streambuf>
#include <string_view>

#include "base/logging_dialog.h"
#include "base/logging_file.h"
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

// The buffer a message's text is built in: memory of its own that it keeps
// from one message to the next, so that emptying it for a message and
// reading its text cost nothing (a string stream copies its text out). One
// byte past the put area is kept for a terminating NUL. A failed allocation
// is a failed insertion, which leaves the stream bad, as a string stream's.
class MessageBuffer : public std::streambuf {
 public:
  MessageBuffer() { Grow(0); }
  MessageBuffer(const MessageBuffer&) = delete;
  MessageBuffer& operator=(const MessageBuffer&) = delete;

  // Empties the buffer, keeping its memory.
  void Reset() { setp(storage_.get(), storage_.get() + (storage_ ? capacity_ - 1 : 0)); }

  // Appends `length` bytes; false when the buffer could not grow.
  bool Append(const char* text, size_t length) {
    if (static_cast<size_t>(epptr() - pptr()) < length && !Grow(length)) return false;
    std::memcpy(pptr(), text, length);
    Advance(length);
    return true;
  }

  const char* data() const { return pbase(); }
  size_t size() const { return static_cast<size_t>(pptr() - pbase()); }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return Append(&byte, 1) ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* text, std::streamsize length) override {
    if (length <= 0) return 0;
    return Append(text, static_cast<size_t>(length)) ? length : 0;
  }

 private:
  static constexpr size_t kFirstCapacity = 256;

  void Advance(size_t length) {
    constexpr size_t kLargestStep = static_cast<size_t>(std::numeric_limits<int>::max());
    while (__builtin_expect(length > kLargestStep, 0)) {
      pbump(static_cast<int>(kLargestStep));
      length -= kLargestStep;
    }
    pbump(static_cast<int>(length));
  }

  // Makes room for `more` bytes after the text and its NUL.
  bool Grow(size_t more) {
    const size_t used = storage_ ? size() : 0;
    if (more > std::numeric_limits<size_t>::max() / 2 - used - 1) return false;
    size_t capacity = capacity_ > 0 ? capacity_ * 2 : kFirstCapacity;
    if (capacity < used + more + 1) capacity = used + more + 1;
    std::unique_ptr<char[]> grown(new (std::nothrow) char[capacity]);
    if (!grown) return false;
    if (used > 0) std::memcpy(grown.get(), storage_.get(), used);
    storage_ = std::move(grown);
    capacity_ = capacity;
    Reset();
    Advance(used);
    return true;
  }

  std::unique_ptr<char[]> storage_;
  size_t capacity_ = 0;
};

// Inserts `length` bytes of text as `stream << text` would. While the stream
// is good and no field width is set, that insertion only copies the bytes,
// so they go straight to the buffer.
inline void InsertText(std::ostream& stream, const char* text, size_t length) {
  if (stream.rdstate() == 0 && stream.width() == 0) {
    if (stream.rdbuf()->sputn(text, static_cast<std::streamsize>(length)) !=
        static_cast<std::streamsize>(length)) {
      stream.setstate(std::ios_base::badbit);
    }
    return;
  }
  stream << std::string_view(text, length);
}

}  // namespace

// A message's text stream over its buffer.
class MessageStream {
 public:
  MessageStream() : stream(&buffer) {}
  MessageStream(const MessageStream&) = delete;
  MessageStream& operator=(const MessageStream&) = delete;

  MessageBuffer buffer;
  std::ostream stream;
};

namespace {

struct SeverityName {
  const char* text;
  size_t length;
};
constexpr SeverityName kSeverityNames[] = {
    {"INFO", 4}, {"WARNING", 7}, {"ERROR", 5}, {"ERROR_REPORT", 12}, {"FATAL", 5}};
constexpr int kSeverityCount = sizeof(kSeverityNames) / sizeof(kSeverityNames[0]);

constexpr size_t kKeptFatalBytes = 1024;
// The longest message after which the kept message stream keeps its buffer.
constexpr size_t kKeptStreamBytes = 4096;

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

// One message stream kept for the process and reused from message to message
// (the system logs from its main thread, so one is enough). A message begun
// while it is in use, inside another message or on another thread, gets a
// stream of its own. A plain pointer, never freed, like the log file and its
// lock: no destructor runs at a thread's or the process's exit, so messages
// logged then (from thread-exit callbacks, say) still find it.
std::atomic<bool> g_message_stream_busy{false};
// Read and written only by the holder of g_message_stream_busy.
MessageStream* g_message_stream = nullptr;

// The kept stream, emptied and with the formatting a new stream has; null
// while another message holds it.
MessageStream* BorrowMessageStream() {
  if (g_message_stream_busy.exchange(true, std::memory_order_acquire)) return nullptr;
  MessageStream* kept = g_message_stream;
  if (!kept) {
    kept = new MessageStream();
    g_message_stream = kept;
  } else {
    // Emptied, keeping the buffer. Insertions may have changed the state.
    kept->buffer.Reset();
    std::ostream& stream = kept->stream;
    if (stream.rdstate() != std::ios_base::goodbit) stream.clear();
    stream.flags(std::ios_base::skipws | std::ios_base::dec);
    stream.width(0);
    stream.precision(6);
    stream.fill(' ');
  }
  return kept;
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

MessageStream* BorrowOrMakeMessageStream(std::unique_ptr<MessageStream>* owned) {
  MessageStream* borrowed = BorrowMessageStream();
  if (borrowed) return borrowed;
  owned->reset(new MessageStream());
  return owned->get();
}

// A message's text, copied out of its stream so that the stream can serve
// the next message while this one is written: on the stack when it is short.
class MessageText {
 public:
  explicit MessageText(const MessageBuffer& buffer) : size_(buffer.size()) {
    if (size_ < sizeof(local_)) {
      std::memcpy(local_, buffer.data(), size_);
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

LogStream& LogStream::operator<<(const char* text) {
  if (!text) text = "(null)";
  InsertText(stream_, text, std::strlen(text));
  return *this;
}

LogStream& LogStream::operator<<(const void* pointer) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%p", pointer);
  InsertText(stream_, buffer, std::strlen(buffer));
  return *this;
}

LogStream& LogStream::operator<<(const WideChar* text) {
  if (!text) return *this << static_cast<const char*>(nullptr);
  const std::string utf8 = Utf8FromWide(WideStringView(text));
  InsertText(stream_, utf8.data(), utf8.size());
  return *this;
}

LogStream& LogStream::operator<<(const WideString& text) {
  const std::string utf8 = Utf8FromWide(text);
  InsertText(stream_, utf8.data(), utf8.size());
  return *this;
}

LogStream& LogStream::operator<<(WideStringView text) {
  const std::string utf8 = Utf8FromWide(text);
  InsertText(stream_, utf8.data(), utf8.size());
  return *this;
}

LogMessage::LogMessage(const char* file, int line, LogSeverity severity)
    : saved_error_(GetLastError()),
      severity_(severity),
      text_(BorrowOrMakeMessageStream(&owned_)),
      log_stream_(&text_->stream),
      file_(file),
      line_(line) {
  WritePrefix();
}

LogMessage::LogMessage(const char* file, int line, LogSeverity severity, std::string* check_text)
    : LogMessage(file, line, severity) {
  const std::unique_ptr<std::string> owned(check_text);
  static const char kCheckFailed[] = "Check failed: ";
  InsertText(text_->stream, kCheckFailed, sizeof(kCheckFailed) - 1);
  if (owned) InsertText(text_->stream, owned->data(), owned->size());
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
  bool written;
  if (name_length + tail_length <= sizeof(prefix) - static_cast<size_t>(end - prefix)) {
    end = WriteText(name, name_length, end);
    end = WriteText(tail, tail_length, end);
    written = text_->buffer.Append(prefix, static_cast<size_t>(end - prefix));
  } else {
    written = text_->buffer.Append(prefix, static_cast<size_t>(end - prefix)) &&
              text_->buffer.Append(name, name_length) && text_->buffer.Append(tail, tail_length);
  }
  // Only a failed allocation fails; the stream then goes bad, as it would.
  if (!written) text_->stream.setstate(std::ios_base::badbit);
}

LogMessage::~LogMessage() {
  InsertText(text_->stream, "\n", 1);
  const MessageText text(text_->buffer);
  if (!owned_) ReturnMessageStream(text.size());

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

}  // namespace base
