// Splitting text at a separator byte.
#ifndef BASE_STRINGS_STRING_SPLIT_H_
#define BASE_STRINGS_STRING_SPLIT_H_

#include <string>
#include <vector>

namespace base {

// Splits `text` at every `separator` (an ASCII byte below 0x7F) into
// `pieces`, each stripped of ASCII whitespace at both ends. An empty or
// all-blank text gives no pieces; otherwise every separator yields its
// pieces, empty ones included ("1." gives "1" and "").
void SplitAtChar(const std::string& text, char separator, std::vector<std::string>* pieces);

}  // namespace base

#endif  // BASE_STRINGS_STRING_SPLIT_H_
