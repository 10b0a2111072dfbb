// Log messages and checks.
//
// A message is one line: a bracketed prefix (time, severity, source, line),
// the text, a line feed. It goes to "debug.log" beside the executable, shared
// by every process started from that directory under a named mutex, and from
// ERROR up to standard error as well. Each line is appended with one write; a
// message waits for the mutex a bounded time and is then written without it. Sites name their
// source and line explicitly, because those are part of the text the system promises:
//
//   LOG_ERROR_AT("MainLoader", 147) << "Could not get Keldrin DLL version.";
//   CHECK_AT("at_exit", 28, !g_top_manager);
//   NOTREACHED_AT("at_exit", 53) << "Tried to RegisterCallback without an AtExitManager";
//   CHECK_OP_AT("path_service", 186, key, >=, base::DIR_CURRENT, "key >= base::DIR_CURRENT");
//
// Checks are compiled in everywhere and switched on as a whole by
// `CheckState`; while they are off, a check evaluates nothing. A failed check
// writes an ERROR_REPORT message and execution goes on.
#ifndef BASE_LOGGING_H_
#define BASE_LOGGING_H_

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "text/wide.h"

namespace base {

typedef int32_t LogSeverity;
constexpr LogSeverity LOG_VERBOSE = -1;
constexpr LogSeverity LOG_INFO = 0;
constexpr LogSeverity LOG_WARNING = 1;
constexpr LogSeverity LOG_ERROR = 2;
constexpr LogSeverity LOG_ERROR_REPORT = 3;
constexpr LogSeverity LOG_FATAL = 4;
// VERBOSEn: the severity -n.
#define VERBOSEn(n) (-(n))

// Process-wide settings that every site reads. The system never changes
// them; tests may.
extern LogSeverity MinimumSeverity;  // 0: messages below it are not built
extern int CheckState;               // 0: 1 turns every check on

// Whether check sites run at all.
inline bool ChecksEnabled() { return CheckState == 1 && MinimumSeverity <= LOG_ERROR_REPORT; }

class MessageBuffer;
class LogFormatter;

// The text stream of a message, with the standard stream rules. Narrow text
// goes in byte for byte, integers in decimal, pointers as printf's "%p"
// writes them, and wide (UTF-16) text as UTF-8. Text, characters and
// integers go straight into the message's buffer; the first manipulator,
// floating-point value or other type makes a standard stream over it
// (logging_formatter.h), through which every later insertion of the message
// goes, so that each follows the state the stream has then.
class LogStream {
 public:
  explicit LogStream(MessageBuffer* text);
  ~LogStream();
  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;

  template <typename T>
  LogStream& operator<<(const T& value) {
    Stream() << value;
    return *this;
  }
  // Manipulators that are functions (std::hex, std::left, std::endl...).
  LogStream& operator<<(std::ios_base& (*manipulator)(std::ios_base&)) {
    Stream() << manipulator;
    return *this;
  }
  LogStream& operator<<(std::ostream& (*manipulator)(std::ostream&)) {
    Stream() << manipulator;
    return *this;
  }
  LogStream& operator<<(const char* text);
  LogStream& operator<<(char* text) { return *this << static_cast<const char*>(text); }
  LogStream& operator<<(const std::string& text);
  LogStream& operator<<(std::string_view text);
  LogStream& operator<<(bool value);
  LogStream& operator<<(char value);
  LogStream& operator<<(signed char value);
  LogStream& operator<<(unsigned char value);
  LogStream& operator<<(short value);
  LogStream& operator<<(unsigned short value);
  LogStream& operator<<(int value);
  LogStream& operator<<(unsigned value);
  LogStream& operator<<(long value);
  LogStream& operator<<(unsigned long value);
  LogStream& operator<<(long long value);
  LogStream& operator<<(unsigned long long value);
  LogStream& operator<<(const void* pointer);
  LogStream& operator<<(void* pointer) { return *this << static_cast<const void*>(pointer); }
  template <typename T>
  LogStream& operator<<(T* pointer) {
    return *this << static_cast<const void*>(pointer);
  }
  LogStream& operator<<(const WideChar* text);
  LogStream& operator<<(WideChar* text) { return *this << static_cast<const WideChar*>(text); }
  LogStream& operator<<(const WideString& text);
  LogStream& operator<<(WideStringView text);

