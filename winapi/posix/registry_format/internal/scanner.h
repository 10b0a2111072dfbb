// The scanner of registry-file text that the reader uses to check value
// lines as the store writes them without splitting the text into lines: the
// quotes, backslashes and line feeds of 64 bytes at a time, and the ends of
// quoted texts, dwords and hex lists, 16 or 48 bytes at a time where the
// machine has SSE2. Private to the registry format.
#ifndef WINAPI_POSIX_REGISTRY_FORMAT_INTERNAL_SCANNER_H_
#define WINAPI_POSIX_REGISTRY_FORMAT_INTERNAL_SCANNER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "winapi/posix/registry_format/internal/syntax.h"

namespace winapi {
namespace registry {

// Whether a byte is a hex digit, by its value.
constexpr auto kHexDigits = [] {
  struct Table {
    bool digit[256] = {};
    constexpr bool operator[](size_t c) const { return digit[c]; }
  } table;
  for (int c = 0; c < 256; ++c) table.digit[c] = HexDigit(static_cast<char>(c)) >= 0;
  return table;
}();

// The quotes, backslashes and line feeds of a text read front to back, 64
// bytes at a time: what tells a common value line ("name"="text") from any
// other, found for many lines in one pass instead of one search for each
// character in each line.
class Marks {
 public:
  explicit Marks(std::string_view text) : end_(text.data() + text.size()) { Load(text.data()); }

  // The first mark at or after `from`, or the end of the text. `from` lies
  // within the text, at or after the `from` of the call before.
  const char* Next(const char* from) {
    auto offset = static_cast<size_t>(from - block_);
    if (offset >= kBlock) {
      Load(from);
      offset = 0;
    }
    uint64_t bits = bits_ >> offset;
    while (bits == 0) {
      if (static_cast<size_t>(end_ - block_) <= kBlock) return end_;
      Load(block_ + kBlock);
      from = block_;
      bits = bits_;
    }
    return from + __builtin_ctzll(bits);
  }

 private:
  static constexpr size_t kBlock = 64;

  static bool IsMark(char c) { return c == '"' || c == '\\' || c == '\n'; }

  // The marks of the block at `at`: bit k for at[k].
  void Load(const char* at) {
    block_ = at;
    const auto size = static_cast<size_t>(end_ - at);
#if defined(__SSE2__)
    if (size >= kBlock) {
      bits_ = MarksOf16(at) | MarksOf16(at + 16) << 16 | MarksOf16(at + 32) << 32 |
              MarksOf16(at + 48) << 48;
      return;
    }
#endif
    bits_ = 0;
    for (size_t k = 0; k < std::min(size, kBlock); ++k) {
      if (IsMark(at[k])) bits_ |= uint64_t{1} << k;
    }
  }

#if defined(__SSE2__)
  static uint64_t MarksOf16(const char* at) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i marks = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                                    _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))),
                                       _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')));
    return static_cast<uint64_t>(_mm_movemask_epi8(marks));
  }
#endif

  const char* end_;
  const char* block_;  // the block whose marks bits_ holds
  uint64_t bits_;
};

// The closing quote of the quoted text that opens at `open`, or null when
// the text holds a line feed or an escape other than \\ and \", or runs to
// the end: what ParseQuoted accepts on one line, told from the marks.
// Inlined, so that the marks stay in registers in the loop that calls it.
__attribute__((always_inline)) inline const char* QuotedEnd(Marks* marks, const char* open,
                                                            const char* end) {
  const char* at = marks->Next(open + 1);
  while (at != end && *at == '\\') {
    if (end - at < 2 || (at[1] != '\\' && at[1] != '"')) return nullptr;
    at = marks->Next(at + 2);
  }
  return at != end && *at == '"' ? at : nullptr;
}

inline bool IsHexDigit(char c) { return kHexDigits[static_cast<unsigned char>(c)]; }

// The end of 1 to 8 hex digits from `at`, or null.
inline const char* Hex32End(const char* at, const char* end) {
  const char* const limit = at + std::min<ptrdiff_t>(end - at, 8);
  const char* digit = at;
  while (digit != limit && IsHexDigit(*digit)) ++digit;
  return digit == at ? nullptr : digit;
}

#if defined(__SSE2__)
// Bit k for each of the 16 bytes that is a hex digit: '0'-'9', 'a'-'f' or
// 'A'-'F', told by unsigned ranges (biased to compare as signed bytes).
inline int HexDigitsOf16(__m128i bytes) {
  const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i digit = _mm_cmplt_epi8(_mm_xor_si128(_mm_sub_epi8(bytes, _mm_set1_epi8('0')), bias),
                                       _mm_set1_epi8(static_cast<char>(0x80 + 10)));
  const __m128i lower = _mm_or_si128(bytes, _mm_set1_epi8(0x20));
  const __m128i letter =
      _mm_cmplt_epi8(_mm_xor_si128(_mm_sub_epi8(lower, _mm_set1_epi8('a')), bias),
                     _mm_set1_epi8(static_cast<char>(0x80 + 6)));
  return _mm_movemask_epi8(_mm_or_si128(digit, letter));
}
#endif

// Past the run of "hh," (a pair of hex digits and a comma) from `at`, 16
// at a time; the rest, up to 15 of them, is left to the caller.
inline const char* HexPairsEnd(const char* at, const char* end) {
#if defined(__SSE2__)
  // Where the commas of 16 pairs lie in their 48 bytes, 16 bytes at a time.
  constexpr int kCommas[3] = {0x4924, 0x2492, 0x9249};
  while (end - at >= 48) {
    bool pairs = true;
    for (int k = 0; k < 3 && pairs; ++k) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * k));
      pairs = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(','))) == kCommas[k] &&
              HexDigitsOf16(bytes) == (~kCommas[k] & 0xFFFF);
    }
    if (!pairs) break;
    at += 48;
  }
#endif
  return at;
}

// The end of a hex list from `at` as the store writes it (pairs of hex
// digits separated by commas, continued after a comma by a backslash, a
// line feed and blanks), where its last line ends: a line feed, a CR or the
// end of the text. Null for anything else, which ParseHexList then judges.
// *continued counts the lines it went on to.
inline const char* HexListEnd(const char* at, const char* end, size_t* continued) {
  while (true) {
    // Most of a list is pairs each followed by a comma.
    at = HexPairsEnd(at, end);
    while (end - at >= 3 && IsHexDigit(at[0]) && IsHexDigit(at[1]) && at[2] == ',') at += 3;
    // Here the list is empty so far, or a comma came last.
    if (at == end || *at == '\n' || *at == '\r') return at;
    if (*at == '\\') {
      // The continuation must hold more of the list.
      if (end - at < 2 || at[1] != '\n') return nullptr;
      at += 2;
      ++*continued;
      while (at != end && *at == ' ') ++at;
      if (at == end || !IsHexDigit(*at)) return nullptr;
      continue;
    }
    // The last pair.
    if (end - at < 2 || !IsHexDigit(at[0]) || !IsHexDigit(at[1])) return nullptr;
    at += 2;
    return at == end || *at == '\n' || *at == '\r' ? at : nullptr;
  }
}

}  // namespace registry
}  // namespace winapi

#endif  // WINAPI_POSIX_REGISTRY_FORMAT_INTERNAL_SCANNER_H_
