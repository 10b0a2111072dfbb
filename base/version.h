// Dotted version numbers such as "3.1.0.7".
#ifndef BASE_VERSION_H_
#define BASE_VERSION_H_

#include <cstdint>
#include <string>
#include <vector>

namespace base {

// Parses `text` as one or more components separated by '.', each a decimal
// number from 0 to 65535 without sign or leading zeros, blanks around it
// allowed ("1 . 2"), and appends the components to `numbers`. Returns false
// when any piece does not follow that form; `numbers` may then hold the
// components read before the failure.
bool ParseDottedNumbers(const std::string& text, std::vector<uint16_t>* numbers);

// A version number parsed from ASCII text. A text that does not parse gives
// a value with no components; nothing is reported.
class Version {
 public:
  explicit Version(const std::string& text);

  // True when the text parsed, i.e. there is at least one component.
  bool IsWellFormed() const { return !numbers_.empty(); }

  // The components in text order; empty when not well formed.
  const std::vector<uint16_t>& components() const { return numbers_; }

 private:
  std::vector<uint16_t> numbers_;
};

}  // namespace base

#endif  // BASE_VERSION_H_
