#include "winapi/posix/parent_command_line.h"

#include <algorithm>
#include <cstring>

#include "winapi/posix/command_line_internal.h"
#include "winapi/posix/core/environment.h"
#include "winapi/posix/core/text.h"

namespace winapi {
namespace internal {

const char kParentCommandLineVariable[] = "WINAPI_COMMAND_LINE";

namespace {

// Read and removed once, the first time it is asked for, which is before
// main() (below) unless another start-up routine asks earlier.
const std::optional<std::string>& TakenVariable() {
  static const std::optional<std::string> value = [] {
    std::optional<std::string> found = GetEnvironmentUtf8(kParentCommandLineVariable);
    if (found) SetEnvironmentUtf8(kParentCommandLineVariable, nullptr);
    return found;
  }();
  return value;
}

const bool g_taken_at_start = TakenVariable().has_value();

}  // namespace

void AddParentCommandLine(std::u16string_view command_line, std::vector<std::string>* entries) {
  const size_t name_length = std::strlen(kParentCommandLineVariable);
  entries->erase(std::remove_if(entries->begin(), entries->end(),
                                [name_length](const std::string& entry) {
                                  return entry.compare(0, name_length,
                                                       kParentCommandLineVariable) == 0 &&
                                         entry.size() > name_length && entry[name_length] == '=';
                                }),
                 entries->end());
  entries->push_back(std::string(kParentCommandLineVariable) + "=" + Utf8FromUtf16(command_line));
}

bool HasParentCommandLine() { return TakenVariable().has_value(); }

std::optional<std::u16string> ParentCommandLine(const std::vector<std::u16string>& arguments) {
  const std::optional<std::string>& taken = TakenVariable();
  if (!taken) return std::nullopt;
  std::u16string text = Utf16FromUtf8(*taken);
  // Split as the C runtime splits it, the text must give the arguments: it
  // is then the text they were made from. Read as its users read it
  // (CommandLineToArgvW), it must give the same words after the program
  // word: where the two rules differ (a doubled quote inside quotes, quotes
  // in the program word), the text could add a word, a switch say, that the
  // process was never given.
  if (SplitCommandLine(text, DoubledQuote::kKeepsQuoting) != arguments) return std::nullopt;
  const std::vector<std::u16string> read = SplitCommandLine(text, DoubledQuote::kEndsQuoting);
  if (read.size() != arguments.size() ||
      !std::equal(read.begin() + 1, read.end(), arguments.begin() + 1)) {
    return std::nullopt;
  }
  return text;
}

}  // namespace internal
}  // namespace winapi
