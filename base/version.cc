#include "base/version.h"

#include <utility>

#include "base/strings/string_number_conversions.h"
#include "base/strings/string_split.h"

namespace base {

bool ParseDottedNumbers(const std::string& text, std::vector<uint16_t>* numbers) {
  std::vector<std::string> pieces;
  SplitAtChar(text, '.', &pieces);
  if (pieces.empty()) return false;

  for (const std::string& piece : pieces) {
    int32_t value;
    if (!ParseInt(piece, &value)) return false;
    // Negative values become large unsigned ones and fail here too.
    if (static_cast<uint32_t>(value) > 0xFFFF) return false;
    // Only the canonical spelling is a component: no "01", "+5" or "-0".
    if (FormatInt(value) != piece) return false;
    numbers->push_back(static_cast<uint16_t>(value));
  }
  return true;
}

Version::Version(const std::string& text) {
  // Parsed apart so that a failure never leaves a partial value.
  std::vector<uint16_t> parsed;
  if (ParseDottedNumbers(text, &parsed)) numbers_ = std::move(parsed);
}

}  // namespace base
