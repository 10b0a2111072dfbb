/*
 * Gives a log message a standard stream that writes into the message's own buffer. The first call
 * to Stream() makes the formatter and later calls reuse it, so a manipulator set by one insertion
 * still applies to the next. Formatted bytes pass through ForwardingBuffer, which holds none back,
 * and a failed append comes back to the stream as a failed write.
 */
#include "base/logging_formatter.h"

#include <ostream>
#include <streambuf>
#include <string_view>

#include "base/logging.h"

namespace base {
namespace {

// The stream's buffer: every byte goes on to the message's buffer.
class ForwardingBuffer : public std::streambuf {
 public:
  explicit ForwardingBuffer(MessageBuffer* buffer) : buffer_(*buffer) {}

 protected:
  int_type overflow(int_type c) override {
    // An eof argument carries no character to store; not_eof turns it into a value that means
    // success.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return buffer_.Append(&byte, 1) ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* text, std::streamsize length) override {
    if (length <= 0) return 0;
    return buffer_.Append(text, static_cast<size_t>(length)) ? length : 0;
  }

 private:
  MessageBuffer& buffer_;
};

class StreamFormatter : public LogFormatter {
 public:
  explicit StreamFormatter(MessageBuffer* buffer) : forwarding_(buffer), stream_(&forwarding_) {
    // A new stream starts out good, so an earlier failure of the buffer has to be carried over.
    if (buffer->bad()) stream_.setstate(std::ios_base::badbit);
  }

  std::ostream& stream() override { return stream_; }
  void InsertText(const char* text, size_t length) override {
    stream_ << std::string_view(text, length);
  }
  void Insert(bool value) override { stream_ << value; }
  void Insert(char value) override { stream_ << value; }
  // Both signed and unsigned char print as characters: 65 gives "A", not "65".
  void Insert(signed char value) override { stream_ << value; }
  void Insert(unsigned char value) override { stream_ << value; }
  void Insert(short value) override { stream_ << value; }
  void Insert(unsigned short value) override { stream_ << value; }
  void Insert(int value) override { stream_ << value; }
  void Insert(unsigned value) override { stream_ << value; }
  void Insert(long value) override { stream_ << value; }
  void Insert(unsigned long value) override { stream_ << value; }
  void Insert(long long value) override { stream_ << value; }
  void Insert(unsigned long long value) override { stream_ << value; }

 private:
  // Declared before stream_, which points to it, so it is built first and destroyed last.
  ForwardingBuffer forwarding_;
  std::ostream stream_;
};

}  // namespace

LogFormatter* NewLogFormatter(MessageBuffer* buffer) { return new StreamFormatter(buffer); }

std::ostream& LogStream::Stream() {
  if (!formatter_) formatter_.reset(NewLogFormatter(text_));
  return formatter_->stream();
}

}  // namespace base
