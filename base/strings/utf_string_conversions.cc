#include "base/strings/utf_string_conversions.h"

#include <algorithm>
#include <cstring>

#include "base/logging.h"
#include "base/strings/string_util.h"

namespace base {

namespace {

constexpr CodePoint kReplacementCharacter = 0xFFFD;

// Trail bytes announced by each lead byte; -1 for bytes that never lead
// (continuation bytes 0x80-0xBF and 0xFE/0xFF). 0xF8-0xFD announce sequences
// longer than UTF-8 allows: they are read to their end and rejected.
constexpr signed char kTrailBytes[256] = {
    // 0x00-0x7F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 0x80-0xBF
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    // 0xC0-0xDF
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 0xE0-0xEF
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    // 0xF0-0xF7, 0xF8-0xFB, 0xFC-0xFD, 0xFE-0xFF
    3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, -1, -1};

// Smallest value a sequence with this many trail bytes may encode; anything
// below is an overlong form.
constexpr CodePoint kMinimumByTrail[4] = {0, 0x80, 0x800, 0x10000};

inline bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

inline unsigned char ByteAt(const char* bytes, int index) {
  return static_cast<unsigned char>(bytes[index]);
}

// Number of ASCII bytes at the start of bytes[0, limit), eight at a time
// while it can.
int AsciiRunLength(const char* bytes, int limit) {
  int count = 0;
  while (count + 8 <= limit) {
    uint64_t word;
    std::memcpy(&word, bytes + count, sizeof(word));
    if (word & 0x8080808080808080ull) break;
    count += 8;
  }
  while (count < limit && ByteAt(bytes, count) < 0x80) ++count;
  return count;
}

}  // namespace

bool IsValidCodePoint(CodePoint code_point) {
  return (code_point >= 0 && code_point < 0xD800) ||
         (code_point >= 0xE000 && code_point <= 0x10FFFF);
}

namespace {

// The bodies of DecodeUtf8Tail and ReadUtf8CodePoint, inlined into the
// conversion loop; they work on a local index and store it once.
inline CodePoint DecodeTail(const char* bytes, int* index, int length, unsigned char lead) {
  const int trail = kTrailBytes[lead];
  const int start = *index;
  if (trail <= 0) return kInvalidCodePoint;  // Not a lead byte; callers never pass one.

  int end = start;
  if (length - start < trail) {
    // Truncated: the lead and whatever continuation bytes follow it are one
    // rejected sequence.
    while (end < length && IsContinuation(ByteAt(bytes, end))) ++end;
    *index = end;
    return kInvalidCodePoint;
  }

  if (trail <= 3) {
    CodePoint value = lead & (0x7F >> (trail + 1));
    bool valid = true;
    for (int k = 0; k < trail; ++k) {
      const unsigned char byte = ByteAt(bytes, start + k);
      if (!IsContinuation(byte)) {
        valid = false;
        break;
      }
      value = (value << 6) | (byte & 0x3F);
      // Four-byte forms above U+10FFFF are known after the first trail byte.
      if (trail == 3 && k == 0 && value >= 0x110) {
        valid = false;
        break;
      }
    }
    if (valid && value >= kMinimumByTrail[trail] && (value < 0xD800 || value > 0xDFFF)) {
      *index = start + trail;
      return value;
    }
  }

  // Rejected: one replacement covers the lead and the continuation bytes
  // right after it, at most as many as the lead announced.
  for (int k = 0; k < trail && end < length && IsContinuation(ByteAt(bytes, end)); ++k) ++end;
  *index = end;
  return kInvalidCodePoint;
}

inline bool ReadUtf8(const char* bytes, int length, int* index, CodePoint* code_point) {
  int next = *index;
  const unsigned char byte = ByteAt(bytes, next);
  ++next;
  CodePoint value;
  if (byte < 0x80) {
    value = byte;
  } else if (byte >= 0xC0 && byte <= 0xFD) {
    value = DecodeTail(bytes, &next, length, byte);
  } else {
    value = kInvalidCodePoint;
  }
  *index = next - 1;  // Rest on the last byte used.
  *code_point = value;
  return IsValidCodePoint(value);
}

}  // namespace

CodePoint DecodeUtf8Tail(const char* bytes, int* index, int length, unsigned char lead) {
  return DecodeTail(bytes, index, length, lead);
}

bool ReadUtf8CodePoint(const char* bytes, int length, int* index, CodePoint* code_point) {
  return ReadUtf8(bytes, length, index, code_point);
}

bool ReadUtf16CodePoint(const WideChar* units, int length, int* index, CodePoint* code_point) {
  const CodePoint unit = static_cast<uint16_t>(units[*index]);
  CodePoint value = unit;
  if (unit >= 0xD800 && unit <= 0xDBFF && *index + 1 < length) {
    const CodePoint next = static_cast<uint16_t>(units[*index + 1]);
    if (next >= 0xDC00 && next <= 0xDFFF) {
      value = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
      ++*index;
    }
  }
  // A lone surrogate stays a surrogate value, which is not a valid code point.
  *code_point = value;
  return IsValidCodePoint(value);
}

int AppendUtf8(CodePoint code_point, std::string* output) {
  const uint32_t c = static_cast<uint32_t>(code_point);
  if (c < 0x80) {
    output->push_back(static_cast<char>(c));
    return 1;
  }
  if (c < 0x800) {
    const char encoded[2] = {static_cast<char>(0xC0 | (c >> 6)),
                             static_cast<char>(0x80 | (c & 0x3F))};
    output->append(encoded, 2);
    return 2;
  }
  if (c <= 0xFFFF) {
    const char encoded[3] = {static_cast<char>(0xE0 | (c >> 12)),
                             static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                             static_cast<char>(0x80 | (c & 0x3F))};
    output->append(encoded, 3);
    return 3;
  }
  const char encoded[4] = {static_cast<char>(0xF0 | ((c >> 18) & 0x07)),
                           static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                           static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                           static_cast<char>(0x80 | (c & 0x3F))};
  output->append(encoded, 4);
  return 4;
}

int AppendUtf16(CodePoint code_point, WideString* output) {
  const uint32_t c = static_cast<uint32_t>(code_point);
  if (c <= 0xFFFF) {
    output->push_back(static_cast<WideChar>(c));
    return 1;
  }
  const WideChar pair[2] = {static_cast<WideChar>((c >> 10) + 0xD7C0),
                            static_cast<WideChar>(0xDC00 | (c & 0x3FF))};
  output->append(pair, 2);
  return 2;
}

namespace {

// Collects output units in a local block and appends them to the string a
// block at a time, so the per-character cost is a store rather than a string
// append. The string still grows only as far as the output needs.
template <typename String>
class BlockWriter {
 public:
  using Unit = typename String::value_type;
  // Room kept free for the longest encoding of one code point.
  static constexpr int kMaxPerCodePoint = 4;

