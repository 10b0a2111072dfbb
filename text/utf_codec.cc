#include "text/utf_codec.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace text {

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
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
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

inline unsigned char ByteAt(const char* bytes, ptrdiff_t index) {
  return static_cast<unsigned char>(bytes[index]);
}

}  // namespace

bool IsValidCodePoint(CodePoint code_point) {
  return (code_point >= 0 && code_point < 0xD800) ||
         (code_point >= 0xE000 && code_point <= 0x10FFFF);
}

namespace {

// Decodes the trail bytes of a lead byte from 0xC0 to 0xFD; *index points
// just past the lead and is left after the last byte of the sequence.
// Returns the code point or kInvalidCodePoint. Inlined into the conversion
// loop, as ReadUtf8 below; both work on a local index and store it once.
inline CodePoint DecodeTail(const char* bytes, ptrdiff_t* index, ptrdiff_t length,
                            unsigned char lead) {
  const int trail = kTrailBytes[lead];
  const ptrdiff_t start = *index;
  if (trail <= 0) return kInvalidCodePoint;  // Not a lead byte; callers never pass one.

  ptrdiff_t end = start;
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

inline bool ReadUtf8(const char* bytes, ptrdiff_t length, ptrdiff_t* index, CodePoint* code_point) {
  ptrdiff_t next = *index;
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

bool ReadUtf8CodePoint(const char* bytes, int length, int* index, CodePoint* code_point) {
  ptrdiff_t at = *index;
  const bool valid = ReadUtf8(bytes, length, &at, code_point);
  *index = static_cast<int>(at);
  return valid;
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
// block to the output string. Runs of ASCII go sixteen units at a time where SSE2 is part of the
// target (always on x86-64), eight (UTF-8) or four (UTF-16) at a time in a 64-bit word elsewhere.
// Multi-byte sequences that are well formed are decoded in one step each; anything else goes
// through ReadUtf8, which alone decides how much of a malformed sequence one replacement character
// covers (or, when bytes are escaped, whether the byte there begins a valid sequence).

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

// The four bytes at p as one little-endian word (compilers make this one
// load where the target allows).
inline uint32_t Load32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Converts the sequences of bytes[0, length) that start in [*cursor, stop)
// into `out` and leaves *cursor after the last byte used; a sequence that
// starts before `stop` may end after it. No byte yields more than one unit,
// so `out` needs room for (stop - *cursor) units plus the trail bytes of
// the longest lead (5). Returns the end of the units written.
template <MalformedInput kMalformed>
WideChar* ConvertUtf8ToUtf16(const char* bytes, ptrdiff_t length, const unsigned char** cursor,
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
    if (left >= 4) {
      // Four bytes at once (one load); each well-formed form is one mask
      // test on them plus its range check. Letters of one script come in
      // runs of one length, decoded by a loop of their own (which stops at
      // `stop` too: the block has no room beyond).
      uint32_t w = Load32(p);
      if ((w & 0xC0E0u) == 0x80C0u && lead >= 0xC2) {
        do {
          *out++ = static_cast<WideChar>(((w & 0x1Fu) << 6) | ((w >> 8) & 0x3Fu));
          p += 2;
          if (p >= stop || end - p < 4) break;
          w = Load32(p);
        } while ((w & 0xC0E0u) == 0x80C0u && (w & 0x1Eu) != 0);
        continue;
      }
      // Three bytes: overlong when the lead is E0 and the first trail below
      // A0, a surrogate when the lead is ED and that trail from A0 up.
      if ((w & 0xC0C0F0u) == 0x8080E0u && (w & 0x200Fu) != 0 && (w & 0x200Fu) != 0x200D) {
        do {
          *out++ = static_cast<WideChar>(((w & 0x0Fu) << 12) | ((w >> 2) & 0xFC0u) |
                                         ((w >> 16) & 0x3Fu));
          p += 3;
          if (p >= stop || end - p < 4) break;
          w = Load32(p);
        } while ((w & 0xC0C0F0u) == 0x8080E0u && (w & 0x200Fu) != 0 && (w & 0x200Fu) != 0x200D);
        continue;
      }
      if ((w & 0xC0C0C0F8u) == 0x808080F0u) {
        const uint32_t c = ((w & 0x07u) << 18) | ((w << 4) & 0x3F000u) | ((w >> 10) & 0xFC0u) |
                           ((w >> 24) & 0x3Fu);
        if (c >= 0x10000 && c <= 0x10FFFF) {
          out = PutUtf16(static_cast<CodePoint>(c), out);
          p += 4;
          continue;
        }
      }
    } else if (lead < 0xE0) {
      // Trail bytes XOR 0x80 are below 0x40 exactly when they are continuations.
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
    ptrdiff_t index = p - begin;
    CodePoint code_point;
    if (!ReadUtf8(bytes, length, &index, &code_point)) {
      *success = false;
      if (kMalformed == MalformedInput::kEscapeBytes) {
        // Only the lead byte is escaped (it is 0x80 or above: ASCII always
        // decodes); a valid sequence right after it is still read as text.
        *out++ = static_cast<WideChar>(0xDC00 + lead);
        ++p;
        continue;
      }
      code_point = kReplacementCharacter;
    }
    out = PutUtf16(code_point, out);
    p = begin + index + 1;
  }
  *cursor = p;
  return out;
}

// Eight units at a time: what a group holds decides how it is encoded. Each
// mask has two bits per unit (the first unit's lowest), set where the unit
// is of its kind, as SSE2's byte masks give them.
struct UnitGroup {
  unsigned ascii;
  unsigned surrogate;
  unsigned below_800;  // One or two bytes.
};
constexpr unsigned kWholeGroup = 0xFFFF;

// The first unit a mask of UnitGroup marks (not zero).
inline int FirstUnit(unsigned mask) { return __builtin_ctz(mask) / 2; }

// How many units a mask of UnitGroup marks (without a population-count
// instruction, which the baseline x86-64 target lacks).
inline unsigned CountUnits(unsigned mask) {
  unsigned x = mask & 0x5555u;
  x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
  x = (x + (x >> 4)) & 0x0F0Fu;
  return (x + (x >> 8)) & 0x1Fu;
}

inline UnitGroup InspectGroup(const WideChar* p) {
#if defined(__SSE2__)
  const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i zero = _mm_setzero_si128();
  const __m128i high5 = _mm_and_si128(units, _mm_set1_epi16(static_cast<short>(0xF800)));
  return {static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(
              _mm_and_si128(units, _mm_set1_epi16(static_cast<short>(0xFF80))), zero))),
          static_cast<unsigned>(_mm_movemask_epi8(
              _mm_cmpeq_epi16(high5, _mm_set1_epi16(static_cast<short>(0xD800))))),
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(high5, zero)))};
#else
  UnitGroup group{0, 0, 0};
  for (int k = 0; k < 8; ++k) {
    const uint16_t unit = static_cast<uint16_t>(p[k]);
    const unsigned lane = 3u << (2 * k);
    if (unit < 0x80) group.ascii |= lane;
    if ((unit & 0xF800) == 0xD800) group.surrogate |= lane;
    if (unit < 0x800) group.below_800 |= lane;
  }
  return group;
#endif
}

