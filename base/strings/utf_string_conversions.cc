#include "base/strings/utf_string_conversions.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The conversion loops below convert the input a chunk at a time into a
// block on the stack, sized so that no chunk can overflow it, and append the
// block to the output string, reserved once beforehand. Runs of ASCII go sixteen units at a time where SSE2 is part of the target
// (always on x86-64), eight (UTF-8) or four (UTF-16) at a time in a 64-bit
// word elsewhere. Multi-byte sequences that are well formed are decoded in
// one step each; anything else goes through ReadUtf8, which alone decides
// how much of a malformed sequence one replacement character covers.

inline WideChar* PutUtf16(CodePoint code_point, WideChar* out) {
  if (code_point <= 0xFFFF) {
    *out = static_cast<WideChar>(code_point);
    return out + 1;
  }
  out[0] = static_cast<WideChar>((code_point >> 10) + 0xD7C0);
  out[1] = static_cast<WideChar>(0xDC00 | (code_point & 0x3FF));
  return out + 2;
}

// Widens the ASCII bytes at `in` up to the first other byte or `end`;
// returns how many it took. May write up to 15 units past those it counts,
// never more than there are bytes before `end`.
inline size_t WidenAscii(const unsigned char* in, const unsigned char* end, WideChar* out) {
  const unsigned char* p = in;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(bytes, zero));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(bytes));
    if (mask != 0) return static_cast<size_t>(p - in) + static_cast<unsigned>(__builtin_ctz(mask));
    p += 16;
    out += 16;
  }
#else
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, sizeof(word));
    if (word & 0x8080808080808080ull) break;
    for (int k = 0; k < 8; ++k) out[k] = static_cast<WideChar>(p[k]);
    p += 8;
    out += 8;
  }
#endif
  while (p < end && *p < 0x80) *out++ = static_cast<WideChar>(*p++);
  return static_cast<size_t>(p - in);
}

// Converts the sequences of bytes[0, length) that start in [*cursor, stop)
// into `out` and leaves *cursor after the last byte used; a sequence that
// starts before `stop` may end after it. No byte yields more than one unit,
// so `out` needs room for (stop - *cursor) units plus the trail bytes of
// the longest lead (5). Returns the end of the units written.
WideChar* ConvertUtf8ToUtf16(const char* bytes, int length, const unsigned char** cursor,
                             const unsigned char* stop, WideChar* out, bool* success) {
  const unsigned char* const begin = reinterpret_cast<const unsigned char*>(bytes);
  const unsigned char* const end = begin + length;
  const unsigned char* p = *cursor;
  while (p < stop) {
    const unsigned lead = *p;
    if (lead < 0x80) {
      const size_t count = WidenAscii(p, stop, out);
      p += count;
      out += count;
      continue;
    }
    const ptrdiff_t left = end - p;
    // Trail bytes XOR 0x80 are below 0x40 exactly when they are continuations.
    if (lead < 0xE0) {
      if (lead >= 0xC2 && left >= 2) {
        const unsigned b1 = p[1] ^ 0x80u;
        if (b1 < 0x40) {
          *out++ = static_cast<WideChar>(((lead & 0x1Fu) << 6) | b1);
          p += 2;
          continue;
        }
      }
    } else if (lead < 0xF0) {
      if (left >= 3) {
        const unsigned b1 = p[1] ^ 0x80u, b2 = p[2] ^ 0x80u;
        const unsigned c = ((lead & 0x0Fu) << 12) | (b1 << 6) | b2;
        if ((b1 | b2) < 0x40 && c >= 0x800 && (c & 0xF800u) != 0xD800) {
          *out++ = static_cast<WideChar>(c);
          p += 3;
          continue;
        }
      }
    } else if (lead < 0xF5) {
      if (left >= 4) {
        const unsigned b1 = p[1] ^ 0x80u, b2 = p[2] ^ 0x80u, b3 = p[3] ^ 0x80u;
        const unsigned c = ((lead & 0x07u) << 18) | (b1 << 12) | (b2 << 6) | b3;
        if ((b1 | b2 | b3) < 0x40 && c >= 0x10000 && c <= 0x10FFFF) {
          out = PutUtf16(static_cast<CodePoint>(c), out);
          p += 4;
          continue;
        }
      }
    }
    int index = static_cast<int>(p - begin);
    CodePoint code_point;
    if (!ReadUtf8(bytes, length, &index, &code_point)) {
      code_point = kReplacementCharacter;
      *success = false;
    }
    out = PutUtf16(code_point, out);
    p = begin + index + 1;
  }
  *cursor = p;
  return out;
}

inline bool IsAsciiUnit(WideChar unit) { return static_cast<uint16_t>(unit) < 0x80; }

// An upper bound of the UTF-8 bytes for units[0, length): three per unit
// from U+0800 up (surrogates included, so a pair counts six for its four
// bytes and a lone one three for its replacement), two below, one for ASCII.
// Exact for text without surrogates.
size_t Utf8BytesBound(const WideChar* units, size_t length) {
  size_t bound = 0;
  size_t index = 0;
#if defined(__SSE2__)
  const __m128i mask_ascii = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i mask_two = _mm_set1_epi16(static_cast<short>(0xF800));
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi16(1);
  size_t small_counts = 0;
  while (length - index >= 8) {
    // Lanes count down by one for each unit below 0x80 and below 0x800, at
    // most 2 * 4096 per block, so 16-bit lanes never overflow.
    const size_t block_end = index + std::min<size_t>((length - index) & ~size_t{7}, 8 * 4096);
    __m128i small = _mm_setzero_si128();
    for (; index < block_end; index += 8) {
      const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + index));
      small = _mm_add_epi16(small, _mm_cmpeq_epi16(_mm_and_si128(u, mask_ascii), zero));
      small = _mm_add_epi16(small, _mm_cmpeq_epi16(_mm_and_si128(u, mask_two), zero));
    }
    // Lanes hold minus their counts; madd with ones sums pairs into 32 bits.
    const __m128i pairs = _mm_madd_epi16(_mm_sub_epi16(zero, small), ones);
    alignas(16) int32_t sums[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(sums), pairs);
    small_counts += static_cast<size_t>(sums[0]) + static_cast<size_t>(sums[1]) +
                    static_cast<size_t>(sums[2]) + static_cast<size_t>(sums[3]);
  }
  bound = 3 * index - small_counts;