  explicit BlockWriter(String* output) : output_(output) {}
  ~BlockWriter() { Flush(); }

  // Makes room for one more code point.
  void Reserve() {
    if (used_ > kBlockSize - kMaxPerCodePoint) Flush();
  }
  void Put(Unit unit) { block_[used_++] = unit; }

  // Free units in the current block, and where they start; Advance(n)
  // accounts for n units written there.
  int Room() const { return kBlockSize - used_; }
  Unit* Cursor() { return block_ + used_; }
  void Advance(int count) { used_ += count; }

 private:
  static constexpr int kBlockSize = 512;

  void Flush() {
    output_->append(block_, static_cast<size_t>(used_));
    used_ = 0;
  }

  String* output_;
  int used_ = 0;
  Unit block_[kBlockSize];
};

}  // namespace

bool Utf8ToUtf16Units(const char* bytes, int length, WideString* output) {
  if (length < 1) return true;
  bool success = true;
  BlockWriter<WideString> writer(output);
  for (int index = 0; index < length; ++index) {
    writer.Reserve();
    if (ByteAt(bytes, index) < 0x80) {
      // A run of ASCII, as far as the block has room.
      const int count = AsciiRunLength(bytes + index, std::min(writer.Room(), length - index));
      WideChar* cursor = writer.Cursor();
      for (int k = 0; k < count; ++k) cursor[k] = static_cast<WideChar>(bytes[index + k]);
      writer.Advance(count);
      index += count - 1;
      continue;
    }
    CodePoint code_point;
    if (!ReadUtf8(bytes, length, &index, &code_point)) {
      code_point = kReplacementCharacter;
      success = false;
    }
    if (code_point <= 0xFFFF) {
      writer.Put(static_cast<WideChar>(code_point));
    } else {
      writer.Put(static_cast<WideChar>((code_point >> 10) + 0xD7C0));
      writer.Put(static_cast<WideChar>(0xDC00 | (code_point & 0x3FF)));
    }
  }
  return success;
}

bool Utf16ToUtf8Bytes(const WideChar* units, int length, std::string* output) {
  if (length < 1) return true;
  bool success = true;
  BlockWriter<std::string> writer(output);
  for (int index = 0; index < length; ++index) {
    writer.Reserve();
    if (static_cast<uint16_t>(units[index]) < 0x80) {
      const int end = index + std::min(writer.Room(), length - index);
      char* cursor = writer.Cursor();
      int count = 0;
      while (index + count < end && static_cast<uint16_t>(units[index + count]) < 0x80) {
        cursor[count] = static_cast<char>(units[index + count]);
        ++count;
      }
      writer.Advance(count);
      index += count - 1;
      continue;
    }
    CodePoint code_point;
    if (!ReadUtf16CodePoint(units, length, &index, &code_point)) {
      code_point = kReplacementCharacter;
      success = false;
    }
    const uint32_t c = static_cast<uint32_t>(code_point);
    if (c < 0x800) {
      writer.Put(static_cast<char>(0xC0 | (c >> 6)));
    } else {
      if (c <= 0xFFFF) {
        writer.Put(static_cast<char>(0xE0 | (c >> 12)));
      } else {
        writer.Put(static_cast<char>(0xF0 | (c >> 18)));
        writer.Put(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      }
      writer.Put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    }
    writer.Put(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return success;
}

WideString WideFromUtf8(std::string_view utf8) {
  WideString result;
  if (!utf8.empty()) {
    // ASCII text needs one unit per byte; other text at most one per two
    // bytes on average is a fair first guess, and appending grows it if not.
    const bool ascii_start = static_cast<unsigned char>(utf8[0]) < 0x80;
    result.reserve(ascii_start ? utf8.size() : utf8.size() / 2);
  }
  Utf8ToUtf16Units(utf8.data(), static_cast<int>(utf8.size()), &result);
  return result;
}

std::string Utf8FromWide(WideStringView wide) {
  std::string result;
  if (!wide.empty()) {
    const bool ascii_start = static_cast<uint16_t>(wide[0]) < 0x80;
    result.reserve(ascii_start ? wide.size() : wide.size() * 3);
  }
  Utf16ToUtf8Bytes(wide.data(), static_cast<int>(wide.size()), &result);
  return result;
}

WideString WideFromAscii(std::string_view ascii) {
  WideString result;
  result.reserve(ascii.size());
  // Bytes above 0x7F (outside the contract) become U+0080..U+00FF rather
  // than sign-extended units.
  for (char c : ascii) result.push_back(static_cast<WideChar>(static_cast<unsigned char>(c)));
  return result;
}

std::string AsciiFromWide(const WideString& wide) {
  CHECK_AT("strings/string_util", 370, IsStringASCII(wide)) << wide;
  std::string result;
  result.reserve(wide.size());
  for (WideChar unit : wide) result.push_back(static_cast<char>(static_cast<uint16_t>(unit) & 0xFF));
  return result;
}

}  // namespace base