inline void NarrowAsciiGroup(const WideChar* p, char* out) {
#if defined(__SSE2__)
  const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(units, units));
#else
  for (int k = 0; k < 8; ++k) out[k] = static_cast<char>(p[k]);
#endif
}

inline void StoreWord(uint32_t word, char* out) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(out, &word, sizeof(word));
#else
  for (int k = 0; k < 4; ++k) out[k] = static_cast<char>(word >> (8 * k));
#endif
}

inline uint32_t TwoByteWord(uint32_t c) { return 0x80C0u | (c >> 6) | ((c & 0x3F) << 8); }
inline uint32_t ThreeByteWord(uint32_t c) {
  return 0x8080E0u | (c >> 12) | (((c >> 6) & 0x3F) << 8) | ((c & 0x3F) << 16);
}

// Writes the encoding of `c` (below U+10000, not a surrogate) without
// branching on its length, so that text mixing ASCII with other letters
// costs no mispredictions. Stores four bytes; returns the end of the one to
// three it encodes.
inline char* PutBmpUtf8(uint32_t c, char* out) {
  StoreWord(c < 0x80 ? c : c < 0x800 ? TwoByteWord(c) : ThreeByteWord(c), out);
  return out + 1 + (c >= 0x80) + (c >= 0x800);
}

// Encodes eight units below U+0800: each one's bytes are computed together
// as a 16-bit word (the unit itself for ASCII), then stored one by one.
inline char* EncodeBelow800Group(const WideChar* p, char* out) {
#if defined(__SSE2__)
  const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i ascii =
      _mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(static_cast<short>(0xFF80))),
                      _mm_setzero_si128());
  const __m128i two =
      _mm_or_si128(_mm_or_si128(_mm_srli_epi16(units, 6),
                                _mm_slli_epi16(_mm_and_si128(units, _mm_set1_epi16(0x3F)), 8)),
                   _mm_set1_epi16(static_cast<short>(0x80C0)));
  alignas(16) uint16_t words[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(words),
                  _mm_or_si128(_mm_and_si128(ascii, units), _mm_andnot_si128(ascii, two)));
  // Two bits per unit, clear for ASCII.
  const unsigned wide = ~static_cast<unsigned>(_mm_movemask_epi8(ascii));
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    std::memcpy(out, &words[k], sizeof(words[k]));
    out += 1 + ((wide >> (2 * k)) & 1);
  }
