// Dotted versions and decimal numbers, against a small model of the accepted
// forms, and the number text round trip.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/strings/string_number_conversions.h"
#include "base/version.h"
#include "fuzz/fuzz_check.h"

namespace {

bool IsBlank(char c) { return std::strchr("\t\n\v\f\r ", c) != nullptr && c != '\0'; }

// The model of one version component: digits without a leading zero (a lone
// "0" aside), blanks around them, at most 65535.
bool ModelComponent(std::string piece, uint16_t* value) {
  size_t begin = 0;
  size_t end = piece.size();
  while (begin < end && IsBlank(piece[begin])) ++begin;
  while (end > begin && IsBlank(piece[end - 1])) --end;
  piece = piece.substr(begin, end - begin);
  if (piece.empty() || piece.size() > 5) return false;
  if (piece.size() > 1 && piece[0] == '0') return false;
  uint32_t number = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<uint32_t>(c - '0');
  }
  if (number > 0xFFFF) return false;
  *value = static_cast<uint16_t>(number);
  return true;
}

// The model of a version: pieces between dots; a text of blanks only has no
// components.
std::vector<uint16_t> ModelVersion(const std::string& text) {
  std::vector<uint16_t> numbers;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    uint16_t value;
    if (!ModelComponent(text.substr(start, dot == std::string::npos ? dot : dot - start), &value)) {
      return {};
    }
    numbers.push_back(value);
    if (dot == std::string::npos) return numbers;
    start = dot + 1;
  }
}

// The model of a strict decimal number: optional sign, 1 to any digits, in
// range. Leading zeros are allowed.
bool ModelInt(const std::string& text, int32_t* value) {
  size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  if (at == text.size()) return false;
  int64_t number = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return false;
    number = number * 10 + (text[at] - '0');
    if (number > 2147483648LL) return false;
  }
  if (negative) number = -number;
  if (number > 2147483647LL || number < -2147483648LL) return false;
  *value = static_cast<int32_t>(number);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  const base::Version version(text);
  FUZZ_CHECK(version.components() == ModelVersion(text));
  FUZZ_CHECK(version.IsWellFormed() == !version.components().empty());
  if (version.IsWellFormed()) {
    // The canonical spelling parses to the same components.
    std::string canonical;
    for (uint16_t component : version.components()) {
      if (!canonical.empty()) canonical += '.';
      canonical += base::FormatInt(component);
    }
    FUZZ_CHECK(base::Version(canonical).components() == version.components());
  }
  std::vector<uint16_t> numbers = {7};
  const bool dotted = base::ParseDottedNumbers(text, &numbers);
  FUZZ_CHECK(dotted == version.IsWellFormed());
  FUZZ_CHECK(numbers.size() >= 1 && numbers[0] == 7);

  int32_t value = 12345;
  const bool parsed = base::ParseInt(text, &value);
  int32_t expected = 0;
  FUZZ_CHECK(parsed == ModelInt(text, &expected));
  if (parsed) {
    FUZZ_CHECK(value == expected);
    int32_t again = 0;
    FUZZ_CHECK(base::ParseInt(base::FormatInt(value), &again) && again == value);
  }

  // Every 32-bit value drawn from the input survives FormatInt and ParseInt.
  if (size >= 4) {
    int32_t number;
    std::memcpy(&number, data, sizeof(number));
    const std::string formatted = base::FormatInt(number);
    int32_t back = 0;
    FUZZ_CHECK(base::ParseInt(formatted, &back) && back == number);
    int32_t model = 0;
    FUZZ_CHECK(ModelInt(formatted, &model) && model == number);
  }
  return 0;
}
