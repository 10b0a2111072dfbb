// The process command line, parsed once into the program path, named
// switches with their values, and plain arguments. The process's text is
// split and parsed only when something first asks for its words; a switch
// asked for before that is found without parsing the rest.
//
//   prog /Name=x -flag -- --not-a-switch arg
//
// A word that begins with "--", "-" or "/" and has more after it is a switch;
// its name (lower-cased, without the prefix) runs up to the first "=", its
// value (case kept, possibly empty) after it. A word equal to "--" ends switch
// parsing and, like every later word, is a plain argument.
#ifndef BASE_COMMAND_LINE_H_
#define BASE_COMMAND_LINE_H_

#include <atomic>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "text/wide.h"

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
  // Gives a whole command-line text, ended by a NUL; it must stay valid and
  // unchanged while an instance reading it exists.
  typedef const WideChar* (*TextSource)();

  // No program, no switches, no arguments.
  CommandLine();
  // Holds what ParseText of `source`'s text gives a new instance, but reads
  // and parses the text only when first asked for words, switches or a
  // change. ContainsSwitch and SwitchValue before that walk the split words
  // for the one name asked and build nothing. Safe to query from several
  // threads at once, as any instance is.
  explicit CommandLine(TextSource source);
  // A copy of what `other` holds (parsed first if it was still pending).
  CommandLine(const CommandLine& other);
  CommandLine& operator=(const CommandLine& other);

  // Creates the process-wide instance on the process's command-line text,
  // which it reads when first asked (see the TextSource constructor).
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
  const std::vector<WideString>& words() const {
    EnsureParsed();
    return words_;
  }
  const SwitchMap& switch_values() const {
    EnsureParsed();
    return switch_values_;
  }
  // Where the plain arguments start in words().
  size_t first_argument_index() const {
    EnsureParsed();
    return first_argument_index_;
  }

 private:
  enum State { kParsed, kPending, kParsing };

  // Parses the pending text unless that is done.
  void EnsureParsed() const {
    if (state_.load(std::memory_order_acquire) != kParsed) ParsePending();
  }
  // Parses the pending text in the first thread to get here; any other
  // waits until that is done.
  void ParsePending() const;
  // ContainsSwitch (no `value`) or SwitchValue on the pending text, for a
  // lower-cased name.
  bool FindPendingSwitch(const std::string& lower_name, WideString* value) const;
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
  // does with a name already lower-cased, without placing the word.
  WideString SetLoweredSwitch(std::string name, WideStringView value);

  // Filled in by the first query of a pending instance, hence mutable; a
  // query after that only reads them.
  mutable std::vector<WideString> words_;
  mutable SwitchMap switch_values_;
  mutable size_t first_argument_index_;
  // kParsed, or where a pending instance is in its parse.
  mutable std::atomic<int> state_;
  // The text a pending instance was made on, or null.
  TextSource source_;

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
