#include "base/command_line.h"

#include <cstdint>
#include <iterator>
#include <thread>
#include <utility>

#include "base/logging.h"
#include "base/strings/string_util.h"
#include "base/strings/utf_string_conversions.h"
#include "winapi/process_arguments.h"
#include "winapi/windows_api.h"

namespace base {

const WideChar* const kSwitchLeaders[3] = {WIDE("--"), WIDE("-"), WIDE("/")};
const WideChar kEndOfSwitches[] = WIDE("--");
const WideChar kValueSeparator[] = WIDE("=");

CommandLine* CommandLine::current_process_commandline_ = nullptr;

namespace {

const WideStringView kEndOfSwitchesView(kEndOfSwitches,
                                        sizeof(kEndOfSwitches) / sizeof(kEndOfSwitches[0]) - 1);

// The length of the switch prefix `word` begins with, 0 if none.
// Compared unit by unit, so that most words are ruled out by their first.
size_t PrefixLength(WideStringView word) {
  if (word.empty()) return 0;
  for (const WideChar* prefix : kSwitchLeaders) {
    if (word[0] != prefix[0]) continue;
    size_t length = 1;
    while (prefix[length] != 0 && length < word.size() && word[length] == prefix[length]) ++length;
    if (prefix[length] == 0) return length;
  }
  return 0;
}

// SplitSwitch on views into `word`.
bool SplitSwitchView(WideStringView word, WideStringView* name, WideStringView* value) {
  *name = WideStringView();
  *value = WideStringView();
  const size_t prefix = PrefixLength(word);
  if (prefix == 0 || prefix == word.size()) return false;
  const size_t separator = word.find(kValueSeparator);
  *name = word.substr(0, separator);
  if (separator != WideStringView::npos) *value = word.substr(separator + 1);
  return true;
}

// A unit of a switch name as its key holds it: the low eight bits, 'A' to
// 'Z' lower-cased.
char KeyByte(WideChar unit) {
  const char c = static_cast<char>(static_cast<uint16_t>(unit) & 0xFF);
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// SwitchPrefixLength of a narrow name.
size_t NarrowPrefixLength(const std::string& name) {
  if (name.empty()) return 0;
  if (name[0] == '-') return name.size() > 1 && name[1] == '-' ? 2 : 1;
  return name[0] == '/' ? 1 : 0;
}

// A switch word's name (prefix kept), narrowed and lower-cased as its key.
std::string LoweredName(WideStringView name) {
  std::string lowered(name.size(), '\0');
  uint16_t units = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    units |= static_cast<uint16_t>(name[i]);
    lowered[i] = KeyByte(name[i]);
  }
  // Outside ASCII the conversion reports the name, as it does everywhere.
  if (units > 0x7F) {
    lowered = AsciiFromWide(WideString(name));
    LowerAsciiInPlace(&lowered);
  }
  return lowered;
}

// Whether the switch word's name (prefix kept) has the key `key`: what
// LoweredName gives, without the prefix that result begins with.
bool NameHasKey(WideStringView name, const std::string& key) {
  // The first unit is a real prefix; a second '-' may come from a unit that
  // only narrows to one.
  const size_t prefix = name[0] == '-' && name.size() > 1 && KeyByte(name[1]) == '-' ? 2 : 1;
  if (name.size() - prefix != key.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    if (KeyByte(name[prefix + i]) != key[i]) return false;
  }
  return true;
}

// Whether a unit is never whitespace: all but a few units below U+1680 are
// known without a look at the whitespace set.
bool NeverWhitespace(WideChar unit) {
  const uint16_t value = static_cast<uint16_t>(unit);
  return (value > 0x20 && value < 0x85) || (value > 0xA0 && value < 0x1680);
}

// Whether the NUL-ended `word`, as ClassifyWords takes it, is surely neither
// "--" nor a switch whose key is `key`: false when in doubt. Most words are
// ruled out by a unit or two, before their length is even known.
bool SurelyNotNamed(const WideChar* word, const std::string& key) {
  // A word that begins with neither a prefix nor whitespace is an argument.
  if (word[0] != '-' && word[0] != '/') return NeverWhitespace(word[0]);
  size_t prefix = 1;
  if (word[0] == '-' && word[1] != 0 && KeyByte(word[1]) == '-') {
    // "--" alone ends the switches; "--" and more that is not whitespace is
    // a switch.
    if (word[1] == '-' && !NeverWhitespace(word[2])) return false;
    prefix = 2;
  }
  // The name runs up to the first "=" or the word's end; whitespace at that
  // end only makes it shorter.
  for (size_t i = 0; i < key.size(); ++i) {
    const WideChar unit = word[prefix + i];
    if (unit == 0 || unit == '=' || KeyByte(unit) != key[i]) return true;
  }
  return false;
}

// Whether the NUL-ended command-line text may hold a switch whose key is
// `key`: false only when it surely does not. Splitting keeps every unit of a
// word but quotes and backslashes, in order, and adds only quotes and
// backslashes; so a name giving `key` (with neither) stands in the text as
// its units with at most quotes and backslashes between them.
bool MayHoldKey(const WideChar* text, const std::string& key) {
  if (key.empty() || key.find_first_of("\"\\") != std::string::npos) return true;
  for (; *text != 0; ++text) {
    if (KeyByte(*text) != key[0]) continue;
    size_t matched = 1;
    for (const WideChar* unit = text + 1; matched < key.size() && *unit != 0; ++unit) {
      if (*unit == '"' || *unit == '\\') continue;
      if (KeyByte(*unit) != key[matched]) break;
      ++matched;
    }
    if (matched == key.size()) return true;
  }
  return false;
}

// Splits a whole command-line text (read up to `text`'s end, which a NUL
// follows) by the platform's rules and calls `use` with the count and the
// words. False, calling nothing, for an empty or all-whitespace text.
template <typename Use>
bool SplitTerminatedText(WideStringView text, Use&& use) {
  const WideStringView kept = TrimWhitespace(text, STRIP_BOTH);
  if (kept.empty()) return false;
  // The splitter reads up to a NUL: the text itself serves unless whitespace
  // was cut from its end.
  WideString copy;
  const WideChar* start = kept.data();
  if (kept.data() + kept.size() != text.data() + text.size()) {
    copy.assign(kept);
    start = copy.c_str();
  }
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(start, &count);
  use(words ? count : 0, words);
  LocalFree(words);
  return true;
}

const WideChar* ProcessText() { return GetCommandLineW(); }

}  // namespace

size_t SwitchPrefixLength(const WideString& word) { return PrefixLength(word); }

bool SplitSwitch(const WideString& word, WideString* name, WideString* value) {
  WideStringView name_view;
  WideStringView value_view;
  const bool is_switch = SplitSwitchView(word, &name_view, &value_view);
  name->assign(name_view);
  value->assign(value_view);
  return is_switch;
}

CommandLine::CommandLine()
    : words_(1), first_argument_index_(1), state_(kParsed), source_(nullptr) {}

CommandLine::CommandLine(TextSource source)
    : words_(1), first_argument_index_(1), state_(kPending), source_(source) {}

CommandLine::CommandLine(const CommandLine& other)
    : words_(other.words()),
      switch_values_(other.switch_values_),
      first_argument_index_(other.first_argument_index_),
      state_(kParsed),
      source_(nullptr) {}

CommandLine& CommandLine::operator=(const CommandLine& other) {
  if (this != &other) {
    EnsureParsed();
    words_ = other.words();
    switch_values_ = other.switch_values_;
    first_argument_index_ = other.first_argument_index_;
  }
  return *this;
}

bool CommandLine::CreateForProcess() {
  if (current_process_commandline_) return false;
  // Never freed: the instance lives until the process ends. Most launches
  // never look at their arguments, so the text is not even read here.
  current_process_commandline_ = new CommandLine(&ProcessText);
  return true;
}

void CommandLine::ParsePending() const {
  int expected = kPending;
  if (state_.compare_exchange_strong(expected, kParsing, std::memory_order_acquire)) {
    // The members are the no-program constructor's, as ParseText expects.
    const_cast<CommandLine*>(this)->ParseTerminatedText(source_());
    state_.store(kParsed, std::memory_order_release);
    return;
  }
  while (state_.load(std::memory_order_acquire) != kParsed) std::this_thread::yield();
}

bool CommandLine::FindPendingSwitch(const std::string& lower_name, WideString* value) const {
  // The process's text need not even be made when its arguments surely lack
  // the name (on Linux it is built, twice their size, on first use).
  if (source_ == &ProcessText && !winapi::ProcessArgumentsMayHold(lower_name)) return false;
  const WideChar* const text = source_();
  // Most texts lack the name altogether: then nothing is split.
  if (!MayHoldKey(text, lower_name)) return false;
  bool found = false;
  SplitTerminatedText(text, [&](int count, const WideChar* const* words) {
    // The words ClassifyWords would take as switches, the last one named
    // `lower_name` giving the value.
    for (int i = 1; i < count; ++i) {
      if (SurelyNotNamed(words[i], lower_name)) continue;
      const WideStringView word = TrimWhitespace(words[i], STRIP_BOTH);
      if (word == kEndOfSwitchesView) break;
      WideStringView name;
      WideStringView switch_value;
      if (!SplitSwitchView(word, &name, &switch_value) || !NameHasKey(name, lower_name)) continue;
      found = true;
      if (!value) break;
      value->assign(switch_value);
    }
  });
  return found;
}

CommandLine* CommandLine::Current() {
  CHECK_AT("command_line", 214, current_process_commandline_);
  return current_process_commandline_;
}

namespace {

// The words of a C array, read as views when asked for.
class WordArray {
 public:
  WordArray(int count, const WideChar* const* words)
      : count_(count > 0 ? static_cast<size_t>(count) : 0), words_(words) {}
  size_t size() const { return count_; }
  WideStringView operator[](size_t index) const { return WideStringView(words_[index]); }

