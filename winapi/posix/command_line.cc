#include "winapi/posix/command_line.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "winapi/posix/command_line_internal.h"
#include "winapi/posix/core/text.h"
#include "winapi/posix/errors.h"
#include "winapi/posix/local_memory.h"
#include "winapi/posix/modules.h"
#include "winapi/posix/parent_command_line.h"
#include "winapi/process_arguments.h"

namespace winapi {
namespace {

using internal::Utf16FromUtf8;

// Appends the program word as CommandLineToArgvW reads it back.
void AppendQuotedProgram(const std::u16string& program, std::u16string* out) {
  const bool plain = !program.empty() && program[0] != u'"' &&
                     program.find_first_of(u" \t") == std::u16string::npos;
  if (plain) {
    *out += program;
    return;
  }
  *out += u'"';
  for (char16_t c : program) {
    if (c != u'"') *out += c;
  }
  *out += u'"';
}

// Appends any other word, quoted only when it must be.
void AppendQuotedArgument(const std::u16string& word, std::u16string* out) {
  if (!word.empty() && word.find_first_of(u" \t\n\v\"") == std::u16string::npos) {
    *out += word;
    return;
  }
  *out += u'"';
  size_t run = 0;
  for (char16_t c : word) {
    if (c == u'\\') {
      ++run;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    if (c == u'"') {
      out->append(run * 2 + 1, u'\\');
    } else if (run > 0) {
      out->append(run, u'\\');
    }
    run = 0;
    *out += c;
  }
  // The closing quote follows: double the backslashes before it.
  out->append(run * 2, u'\\');
  *out += u'"';
}

// The bytes that leave an argument unquoted (and a program word too: its
// rule is looser) and widen to one unit each: ASCII but for blanks, newline,
// vertical tab, quote and NUL.
struct PlainBytes {
  bool plain[256];
  constexpr PlainBytes() : plain() {
    for (int byte = 1; byte < 0x80; ++byte) {
      plain[byte] = byte != ' ' && byte != '\t' && byte != '\n' && byte != '\v' && byte != '"';
    }
  }
};
constexpr PlainBytes kPlainBytes;

// The text of arguments that are all plain and none of them empty, the
// usual case: their `size` bytes with each NUL but the last (which ends
// them) a blank. False, with `out` partly written, for any other arguments.
// One pass without branches or tables over all of them, which the compiler
// can do many bytes at a time.
bool WidenPlainArguments(const unsigned char* bytes, size_t size, char16_t* out) {
  if (size == 0 || bytes[0] == 0 || bytes[size - 1] != 0) return false;
  // All in units of one width, as the compiler needs them.
  uint16_t quoted = 0;
  for (size_t i = 0; i + 1 < size; ++i) {
    const uint16_t unit = bytes[i];
    const uint16_t next = bytes[i + 1];
    out[i] = unit == 0 ? u' ' : static_cast<char16_t>(unit);
    // An empty argument is a NUL after a NUL.
    quoted |=
        static_cast<uint16_t>((unit > 0x7F) | (unit == ' ') | (unit == '"') |
                              (static_cast<uint16_t>(unit - '\t') < 3) | ((unit | next) == 0));
  }
  return quoted == 0;
}

struct FreeDeleter {
  void operator()(void* memory) const { free(memory); }
};
using ArgumentBuffer = std::unique_ptr<char, FreeDeleter>;

// The arguments main() gets, as the C library also hands them to the
// initializers of every object it loads (the executable, this library,
// whether linked or opened later). Only the two values are kept here:
// nothing is read until the text is first asked for.
int g_argument_count = 0;
char** g_arguments = nullptr;

void KeepArguments(int count, char** arguments, char**) {
  g_argument_count = count;
  g_arguments = arguments;
}

__attribute__((used, section(".init_array"))) void (*g_keep_arguments)(int, char**,
                                                                       char**) = &KeepArguments;

// The arguments where the kernel put them, each ended by a NUL: the same
// bytes /proc/self/cmdline gives, read in place. False when they were not
// handed over or do not lie one after the other.
bool ArgumentsInPlace(std::string_view* raw) {
  if (!g_arguments || g_argument_count <= 0 || !g_arguments[0]) return false;
  const char* const start = g_arguments[0];
  const char* end = start;
  for (int i = 0; i < g_argument_count; ++i) {
    if (g_arguments[i] != end) return false;
    end += strlen(end) + 1;
  }
  *raw = std::string_view(start, static_cast<size_t>(end - start));
  return true;
}

// The process's arguments as the kernel keeps them, each ended by a NUL, in
// `buffer`; empty when they cannot be read. Plain reads (a stream would set
// up the C++ locale machinery on every launch for this one file) into a
// buffer grown by realloc, which neither fills the room it adds nor copies
// a large buffer to grow it.
std::string_view ReadProcessArguments(ArgumentBuffer* buffer) {
  const int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  size_t capacity = 65536;
  size_t used = 0;
  buffer->reset(static_cast<char*>(malloc(capacity)));
  while (*buffer) {
    if (used == capacity) {
      char* grown = static_cast<char*>(realloc(buffer->get(), capacity * 2));
      if (!grown) break;
      buffer->release();
      buffer->reset(grown);
      capacity *= 2;
    }
    const ssize_t got = read(fd, buffer->get() + used, capacity - used);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    used += static_cast<size_t>(got);
  }
  close(fd);
  return *buffer ? std::string_view(buffer->get(), used) : std::string_view();
}

// The words of ReadProcessArguments, as views into `raw`.
std::vector<std::string_view> SplitProcessArguments(std::string_view raw) {
  std::vector<std::string_view> words;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string_view::npos) end = raw.size();
    words.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// A text of units written in place: room is added without filling it, and
// only what is written is ever touched.
class UnitText {
 public:
  // Room for `units` units in all; growing adds half again at least, so
  // that many small growths cost few copies.
  bool Reserve(size_t units) {
    if (units <= capacity_) return true;
    const size_t room = units > capacity_ + capacity_ / 2 ? units : capacity_ + capacity_ / 2;
    auto* grown = static_cast<char16_t*>(realloc(units_.get(), room * sizeof(char16_t)));
    if (!grown) return false;
    units_.release();
    units_.reset(grown);
    capacity_ = room;
    return true;
  }
  char16_t* units() { return units_.get(); }
  // The text of `used` units, ended by a NUL; null without memory.
  char16_t* Finish(size_t used) {
    if (!Reserve(used + 1)) return nullptr;
    units_.get()[used] = u'\0';
    return units_.release();
  }

 private:
  std::unique_ptr<char16_t, FreeDeleter> units_;
  size_t capacity_ = 0;
};

// The text a parent of the layer gave CreateProcessW when it matches the
// process's arguments, else one rebuilt from them; null without memory.
// Never freed: the process keeps its text.
char16_t* BuildProcessCommandLine() {
  ArgumentBuffer buffer;
  std::string_view raw;
  if (!ArgumentsInPlace(&raw)) raw = ReadProcessArguments(&buffer);
  UnitText text;
  if (internal::HasParentCommandLine()) {
    std::vector<std::u16string> words;
    for (std::string_view argument : SplitProcessArguments(raw)) {
      words.push_back(Utf16FromUtf8(argument));
    }
    if (std::optional<std::u16string> given = internal::ParentCommandLine(words)) {
      const size_t length = given->size();
      if (!text.Reserve(length + 1)) return nullptr;
      memcpy(text.units(), given->data(), length * sizeof(char16_t));
      return text.Finish(length);
    }
  }
  // An argument of plain ASCII bytes is its own text, one unit per byte;
  // the others are converted and quoted. As long as the arguments are plain
  // the text takes no more units than `raw` has bytes (each NUL becomes a
  // blank, the last is dropped), so it is sized once and written in place,
  // and grows only after a quoted argument.
  if (!text.Reserve(raw.size() + 1)) return nullptr;
  size_t used = 0;
  const size_t size = raw.size();
  const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(raw.data());
  if (WidenPlainArguments(bytes, size, text.units())) return text.Finish(size - 1);
  std::u16string quoted;
  for (size_t start = 0, index = 0; start < size; ++index) {
    char16_t* const out = text.units();
    if (index > 0) out[used++] = u' ';
    // Widened as it is scanned; taken back when not plain.
    size_t end = start;
    bool plain = true;
    for (; end < size && bytes[end] != 0; ++end) {
      plain &= kPlainBytes.plain[bytes[end]];
      out[used + end - start] = bytes[end];
    }
    if (plain && end > start) {
      used += end - start;
    } else {
      const std::u16string word = Utf16FromUtf8(raw.substr(start, end - start));
      quoted.clear();
      if (index == 0) {
        AppendQuotedProgram(word, &quoted);
      } else {
        AppendQuotedArgument(word, &quoted);
      }
      // Room for the rest should it be plain: its bytes, its NULs included.
      if (!text.Reserve(used + quoted.size() + size - end + 1)) return nullptr;
      memcpy(text.units() + used, quoted.data(), quoted.size() * sizeof(char16_t));
      used += quoted.size();
    }
    start = end + 1;
  }
  return text.Finish(used);
}

}  // namespace

namespace internal {
namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

size_t MaxCommandLineWords(size_t length) { return (length + 3) / 2; }

size_t SplitCommandLineInto(std::u16string_view text, DoubledQuote doubled, char16_t* units,
                            char16_t** starts) {
  const size_t n = text.size();
  const char16_t* const in = text.data();
  char16_t* out = units;
  size_t count = 0;
  starts[count++] = out;
  size_t i = 0;
  if (doubled == DoubledQuote::kKeepsQuoting) {
    // The C runtime's program word: each quote turns quoting on or off and
    // is dropped, blanks end the word only outside quotes.
    for (bool quoted = false; i < n && (quoted || !IsBlank(in[i])); ++i) {
      if (in[i] == u'"') {
        quoted = !quoted;
      } else {
        *out++ = in[i];
      }
    }
  } else if (i < n && in[i] == u'"') {
    for (++i; i < n && in[i] != u'"'; ++i) *out++ = in[i];
    if (i < n) ++i;
  } else {
    for (; i < n && !IsBlank(in[i]); ++i) *out++ = in[i];
  }
  *out++ = u'\0';
  for (;;) {
    while (i < n && IsBlank(in[i])) ++i;
    if (i >= n) break;
    starts[count++] = out;
    bool quoted = false;
    while (i < n) {
      const char16_t c = in[i];
      // Blanks and quotes are all below '#': one test passes most units.
      if (c > u'"' && c != u'\\') {
        *out++ = c;
        ++i;
      } else if (c == u'\\') {
        size_t run = 0;
        while (i < n && in[i] == u'\\') ++run, ++i;
        if (i < n && in[i] == u'"') {
          out = std::fill_n(out, run / 2, u'\\');
          if (run % 2 == 1) {
            *out++ = u'"';
            ++i;
          }
        } else {
          out = std::fill_n(out, run, u'\\');
        }
      } else if (c == u'"') {
        if (quoted && i + 1 < n && in[i + 1] == u'"') {
          *out++ = u'"';
          quoted = doubled == DoubledQuote::kKeepsQuoting;
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else if (!quoted && IsBlank(c)) {
        break;
      } else {
        *out++ = c;
        ++i;
      }
    }
    *out++ = u'\0';
  }
  starts[count] = out;
  return count;
}

std::vector<std::u16string> SplitCommandLine(std::u16string_view text, DoubledQuote doubled) {
  std::vector<char16_t> units(text.size() + MaxCommandLineWords(text.size()));
  std::vector<char16_t*> starts(MaxCommandLineWords(text.size()) + 1);
  const size_t count = SplitCommandLineInto(text, doubled, units.data(), starts.data());
  std::vector<std::u16string> words;
  words.reserve(count);
  for (size_t k = 0; k < count; ++k) words.emplace_back(starts[k], starts[k + 1] - starts[k] - 1);
  return words;
}

}  // namespace internal

namespace {

inline char FoldedByte(unsigned char byte) {
  return static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
}

// Whether `raw` holds a byte from 0x80 up, eight bytes at a time.
bool HoldsNonAscii(std::string_view raw) {
  uint64_t seen = 0;
  size_t i = 0;
  for (; i + 8 <= raw.size(); i += 8) {
    uint64_t word;
    memcpy(&word, raw.data() + i, sizeof(word));
    seen |= word;
  }
  for (; i < raw.size(); ++i) seen |= static_cast<unsigned char>(raw[i]);
  return (seen & 0x8080808080808080ull) != 0;
}

// Whether `raw` holds `key` (no NUL in it) at `at`, bytes folded.
bool KeyAt(std::string_view raw, size_t at, std::string_view key) {
  if (raw.size() - at < key.size()) return false;
  for (size_t k = 0; k < key.size(); ++k) {
    if (FoldedByte(static_cast<unsigned char>(raw[at + k])) != key[k]) return false;
  }
  return true;
}

}  // namespace

bool ProcessArgumentsMayHold(std::string_view key) {
  // The text's words after the program are the arguments (a parent's text is
  // taken only when it gives them), converted from UTF-8 and split on NULs;
  // quoting adds only blanks, quotes and backslashes between and inside
  // them. So for a key without quotes, backslashes, NULs or bytes from 0x80
  // up, ASCII arguments that lack it make a text whose words lack it.
  if (key.empty()) return true;
  for (char c : key) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte == 0 || byte >= 0x80 || c == '"' || c == '\\') return true;
  }
  ArgumentBuffer buffer;
  std::string_view raw;
  if (!ArgumentsInPlace(&raw)) raw = ReadProcessArguments(&buffer);
  const size_t program_end = raw.find('\0');
  // Unread arguments may hold anything; a program alone holds no argument.
  if (program_end == std::string_view::npos) return raw.empty();
  raw.remove_prefix(program_end + 1);
  if (HoldsNonAscii(raw)) return true;
  // Candidates are the key's first byte in either case, found by memchr.
  const char first = key[0];
  const char other = first >= 'a' && first <= 'z' ? static_cast<char>(first - ('a' - 'A')) : first;
  for (const char candidate : {first, other}) {
    const char* const start = raw.data();
    const char* const end = start + raw.size();
    for (const char* at = start; at < end; ++at) {
      at = static_cast<const char*>(memchr(at, candidate, static_cast<size_t>(end - at)));
      if (!at) break;
      if (KeyAt(raw, static_cast<size_t>(at - start), key)) return true;
    }
    if (other == first) break;
  }
  return false;
}

}  // namespace winapi

using namespace winapi;

extern "C" {

LPWSTR WINAPI GetCommandLineW() {
  // Built on the first call and kept: Windows hands out the same
  // process-wide text every time.
  static char16_t* const text = BuildProcessCommandLine();
  static char16_t empty[1] = {u'\0'};
  return reinterpret_cast<LPWSTR>(text ? text : empty);
}

LPWSTR* WINAPI CommandLineToArgvW(LPCWSTR command_line, int* count) {
  if (!count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!command_line || !*command_line) {
    WCHAR module[4096];
    DWORD length = GetModuleFileNameW(nullptr, module, 4096);
    if (length >= 4096) length = 0;
    auto* block = static_cast<LPWSTR*>(
        LocalAlloc(LMEM_FIXED, 2 * sizeof(LPWSTR) + (length + 1) * sizeof(WCHAR)));
    if (!block) return nullptr;
    auto* text = reinterpret_cast<LPWSTR>(block + 2);
    std::copy(module, module + length, text);
    text[length] = 0;
    block[0] = text;
    block[1] = nullptr;
    *count = 1;
    return block;
  }
  // One block: the pointer table (null-terminated) and the words behind it,
  // each ended by a NUL. It is sized for the most words and units the text
  // can give and written in one pass; the part left over is never touched.
  const std::u16string_view text(command_line, internal::WideLength(command_line));
  const size_t table = internal::MaxCommandLineWords(text.size()) + 1;
  const size_t units = text.size() + internal::MaxCommandLineWords(text.size());
  auto* block =
      static_cast<LPWSTR*>(LocalAlloc(LMEM_FIXED, table * sizeof(LPWSTR) + units * sizeof(WCHAR)));
  if (!block) return nullptr;
  auto* starts = reinterpret_cast<char16_t**>(block);
  const size_t words =
      internal::SplitCommandLineInto(text, internal::DoubledQuote::kEndsQuoting,
                                     reinterpret_cast<char16_t*>(block + table), starts);
  block[words] = nullptr;
  *count = static_cast<int>(words);
  return block;
}

}  // extern "C"
