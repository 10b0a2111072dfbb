#include "base/command_line.h"

#include <iterator>
#include <utility>

#include "base/logging.h"
#include "base/strings/string_util.h"
#include "base/strings/utf_string_conversions.h"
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

CommandLine::CommandLine() : words_(1), first_argument_index_(1) {}

bool CommandLine::CreateForProcess() {
  if (current_process_commandline_) return false;
  // Never freed: the instance lives until the process ends.
  current_process_commandline_ = new CommandLine();
  current_process_commandline_->ParseTerminatedText(GetCommandLineW());
  return true;
}

CommandLine* CommandLine::Current() {
  CHECK_AT("command_line", 214, current_process_commandline_);
  return current_process_commandline_;
}

void CommandLine::ParseText(const WideString& text) { ParseTerminatedText(text); }

void CommandLine::ParseTerminatedText(WideStringView text) {
  const WideStringView kept = TrimWhitespace(text, STRIP_BOTH);
  if (kept.empty()) return;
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
  ResetFromWords(words ? count : 0, words);
  LocalFree(words);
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

void CommandLine::ResetFromWords(int count, const WideChar* const* words) {
  Reset(WordArray(count, words));
}

void CommandLine::ResetFromWords(const std::vector<WideString>& words) { Reset(words); }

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
      switch_words.push_back(SetSwitch(AsciiFromWide(WideString(name)), value));
    } else {
      all.emplace_back(word);
    }
  }
  all.insert(all.begin() + 1, std::make_move_iterator(switch_words.begin()),
             std::make_move_iterator(switch_words.end()));
  words_.swap(all);
  first_argument_index_ = 1 + switch_words.size();
}

WideString CommandLine::SetSwitch(const std::string& name, WideStringView value) {
  std::string lower = name;
  LowerAsciiInPlace(&lower);
  WideString entry = WideFromAscii(lower);
  const size_t prefix = SwitchPrefixLength(entry);
  switch_values_[lower.substr(prefix)].assign(value);
  if (prefix == 0) entry.insert(0, kSwitchLeaders[0]);
  if (!value.empty()) entry.append(kValueSeparator).append(value);
  return entry;
}

void CommandLine::AddSwitch(const std::string& name, const WideString& value) {
  words_.insert(words_.begin() + static_cast<std::ptrdiff_t>(first_argument_index_),
                SetSwitch(name, value));
  ++first_argument_index_;
}

void CommandLine::AddArgument(const WideString& word) { words_.push_back(word); }

bool CommandLine::ContainsSwitch(const std::string& name) const {
  std::string lower = name;
  LowerAsciiInPlace(&lower);
  return switch_values_.count(lower) != 0;
}

WideString CommandLine::SwitchValue(const std::string& name) const {
  std::string lower = name;
  LowerAsciiInPlace(&lower);
  const auto found = switch_values_.find(lower);
  return found == switch_values_.end() ? WideString() : found->second;
}

}  // namespace base
