#include "winapi/posix/registry_format/deferred_text.h"

#include <cstdlib>
#include <cstring>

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

constexpr uint64_t kOddA = 0x9E3779B97F4A7C15u;
constexpr uint64_t kOddB = 0xC2B2AE3D27D4EB4Fu;

uint64_t Rotated(uint64_t word, int bits) { return word << bits | word >> (64 - bits); }

// One step of a lane: for a given state a bijection of the word, and for a
// given word a bijection of the state, so that texts that differ in one
// word always leave the lane in different states.
uint64_t Step(uint64_t state, uint64_t word, uint64_t odd) { return Rotated(state ^ word, 29) * odd; }

uint64_t Word(const char* at) {
  uint64_t word;
  std::memcpy(&word, at, sizeof(word));
  return word;
}

}  // namespace

uint64_t CheckText(std::string_view text, uint64_t previous) {
  // Two lanes of 8 bytes each, which the processor runs side by side: the
  // check costs a fraction of what parsing the same text costs.
  uint64_t a = previous ^ kOddA;
  uint64_t b = Rotated(previous, 32) ^ kOddB ^ text.size();
  const char* at = text.data();
  size_t left = text.size();
  for (; left >= 16; at += 16, left -= 16) {
    a = Step(a, Word(at), kOddA);
    b = Step(b, Word(at + 8), kOddB);
  }
  if (left > 0) {
    char tail[16] = {};
    std::memcpy(tail, at, left);
    a = Step(a, Word(tail), kOddA);
    b = Step(b, Word(tail + 8), kOddB);
  }
  uint64_t check = a ^ Rotated(b, 31) ^ text.size();
  check ^= check >> 33;
  check *= kOddB;
  check ^= check >> 29;
  return check;
}

}  // namespace registry
}  // namespace winapi
