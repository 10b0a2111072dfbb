// The command-line splitter, which CommandLineToArgvW, CreateProcessW and
// the parent's command line share. Not part of the layer's interface: only
// files under winapi/posix include this.
#ifndef WINAPI_POSIX_COMMAND_LINE_INTERNAL_H_
#define WINAPI_POSIX_COMMAND_LINE_INTERNAL_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace winapi {
namespace internal {

// Which splitter's rules apply: CommandLineToArgvW's (kEndsQuoting) or those
// of the C runtime that splits a started program's command line into its
// arguments (kKeepsQuoting). They differ in two places. A doubled quote
// inside a quoted part gives a literal quote and ends the quoted part for
// the first, keeps it going for the second ("a""b c" is two words to the
// first, one to the second). And the program word: for the first it ends at
// the next quote when it starts with one, else at the first blank; for the
// second every quote in it turns quoting on or off and is dropped, and it
// ends at the first blank outside quotes (p"q"r x gives pqr and x).
enum class DoubledQuote { kEndsQuoting, kKeepsQuoting };

// Splits a command line into words, for CommandLineToArgvW and
// CreateProcessW. The program word is split as above; no escapes apply to
// it. In the other words 2n backslashes before a quote give n backslashes
// and the quote opens or closes a quoted part, 2n+1 give n backslashes and a
// literal quote, and backslashes elsewhere are literal. Blanks are spaces
// and tabs. Empty text gives one empty program word.
std::vector<std::u16string> SplitCommandLine(std::u16string_view text, DoubledQuote doubled);
// The most words SplitCommandLine can find in a text of `length` units:
// every word after the program takes a unit, and all but the first of them
// a blank before it. The words' units, their NULs included, number at most
// `length` plus this.
size_t MaxCommandLineWords(size_t length);
// The same words written to `units`, each followed by a NUL (a word may hold
// NULs of its own); `starts` gets where each word starts and, after the
// last, where its NUL ends. Room for MaxCommandLineWords(text.size()) + 1
// starts and text.size() + MaxCommandLineWords(text.size()) units is enough.
// Returns the number of words.
size_t SplitCommandLineInto(std::u16string_view text, DoubledQuote doubled, char16_t* units,
                            char16_t** starts);

}  // namespace internal
}  // namespace winapi

#endif  // WINAPI_POSIX_COMMAND_LINE_INTERNAL_H_