#endif
  for (; index < length; ++index) {
    const uint16_t unit = static_cast<uint16_t>(units[index]);
    bound += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
  }
  return bound;
}

// Narrows the ASCII units at `in` up to the first other unit or `end`;
// returns how many it took. May write up to 15 bytes past those it counts,
// never more than there are units before `end`.
inline size_t NarrowAscii(const WideChar* in, const WideChar* end, char* out) {
  const WideChar* p = in;
#if defined(__SSE2__)
  const __m128i mask_ascii = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i zero = _mm_setzero_si128();
  while (end - p >= 16) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(low, high));
    // One bit per unit, set for ASCII units.
    const unsigned ascii = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_packs_epi16(_mm_cmpeq_epi16(_mm_and_si128(low, mask_ascii), zero),
                        _mm_cmpeq_epi16(_mm_and_si128(high, mask_ascii), zero))));
    if (ascii != 0xFFFF) {
      return static_cast<size_t>(p - in) + static_cast<unsigned>(__builtin_ctz(~ascii));
    }
    p += 16;
    out += 16;
  }
#else
  while (end - p >= 4) {
    uint64_t word;
    std::memcpy(&word, p, sizeof(word));
    if (word & 0xFF80FF80FF80FF80ull) break;
    for (int k = 0; k < 4; ++k) out[k] = static_cast<char>(p[k]);
    p += 4;
    out += 4;
  }
#endif
  while (p < end && IsAsciiUnit(*p)) *out++ = static_cast<char>(*p++);
  return static_cast<size_t>(p - in);
}

// Converts the code points of [*cursor, end) that start before `stop` into
// `out` and leaves *cursor after the last unit used; a pair that starts
// before `stop` may end after it. No unit yields more than three bytes (a
// pair four), so `out` needs room for 3 * (stop - *cursor) + 1 bytes.
// Returns the end of the bytes written.
char* ConvertUtf16ToUtf8(const WideChar** cursor, const WideChar* stop, const WideChar* end,
                         char* out, bool* success) {
  const WideChar* p = *cursor;
  while (p < stop) {
    uint32_t c = static_cast<uint16_t>(*p);
    if (c < 0x80) {
      const size_t count = NarrowAscii(p, stop, out);
      p += count;
      out += count;
      continue;
    }
    ++p;
    if (c < 0x800) {
      out[0] = static_cast<char>(0xC0 | (c >> 6));
      out[1] = static_cast<char>(0x80 | (c & 0x3F));
      out += 2;
      continue;
    }
    if ((c & 0xF800) == 0xD800) {
      const uint32_t next = p < end ? static_cast<uint16_t>(*p) : 0;
      if (c <= 0xDBFF && (next & 0xFC00) == 0xDC00) {
        c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
        ++p;
        out[0] = static_cast<char>(0xF0 | (c >> 18));
        out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[3] = static_cast<char>(0x80 | (c & 0x3F));
        out += 4;
        continue;
      }
      // A lone surrogate; the unit after it is read afresh.
      c = kReplacementCharacter;
      *success = false;
    }
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    out += 3;
  }
  *cursor = p;
  return out;
}

// Output block size, in units of the output type.
constexpr size_t kBlockSize = 2048;

}  // namespace

bool Utf8ToUtf16Units(const char* bytes, int length, WideString* output) {
  if (length < 1) return true;
  bool success = true;
  // One unit per byte at most: one allocation for any input.
  output->reserve(output->size() + static_cast<size_t>(length));
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(bytes);
  const unsigned char* const end = cursor + length;
  WideChar block[kBlockSize];
  while (cursor < end) {
    const unsigned char* const stop = cursor + std::min<size_t>(end - cursor, kBlockSize - 8);
    const WideChar* const block_end =
        ConvertUtf8ToUtf16(bytes, length, &cursor, stop, block, &success);
    output->append(block, static_cast<size_t>(block_end - block));
  }
  return success;
}

bool Utf16ToUtf8Bytes(const WideChar* units, int length, std::string* output) {
  if (length < 1) return true;
  bool success = true;
  const WideChar* cursor = units;
  const WideChar* const end = units + length;
  output->reserve(output->size() + Utf8BytesBound(units, static_cast<size_t>(length)));
  char block[kBlockSize];
  while (cursor < end) {
    const WideChar* const stop = cursor + std::min<size_t>(end - cursor, (kBlockSize - 1) / 3);
    const char* const block_end = ConvertUtf16ToUtf8(&cursor, stop, end, block, &success);
    output->append(block, static_cast<size_t>(block_end - block));
  }
  return success;
}

WideString WideFromUtf8(std::string_view utf8) {
  WideString result;
  Utf8ToUtf16Units(utf8.data(), static_cast<int>(utf8.size()), &result);
  return result;
}

std::string Utf8FromWide(WideStringView wide) {
  std::string result;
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
