// How a program of the layer receives the exact command line text its
// parent gave CreateProcessW. A POSIX process gets only its arguments, and
// several texts split into the same arguments ("a""b c" and "a\"b c"), so
// the text itself travels in the variable kParentCommandLineVariable. Not
// part of the layer's interface: only files under winapi/posix include this.
#ifndef WINAPI_POSIX_PARENT_COMMAND_LINE_H_
#define WINAPI_POSIX_PARENT_COMMAND_LINE_H_

#include <optional>
#include <string>
#include <vector>

namespace winapi {
namespace internal {

extern const char kParentCommandLineVariable[];

// Puts `command_line` into the entries ("NAME=value") of a child's
// environment, replacing any value the entries had for it.
void AddParentCommandLine(std::u16string_view command_line, std::vector<std::string>* entries);

// The text the parent handed over, when splitting it as the C runtime does
// gives exactly `arguments` (the process's own, program word first) and
// reading it as CommandLineToArgvW does gives the same words after the
// program word; otherwise nullopt, and the caller rebuilds the text from its
// arguments. The variable leaves the process's environment
// before main() runs, so neither GetEnvironmentVariableW nor the process's
// own children see it, and one the process did not get from a parent of the
// layer (set by hand, inherited through another program) never changes what
// its arguments say.
std::optional<std::u16string> ParentCommandLine(const std::vector<std::u16string>& arguments);
// Whether the process got the variable at all: without it ParentCommandLine
// is always nullopt, and its arguments need not be built.
bool HasParentCommandLine();

}  // namespace internal
}  // namespace winapi

#endif  // WINAPI_POSIX_PARENT_COMMAND_LINE_H_