 private:
  size_t count_;
  const WideChar* const* words_;
};

}  // namespace

void CommandLine::ParseText(const WideString& text) {
  // A blank text leaves the object as it was, the pending text parsed.
  EnsureParsed();
  ParseTerminatedText(text);
}

void CommandLine::ParseTerminatedText(WideStringView text) {
  SplitTerminatedText(text, [this](int count, const WideChar* const* words) {
    Reset(WordArray(count, words));
  });
}

void CommandLine::ResetFromWords(int count, const WideChar* const* words) {
  EnsureParsed();
  Reset(WordArray(count, words));
}

void CommandLine::ResetFromWords(const std::vector<WideString>& words) {
  // `words` may be words() of this pending instance.
  EnsureParsed();
  Reset(words);
}

template <typename Words>
void CommandLine::Reset(const Words& words) {
  // Every word gives one word of the result: arguments are placed as they
  // come, and the switch words, collected apart, go in front of them once at
  // the end. Built apart and swapped in: `words` may be words_ itself.
  std::vector<WideString> all;
  all.reserve(words.size() > 0 ? words.size() : 1);
  std::vector<WideString> switch_words;
  switch_values_.clear();
  // The program as a path: it ends at a NUL.
  WideStringView program = words.size() > 0 ? WideStringView(words[0]) : WideStringView();
  all.emplace_back(TrimWhitespace(program.substr(0, program.find(WideChar(0))), STRIP_BOTH));
  bool parsing_switches = true;
  for (size_t i = 1; i < words.size(); ++i) {
    const WideStringView word = TrimWhitespace(words[i], STRIP_BOTH);
    if (word == kEndOfSwitchesView) parsing_switches = false;
    WideStringView name;
    WideStringView value;
    if (parsing_switches && SplitSwitchView(word, &name, &value)) {
      switch_words.push_back(SetLoweredSwitch(LoweredName(name), value));
    } else {
      all.emplace_back(word);
    }
  }
  all.insert(all.begin() + 1, std::make_move_iterator(switch_words.begin()),
             std::make_move_iterator(switch_words.end()));
  words_.swap(all);
  first_argument_index_ = 1 + switch_words.size();
}

WideString CommandLine::SetLoweredSwitch(std::string name, WideStringView value) {
  // The word is the name widened a byte a unit ("--" in front when it has
  // no prefix), then "=" and the value if there is one; the key is the name
  // without its prefix.
  const size_t prefix = NarrowPrefixLength(name);
  const WideStringView leader = prefix == 0 ? WideStringView(kSwitchLeaders[0]) : WideStringView();
  WideString entry;
  entry.reserve(leader.size() + name.size() + (value.empty() ? 0 : 1 + value.size()));
  entry.append(leader);
  for (char c : name) entry.push_back(static_cast<WideChar>(static_cast<unsigned char>(c)));
  if (!value.empty()) entry.append(kValueSeparator).append(value);
  name.erase(0, prefix);
  switch_values_[std::move(name)].assign(value);
  return entry;
}

void CommandLine::AddSwitch(const std::string& name, const WideString& value) {
  EnsureParsed();
  std::string lower = name;
  LowerAsciiInPlace(&lower);
  words_.insert(words_.begin() + static_cast<std::ptrdiff_t>(first_argument_index_),
                SetLoweredSwitch(std::move(lower), value));
  ++first_argument_index_;
}

void CommandLine::AddArgument(const WideString& word) {
  EnsureParsed();
  words_.push_back(word);
}

bool CommandLine::ContainsSwitch(const std::string& name) const {
  std::string lower = name;
  LowerAsciiInPlace(&lower);
  if (state_.load(std::memory_order_acquire) != kParsed) return FindPendingSwitch(lower, nullptr);
  return switch_values_.count(lower) != 0;
}

WideString CommandLine::SwitchValue(const std::string& name) const {
  std::string lower = name;
  LowerAsciiInPlace(&lower);
  WideString value;
  if (state_.load(std::memory_order_acquire) != kParsed) {
    FindPendingSwitch(lower, &value);
    return value;
  }
  const auto found = switch_values_.find(lower);
  if (found != switch_values_.end()) value = found->second;
  return value;
}

}  // namespace base
