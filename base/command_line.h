// The process command line, parsed once into the program path, named
// switches with their values, and plain arguments.
//
//   prog /Name=x -flag -- --not-a-switch arg
//
// A word that begins with "--", "-" or "/" and has more after it is a switch;
// its name (lower-cased, without the prefix) runs up to the first "=", its
// value (case kept, possibly empty) after it. A word equal to "--" ends switch
// parsing and, like every later word, is a plain argument.
#ifndef BASE_COMMAND_LINE_H_
#define BASE_COMMAND_LINE_H_

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "winapi/wide.h"

namespace base {

// The switch prefixes, tested in this order (so "--x" has a prefix of 2).
extern const WideChar* const kSwitchLeaders[3];
// A word equal to it ends switch parsing.
extern const WideChar kEndOfSwitches[];
// Separates a switch name from its value.
extern const WideChar kValueSeparator[];

class CommandLine {
 public:
  // Switch names without prefix, lower-case ASCII, in byte order.
  typedef std::map<std::string, WideString> SwitchMap;

  // No program, no switches, no arguments.
  CommandLine();

  // Creates the process-wide instance from the process's command-line text.
  // Returns false, reading nothing, when it already exists.
  static bool CreateForProcess();
  // The process-wide instance; null (and a check) before CreateForProcess.
  // It is never freed.
  static CommandLine* Current();

  // Splits a whole command-line text by the platform's quoting rules and
  // resets the object from the words. An empty or all-whitespace text leaves
  // the object as it was.
  void ParseText(const WideString& text);
  // Resets the object from words; word 0 is the program. Words are stripped
  // of surrounding whitespace. A count of 0 or less means no words.
  void ResetFromWords(int count, const WideChar* const* words);
  void ResetFromWords(const std::vector<WideString>& words);

  // Sets the switch `name` (ASCII, with or without a prefix; lower-cased) to
  // `value`, the last value for a name winning, and records the switch word
  // ("--" added when the name has no prefix) after the earlier switch words.
  void AddSwitch(const std::string& name, const WideString& value);
  // Appends a plain argument.
  void AddArgument(const WideString& word);

  // `name` is lower-cased but keeps any prefix: "--x" is never found.
  bool ContainsSwitch(const std::string& name) const;
  // The value, or an empty string for an absent switch.
  WideString SwitchValue(const std::string& name) const;

  // The program, the switch words, then the arguments.
  const std::vector<WideString>& words() const { return words_; }
  const SwitchMap& switch_values() const { return switch_values_; }
  // Where the plain arguments start in words().
  size_t first_argument_index() const { return first_argument_index_; }

 private:
  // Resets the object from words (word 0 the program; `words` has size()
  // and an operator[] giving WideStringView): sorts words 1 and later into
  // switches and arguments, the switch words placed in front of the
  // arguments once at the end, so that switches after many arguments cost
  // no more than switches before them.
  template <typename Words>
  void Reset(const Words& words);
  // ParseText on a text followed by a NUL.
  void ParseTerminatedText(WideStringView text);
  // Records the switch's value and returns its switch word, as AddSwitch
  // does, without placing the word.
  WideString SetSwitch(const std::string& name, WideStringView value);

  std::vector<WideString> words_;
  SwitchMap switch_values_;
  size_t first_argument_index_;

  static CommandLine* current_process_commandline_;
};

// The length of the switch prefix `word` begins with, 0 if none.
size_t SwitchPrefixLength(const WideString& word);
// Whether `word` is a switch (a prefix with something after it). If so,
// `name` is the word up to the first "=" (prefix kept) and `value` what
// follows it; both are emptied first either way.
bool SplitSwitch(const WideString& word, WideString* name, WideString* value);

}  // namespace base

#endif  // BASE_COMMAND_LINE_H_
