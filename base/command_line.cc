#include "base/command_line.h"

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

// The length of the switch prefix `word` begins with, 0 if none.
size_t PrefixLength(WideStringView word) {
  for (const WideChar* prefix : kSwitchLeaders) {
    const WideStringView leader(prefix);
    if (word.substr(0, leader.size()) == leader) return leader.size();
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
  current_process_commandline_->ParseText(GetCommandLineW());
  return true;
}

CommandLine* CommandLine::Current() {
  CHECK_AT("command_line", 214, current_process_commandline_);
  return current_process_commandline_;
}

void CommandLine::ParseText(const WideString& text) {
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

void CommandLine::ResetFromWords(int count, const WideChar* const* words) {
  std::vector<WideStringView> views;
  if (count > 0) views.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) views.emplace_back(words[i]);
  Reset(views);
}

void CommandLine::ResetFromWords(const std::vector<WideString>& words) {
  Reset(std::vector<WideStringView>(words.begin(), words.end()));
}

void CommandLine::Reset(const std::vector<WideStringView>& words) {
  // Built apart and swapped in at the end: `words` may view words_ itself.
  std::vector<WideString> switch_words;
  std::vector<WideStringView> arguments;
  switch_values_.clear();
  if (words.size() > 1) arguments.reserve(words.size() - 1);
  bool parsing_switches = true;
  for (size_t i = 1; i < words.size(); ++i) {
    const WideStringView word = TrimWhitespace(words[i], STRIP_BOTH);
    if (word == kEndOfSwitches) parsing_switches = false;
    WideStringView name;
    WideStringView value;
    if (parsing_switches && SplitSwitchView(word, &name, &value)) {
      switch_words.push_back(SetSwitch(AsciiFromWide(WideString(name)), value));
    } else {
      arguments.push_back(word);
    }
  }
  // The program as a path: it ends at a NUL.
  WideStringView program = words.empty() ? WideStringView() : words[0];
  program = TrimWhitespace(program.substr(0, program.find(WideChar(0))), STRIP_BOTH);

  std::vector<WideString> all;
  all.reserve(1 + switch_words.size() + arguments.size());
  all.emplace_back(program);
  for (WideString& word : switch_words) all.push_back(std::move(word));
  for (WideStringView argument : arguments) all.emplace_back(argument);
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