  // Inserts text as `stream << text` would.
  void InsertText(const char* text, size_t length);

  // The standard stream over the message's text, made on first use
  // (logging_formatter.cc).
  std::ostream& Stream();

 private:
  template <typename Integer>
  LogStream& InsertInteger(Integer value);

  MessageBuffer* text_;
  std::unique_ptr<LogFormatter> formatter_;
};

// One message under construction; its destruction emits it.
class LogMessage {
 public:
  // `file` is the source's path as the site names it; only its base name is
  // written. It is not copied.
  LogMessage(const char* file, int line, LogSeverity severity);
  // A failed comparison check: takes ownership of `check_text` (made by
  // FormatCheckFailure) and writes "Check failed: " and that text.
  LogMessage(const char* file, int line, LogSeverity severity, std::string* check_text);
  ~LogMessage();

  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  LogStream& stream() { return log_stream_; }

 private:
  void WritePrefix();

  // First, so that it is taken before building the stream can touch it.
  uint32_t saved_error_;
  LogSeverity severity_;
  // The text is built in the process's kept message buffer, which keeps its
  // memory from one message to the next; a message begun while another one
  // holds it gets a buffer of its own, `owned_`.
  std::unique_ptr<MessageBuffer> owned_;
  MessageBuffer* text_;
  LogStream log_stream_;
  const char* file_;
  int line_;
};

// Lets the conditional in the logging macros have type void on both arms.
struct LogMessageVoidify {
  void operator&(LogStream&) {}
};

// "<text> (<a> vs. <b>)" on the heap, for a failed comparison check.
std::string* FormatCheckFailure(const void* a, const void* b, const char* text);
std::string* FormatCheckFailure(uint32_t a, uint32_t b, const char* text);
std::string* FormatCheckFailure(int32_t a, int32_t b, const char* text);

// Null when `holds` is true, else the failure text of a comparison check.
template <typename A, typename B>
std::string* CheckOpFailure(bool holds, const A& a, const B& b, const char* text) {
  return holds ? nullptr : FormatCheckFailure(a, b, text);
}

}  // namespace base

// An error message site.
#define LOG_AT(file, line, severity)       \
  !(::base::MinimumSeverity <= (severity)) \
      ? (void)0                            \
      : ::base::LogMessageVoidify() & ::base::LogMessage(file, line, severity).stream()
#define LOG_ERROR_AT(file, line) LOG_AT(file, line, ::base::LOG_ERROR)

// A condition check whose message quotes `text` as the condition.
#define CHECK_TEXT_AT(file, line, condition, text)                            \
  !(::base::ChecksEnabled() && !(condition))                                  \
      ? (void)0                                                               \
      : ::base::LogMessageVoidify() &                                         \
            ::base::LogMessage(file, line, ::base::LOG_ERROR_REPORT).stream() \
                << "Check failed: " text ". "
// A condition check quoting its own source text.
#define CHECK_AT(file, line, condition) CHECK_TEXT_AT(file, line, condition, #condition)
// An unreachable point: "Check failed: false. " and whatever the site adds.
#define NOTREACHED_AT(file, line) CHECK_TEXT_AT(file, line, false, "false")

// A comparison check: `a op b`, each operand evaluated once, and on failure
// "Check failed: <text> (<a> vs. <b>)".
#define CHECK_OP_AT(file, line, a, op, b, text)                                          \
  for (std::string* base_check_text_ =                                                 \
           ::base::ChecksEnabled()                                                     \
               ? [&](const auto& base_a_, const auto& base_b_) {                       \
                   return ::base::CheckOpFailure(base_a_ op base_b_, base_a_, base_b_, \
                                                 text);                                \
                 }((a), (b))                                                           \
               : nullptr;                                                              \
       base_check_text_; base_check_text_ = nullptr) \
  ::base::LogMessage(file, line, ::base::LOG_ERROR_REPORT, base_check_text_).stream()

#endif  // BASE_LOGGING_H_
