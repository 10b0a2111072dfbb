// What a message's text is built in (logging.cc), and the formatter a
// message falls back on for what only the standard stream rules say: field
// widths, bases, floating-point values, manipulators, types with an
// operator<< of their own (logging_formatter.cc).
//
// A message writes text, integers and characters straight into its buffer
// as long as nothing has changed its formatting; the first insertion that
// needs a standard stream makes one over the same buffer, and every later
// insertion of the message goes through it. Only images that insert such a
// value link the stream and the locale code it brings along.
#ifndef BASE_LOGGING_FORMATTER_H_
#define BASE_LOGGING_FORMATTER_H_

#include <cstddef>
#include <cstring>
#include <iosfwd>
#include <memory>

namespace base {

// A message's text: memory of its own that it keeps from one message to the
// next, so that emptying it for a message and reading its text cost nothing.
// A failed allocation is a failed insertion, which leaves the buffer bad, as
// a string stream would be: later insertions add nothing.
class MessageBuffer {
 public:
  MessageBuffer() { Grow(0); }
  MessageBuffer(const MessageBuffer&) = delete;
  MessageBuffer& operator=(const MessageBuffer&) = delete;

  // Empties the buffer and makes it good, keeping its memory.
  void Reset() {
    size_ = 0;
    bad_ = false;
  }

  // Appends `length` bytes; false, leaving the buffer bad, when it could not
  // grow. Room for them and a NUL is the usual case, tested first.
  bool Append(const char* text, size_t length) {
    if (bad_ || length >= capacity_ - size_) return AppendGrowing(text, length);
    std::memcpy(storage_.get() + size_, text, length);
    size_ += length;
    return true;
  }

  const char* data() const { return storage_.get(); }
  size_t size() const { return size_; }
  bool bad() const { return bad_; }
  void set_bad() { bad_ = true; }

 private:
  // Append when the buffer must grow first (or is bad).
  bool AppendGrowing(const char* text, size_t length);
  // Makes room for `more` bytes after the text and a NUL.
  bool Grow(size_t more);

  std::unique_ptr<char[]> storage_;
  size_t capacity_ = 0;
  size_t size_ = 0;
  bool bad_ = false;
};

// A standard stream over a message's buffer. Each insertion follows the
// stream's rules and state, as `stream << value` does.
class LogFormatter {
 public:
  virtual ~LogFormatter() = default;
  virtual std::ostream& stream() = 0;
  // As `stream << std::string_view(text, length)`.
  virtual void InsertText(const char* text, size_t length) = 0;
  virtual void Insert(bool value) = 0;
  virtual void Insert(char value) = 0;
  virtual void Insert(signed char value) = 0;
  virtual void Insert(unsigned char value) = 0;
  virtual void Insert(short value) = 0;
  virtual void Insert(unsigned short value) = 0;
  virtual void Insert(int value) = 0;
  virtual void Insert(unsigned value) = 0;
  virtual void Insert(long value) = 0;
  virtual void Insert(unsigned long value) = 0;
  virtual void Insert(long long value) = 0;
  virtual void Insert(unsigned long long value) = 0;
};

// A formatter in a new stream's state over `buffer` (bad when the buffer
// is).
LogFormatter* NewLogFormatter(MessageBuffer* buffer);

}  // namespace base

#endif  // BASE_LOGGING_FORMATTER_H_