#else
  for (int k = 0; k < 8; ++k) {
    const uint32_t c = static_cast<uint16_t>(p[k]);
    StoreWord(c < 0x80 ? c : TwoByteWord(c), out);
    out += 1 + (c >= 0x80);
  }
#endif
  return out;
}

// Encodes eight units from U+0800 up, none a surrogate: three bytes each.
inline char* EncodeThreeByteGroup(const WideChar* p, char* out) {
#if defined(__SSE2__)
  const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i zero = _mm_setzero_si128();
  const __m128i low6 = _mm_set1_epi32(0x3F);
  alignas(16) uint32_t words[8];
  const __m128i halves[2] = {_mm_unpacklo_epi16(units, zero), _mm_unpackhi_epi16(units, zero)};
  for (int half = 0; half < 2; ++half) {
    const __m128i c = halves[half];
    const __m128i word =
        _mm_or_si128(_mm_or_si128(_mm_srli_epi32(c, 12),
                                  _mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(c, 6), low6), 8)),
                     _mm_or_si128(_mm_slli_epi32(_mm_and_si128(c, low6), 16),
                                  _mm_set1_epi32(0x8080E0)));
    _mm_store_si128(reinterpret_cast<__m128i*>(words + 4 * half), word);
  }
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    std::memcpy(out, &words[k], sizeof(words[k]));
    out += 3;
  }
#else
  for (int k = 0; k < 8; ++k) {
    StoreWord(ThreeByteWord(static_cast<uint16_t>(p[k])), out);
    out += 3;
  }
#endif
  return out;
}

// Encodes the first `count` (at most eight) of the units at `p`, none a
// surrogate, whatever their lengths: each one's bytes and length are
// computed for the whole group at once, then stored one by one. Units after
// `count` are read, not encoded.
inline char* EncodeMixedUnits(const WideChar* p, int count, char* out) {
#if defined(__SSE2__)
  const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i zero = _mm_setzero_si128();
  const __m128i low6 = _mm_set1_epi32(0x3F);
  alignas(16) uint32_t words[8];
  alignas(16) int32_t lengths[8];
  const __m128i halves[2] = {_mm_unpacklo_epi16(units, zero), _mm_unpackhi_epi16(units, zero)};
  for (int half = 0; half < 2; ++half) {
    const __m128i c = halves[half];
    const __m128i three =
        _mm_or_si128(_mm_or_si128(_mm_srli_epi32(c, 12),
                                  _mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(c, 6), low6), 8)),
                     _mm_or_si128(_mm_slli_epi32(_mm_and_si128(c, low6), 16),
                                  _mm_set1_epi32(0x8080E0)));
    const __m128i two =
        _mm_or_si128(_mm_or_si128(_mm_srli_epi32(c, 6), _mm_slli_epi32(_mm_and_si128(c, low6), 8)),
                     _mm_set1_epi32(0x80C0));
    // All ones where the unit is below 0x80 (0x800).
    const __m128i ascii = _mm_cmplt_epi32(c, _mm_set1_epi32(0x80));
    const __m128i below_800 = _mm_cmplt_epi32(c, _mm_set1_epi32(0x800));
    const __m128i multi =
        _mm_or_si128(_mm_and_si128(below_800, two), _mm_andnot_si128(below_800, three));
    _mm_store_si128(reinterpret_cast<__m128i*>(words + 4 * half),
                    _mm_or_si128(_mm_and_si128(ascii, c), _mm_andnot_si128(ascii, multi)));
    _mm_store_si128(reinterpret_cast<__m128i*>(lengths + 4 * half),
                    _mm_add_epi32(_mm_set1_epi32(3), _mm_add_epi32(ascii, below_800)));
  }
  for (int k = 0; k < count; ++k) {
    std::memcpy(out, &words[k], sizeof(words[k]));
    out += lengths[k];
  }
#else
  for (int k = 0; k < count; ++k) out = PutBmpUtf8(static_cast<uint16_t>(p[k]), out);
#endif
  return out;
}

// The two units from `p` as one word: the first in its low half.
inline uint32_t LoadUnitPair(const WideChar* p) {
  return static_cast<uint32_t>(static_cast<uint16_t>(p[0])) |
         (static_cast<uint32_t>(static_cast<uint16_t>(p[1])) << 16);
}

