#include "winapi/posix/registry_format/deferred_text.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace winapi {
namespace registry {

void LineStarts::Grow() {
  const size_t capacity = capacity_ ? capacity_ * 2 : 16;
  void* grown = std::realloc(starts_, capacity * sizeof(uint32_t));
  // As the standard containers do, the process ends when memory runs out.
  if (!grown) std::abort();
  starts_ = static_cast<uint32_t*>(grown);
  capacity_ = capacity;
}

namespace {

// The text is taken 32 bytes at a time, as four 8-byte words: word k of a
// block goes to lane k. For each lane, the sum of its words and the sum of
// those running sums: text that differs in one word changes the first, and
// the same words in other places change the second.
constexpr size_t kLanes = 4;
constexpr size_t kBlock = kLanes * sizeof(uint64_t);

uint64_t Word(const char* at) {
  uint64_t word;
  std::memcpy(&word, at, sizeof(word));
  return word;
}

void AddBlock(const char* at, uint64_t* plain, uint64_t* running) {
  for (size_t k = 0; k < kLanes; ++k) {
    plain[k] += Word(at + 8 * k);
    running[k] += plain[k];
  }
}

uint64_t Mixed(uint64_t state, uint64_t word) {
  state = (state ^ word) * 0x9E3779B97F4A7C15u;
  return state ^ state >> 29;
}

}  // namespace

uint64_t CheckText(std::string_view text, uint64_t previous) {
  uint64_t plain[kLanes] = {previous, 0, 0, 0};
  uint64_t running[kLanes] = {};
  const char* at = text.data();
  const char* const end = at + text.size();
#if defined(__SSE2__)
  // Two lanes to a register: 15 instructions for 64 bytes, a small part of
  // what parsing them costs.
  if (size_t blocks = text.size() / kBlock) {
    __m128i plain_low = _mm_set_epi64x(0, static_cast<int64_t>(previous));
    __m128i plain_high = _mm_setzero_si128();
    __m128i running_low = _mm_setzero_si128();
    __m128i running_high = _mm_setzero_si128();
    const auto add_block = [&](const char* block) {
      plain_low =
          _mm_add_epi64(plain_low, _mm_loadu_si128(reinterpret_cast<const __m128i*>(block)));
      plain_high =
          _mm_add_epi64(plain_high, _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16)));
      running_low = _mm_add_epi64(running_low, plain_low);
      running_high = _mm_add_epi64(running_high, plain_high);
    };
    for (; blocks >= 2; blocks -= 2, at += 2 * kBlock) {
      add_block(at);
      add_block(at + kBlock);
    }
    if (blocks) {
      add_block(at);
      at += kBlock;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(plain), plain_low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(plain + 2), plain_high);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(running), running_low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(running + 2), running_high);
  }
#endif
  for (; end - at >= static_cast<ptrdiff_t>(kBlock); at += kBlock) AddBlock(at, plain, running);
  // The last bytes: the block that ends with them, over bytes already added
  // (as many each time for a text of one size), or a short text filled up
  // with zeros (the size tells them apart).
  if (at < end) {
    if (text.size() >= kBlock) {
      AddBlock(end - kBlock, plain, running);
    } else {
      char tail[kBlock] = {};
      std::memcpy(tail, at, static_cast<size_t>(end - at));
      AddBlock(tail, plain, running);
    }
  }
  // The lanes folded with odd factors, then mixed.
  uint64_t sums = text.size();
  uint64_t running_sums = 0;
  for (size_t k = 0; k < kLanes; ++k) {
    sums = sums * 0xC2B2AE3D27D4EB4Fu + plain[k];
    running_sums = running_sums * 0xC2B2AE3D27D4EB4Fu + running[k];
  }
  return Mixed(Mixed(sums, running_sums), text.size());
}

}  // namespace registry
}  // namespace winapi
