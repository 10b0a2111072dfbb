#include "base/command_line.h"

#include <iterator>
#include <utility>

#include "base/files/file_path.h"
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

WideString Stripped(const WideString& text) {
  WideString out;
  StripWhitespace(text, STRIP_BOTH, &out);
  return out;
}

}  // namespace

size_t SwitchPrefixLength(const WideString& word) {
  for (const WideChar* prefix : kSwitchLeaders) {
    const WideStringView leader(prefix);
    if (word.compare(0, leader.size(), leader) == 0) return leader.size();
  }
  return 0;
}

bool SplitSwitch(const WideString& word, WideString* name, WideString* value) {
  name->clear();
  value->clear();
  const size_t prefix = SwitchPrefixLength(word);
  if (prefix == 0 || prefix == word.size()) return false;
  const size_t separator = word.find(kValueSeparator);
  *name = word.substr(0, separator);
  if (separator != WideString::npos) *value = word.substr(separator + 1);
  return true;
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
  const WideString stripped = Stripped(text);
  if (stripped.empty()) return;
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(stripped.c_str(), &count);
  ResetFromWords(words ? count : 0, words);
  LocalFree(words);
}

void CommandLine::ResetFromWords(int count, const WideChar* const* words) {
  std::vector<WideString> list;
  for (int i = 0; i < count; ++i) list.emplace_back(words[i]);
  ResetFromWords(list);
}

void CommandLine::ResetFromWords(const std::vector<WideString>& words) {
  words_.assign(1, WideString());
  switch_values_.clear();
  first_argument_index_ = 1;
  const FilePath program = words.empty() ? FilePath() : FilePath(words[0]);
  words_[0] = Stripped(program.value());
  ClassifyWords(words);
}

void CommandLine::ClassifyWords(const std::vector<WideString>& words) {
  if (words.size() <= 1) return;
  std::vector<WideString> switch_words;
  std::vector<WideString> arguments;
  bool parsing_switches = true;
  for (size_t i = 1; i < words.size(); ++i) {
    WideString word = Stripped(words[i]);
    if (word == kEndOfSwitches) parsing_switches = false;
    WideString name;
    WideString value;
    if (parsing_switches && SplitSwitch(word, &name, &value)) {
      switch_words.push_back(SetSwitch(AsciiFromWide(name), value));
    } else {
      arguments.push_back(std::move(word));
    }
  }
  const size_t first_argument = first_argument_index_;
  words_.reserve(words_.size() + switch_words.size() + arguments.size());
  words_.insert(words_.begin() + static_cast<std::ptrdiff_t>(first_argument),
                std::make_move_iterator(switch_words.begin()),
                std::make_move_iterator(switch_words.end()));
  first_argument_index_ += switch_words.size();
  for (WideString& argument : arguments) words_.push_back(std::move(argument));
}

WideString CommandLine::SetSwitch(const std::string& name, const WideString& value) {
  std::string lower = name;
  LowerAsciiInPlace(&lower);
  WideString entry = WideFromAscii(lower);
  const size_t prefix = SwitchPrefixLength(entry);
  switch_values_[lower.substr(prefix)] = value;
  if (prefix == 0) entry.insert(0, kSwitchLeaders[0]);
  if (!value.empty()) entry += kValueSeparator + value;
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