// Whether `pair` (as LoadUnitPair makes it) is a high surrogate followed by
// a low one.
inline bool IsSurrogatePair(uint32_t pair) { return (pair & 0xFC00FC00u) == 0xDC00D800u; }

// Writes the four bytes of the code point a surrogate pair encodes.
inline char* PutPairUtf8(uint32_t pair, char* out) {
  const uint32_t code_point = (((pair & 0x3FF) << 10) | ((pair >> 16) & 0x3FF)) + 0x10000;
  StoreWord(0x808080F0u | (code_point >> 18) | ((code_point >> 4) & 0x3F00) |
                ((code_point << 10) & 0x3F0000) | ((code_point << 24) & 0x3F000000),
            out);
  return out + 4;
}

// What a surrogate `c` that is not part of a pair becomes: U+FFFD, or the
// byte it escapes.
template <MalformedInput kMalformed>
inline char* PutUnpairedUtf8(uint32_t c, char* out, bool* success) {
  *success = false;
  if (kMalformed == MalformedInput::kEscapeBytes && c >= 0xDC80 && c <= 0xDCFF) {
    *out = static_cast<char>(c - 0xDC00);
    return out + 1;
  }
  return PutBmpUtf8(static_cast<uint32_t>(kReplacementCharacter), out);
}

// Encodes the code point that starts at *p (reading at most up to `end`)
// and advances *p past it. A lone surrogate becomes U+FFFD (or the byte it
// escapes) and the unit after it is read afresh.
template <MalformedInput kMalformed>
inline char* PutUtf8(const WideChar** p, const WideChar* end, char* out, bool* success) {
  const uint32_t c = static_cast<uint16_t>(**p);
  ++*p;
  if ((c & 0xF800) != 0xD800) return PutBmpUtf8(c, out);
  const uint32_t next = *p < end ? static_cast<uint16_t>(**p) : 0;
  if (IsSurrogatePair(c | (next << 16))) {
    ++*p;
    return PutPairUtf8(c | (next << 16), out);
  }
  return PutUnpairedUtf8<kMalformed>(c, out, success);
}

// Encodes a group of eight units that holds a surrogate, and a pair that
// starts at its last unit; advances *cursor past them. Each unit but the
// last has the next one in the group, so two are read at once: a pair is
// told and encoded from the one word.
template <MalformedInput kMalformed>
inline char* EncodeSurrogateGroup(const WideChar** cursor, const WideChar* end, char* out,
                                  bool* success) {
  const WideChar* p = *cursor;
  const WideChar* const last = p + 7;
  while (p < last) {
    const uint32_t pair = LoadUnitPair(p);
    if (IsSurrogatePair(pair)) {
      out = PutPairUtf8(pair, out);
      p += 2;
      continue;
    }
    const uint32_t c = pair & 0xFFFF;
    out =
        (c & 0xF800) != 0xD800 ? PutBmpUtf8(c, out) : PutUnpairedUtf8<kMalformed>(c, out, success);
    ++p;
  }
  if (p == last) out = PutUtf8<kMalformed>(&p, end, out, success);
  *cursor = p;
  return out;
}

// Converts the code points of [*cursor, end) that start before `stop` into
// `out` and leaves *cursor after the last unit used; a pair that starts
// before `stop` may end after it. No unit yields more than three bytes (a
// pair four), and each store may run one byte past, so `out` needs room for
// 3 * (stop - *cursor) + 2 bytes. Returns the end of the bytes written.
template <MalformedInput kMalformed>
char* ConvertUtf16ToUtf8(const WideChar** cursor, const WideChar* stop, const WideChar* end,
                         char* out, bool* success) {
  const WideChar* p = *cursor;
  while (stop - p >= 8) {
    const UnitGroup group = InspectGroup(p);
    if (group.ascii == kWholeGroup) {
      NarrowAsciiGroup(p, out);
      p += 8;
      out += 8;
    } else if (group.surrogate == 0) {
      if (group.below_800 == kWholeGroup) {
        // Latin, Greek, Cyrillic... among ASCII.
        out = EncodeBelow800Group(p, out);
      } else if (group.below_800 == 0) {
        out = EncodeThreeByteGroup(p, out);
      } else {
        out = EncodeMixedUnits(p, 8, out);
      }
      p += 8;
    } else if ((group.surrogate & 0xF) &&
               (group.surrogate >> (2 * FirstUnit(group.surrogate) + 4)) != 0) {
      // Pairs close together from the first two units on (emoji runs): the
      // group goes unit by unit.
      out = EncodeSurrogateGroup<kMalformed>(&p, end, out, success);
    } else {
      // Units, then a surrogate (an emoji among words): the units before it
      // are encoded as a whole group would be, and only their bytes kept
      // (those stored past them are written over next); then the pair, and
      // the next group starts after it.
      const int first = FirstUnit(group.surrogate);
      const unsigned before = (1u << (2 * first)) - 1;
      if ((group.ascii & before) == before) {
        NarrowAsciiGroup(p, out);
        out += first;
      } else if ((group.below_800 & before) == before) {
        char* const start = out;
        EncodeBelow800Group(p, out);
        out = start + first + CountUnits(~group.ascii & before);
      } else if ((group.below_800 & before) == 0) {
        EncodeThreeByteGroup(p, out);
        out += 3 * first;
      } else {
        out = EncodeMixedUnits(p, first, out);
      }
      p += first;
      out = PutUtf8<kMalformed>(&p, end, out, success);
    }
  }
  while (p < stop) out = PutUtf8<kMalformed>(&p, end, out, success);
  *cursor = p;
  return out;
}

// Output block size, in units of the output type. The fuzz target places the
// end of the first block inside its inputs from these figures (2,040 bytes
// in, 682 units in): change them together.
constexpr size_t kBlockSize = 2048;

// Reserves room for the whole output once the first block shows how many
// output units the input takes (`used` of `total` input elements gave
// `written`): text that keeps its mix is appended without growing the string
// again, and a short text (one block) is allocated at its exact size.
template <typename String>
void ReserveByFirstBlock(String* output, size_t written, size_t used, size_t total) {
  if (used < total) {
    output->reserve(output->size() + written + (total - used) * written / used + 16);
  }
}

// The loops, for one way of treating malformed input each (chosen at compile
// time, so that replacing costs nothing for escaping and the other way round).
template <MalformedInput kMalformed>
bool ConvertUtf8(std::string_view utf8, WideString* output) {
  bool success = true;
  const char* const bytes = utf8.data();
  const ptrdiff_t length = static_cast<ptrdiff_t>(utf8.size());
  const unsigned char* const begin = reinterpret_cast<const unsigned char*>(bytes);
  const unsigned char* const end = begin + length;
  const unsigned char* cursor = begin;
  WideChar block[kBlockSize];
  while (cursor < end) {
    const unsigned char* const stop = cursor + std::min<size_t>(end - cursor, kBlockSize - 8);
    const bool first = cursor == begin;
    const WideChar* const block_end =
        ConvertUtf8ToUtf16<kMalformed>(bytes, length, &cursor, stop, block, &success);
    const size_t written = static_cast<size_t>(block_end - block);
    if (first) {
      ReserveByFirstBlock(output, written, static_cast<size_t>(cursor - begin), utf8.size());
    }
    output->append(block, written);
  }
  return success;
}

template <MalformedInput kMalformed>
bool ConvertUtf16(WideStringView wide, std::string* output) {
  bool success = true;
  const WideChar* const units = wide.data();
  const WideChar* cursor = units;
  const WideChar* const end = units + wide.size();
  char block[kBlockSize];
  while (cursor < end) {
    const WideChar* const stop = cursor + std::min<size_t>(end - cursor, (kBlockSize - 2) / 3);
    const bool first = cursor == units;
    const char* const block_end =
        ConvertUtf16ToUtf8<kMalformed>(&cursor, stop, end, block, &success);
    const size_t written = static_cast<size_t>(block_end - block);
    if (first) {
      ReserveByFirstBlock(output, written, static_cast<size_t>(cursor - units), wide.size());
    }
    output->append(block, written);
  }
  return success;
}

}  // namespace

bool Utf8ToUtf16(std::string_view utf8, WideString* output, MalformedInput malformed) {
  return malformed == MalformedInput::kEscapeBytes
             ? ConvertUtf8<MalformedInput::kEscapeBytes>(utf8, output)
             : ConvertUtf8<MalformedInput::kReplace>(utf8, output);
}

bool Utf16ToUtf8(WideStringView wide, std::string* output, MalformedInput malformed) {
  return malformed == MalformedInput::kEscapeBytes
             ? ConvertUtf16<MalformedInput::kEscapeBytes>(wide, output)
             : ConvertUtf16<MalformedInput::kReplace>(wide, output);
}

WideString WideFromUtf8(std::string_view utf8) {
  WideString result;
  Utf8ToUtf16(utf8, &result);
  return result;
}

std::string Utf8FromWide(WideStringView wide) {
  std::string result;
  Utf16ToUtf8(wide, &result);
  return result;
}

}  // namespace text
