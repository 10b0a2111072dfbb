// Command-line splitting (CommandLineToArgvW) and CommandLine parsing on
// arbitrary text: words quoted back by the standard rules split into the
// same words, the parsed switches and arguments account for every word, and
// an instance that reads the text only when asked answers the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/strings/string_util.h"
#include "base/strings/utf_string_conversions.h"
#include "fuzz/fuzz_check.h"
#include "winapi/windows_api.h"

namespace {

bool IsBlank(WideChar unit) { return unit == ' ' || unit == '\t'; }

// The program word: in quotes when it is empty or holds a blank. A quoted
// program word ends at the next quote, an unquoted one at the first blank,
// so it never holds both.
WideString QuoteProgram(const WideString& word) {
  for (WideChar unit : word) {
    if (IsBlank(unit)) return u"\"" + word + u"\"";
  }
  return word.empty() ? WideString(u"\"\"") : word;
}

// Any later word: quoted, with backslashes doubled before a quote and before
// the closing quote.
WideString QuoteArgument(const WideString& word) {
  WideString out = u"\"";
  size_t run = 0;
  for (WideChar unit : word) {
    if (unit == '\\') {
      ++run;
      continue;
    }
    out.append(unit == '"' ? run * 2 + 1 : run, u'\\');
    run = 0;
    out += unit;
  }
  out.append(run * 2, u'\\');
  return out + u"\"";
}

std::vector<WideString> Split(const WideString& text) {
  int count = -1;
  LPWSTR* argv = CommandLineToArgvW(text.c_str(), &count);
  FUZZ_CHECK(argv != nullptr);
  FUZZ_CHECK(count >= 1);
  FUZZ_CHECK(argv[count] == nullptr);
  std::vector<WideString> words;
  for (int i = 0; i < count; ++i) words.emplace_back(argv[i]);
  FUZZ_CHECK(LocalFree(argv) == nullptr);
  return words;
}

// The text the instance made on it reads.
const WideChar* g_text = nullptr;
const WideChar* Text() { return g_text; }

bool IsAscii(const WideString& text) {
  for (WideChar unit : text) {
    if (unit >= 0x80) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WideString text = base::WideFromUtf8(std::string(reinterpret_cast<const char*>(data), size));
  text = text.substr(0, text.find(WideChar(0)));
  // An empty text stands for the executable's own path: not a splitting case.
  if (text.empty()) return 0;

  const std::vector<WideString> words = Split(text);
  FUZZ_CHECK(words[0].empty() || words[0][0] != '"');
  FUZZ_CHECK(words[0].find('"') == WideString::npos ||
             words[0].find_first_of(u" \t") == WideString::npos);
  // Blanks inside a word come only from quotes.
  if (text.find('"') == WideString::npos) {
    for (size_t i = 1; i < words.size(); ++i) {
      FUZZ_CHECK(!words[i].empty());
      for (WideChar unit : words[i]) FUZZ_CHECK(!IsBlank(unit));
    }
  }
  // Quoting every word back gives the same words.
  WideString quoted = QuoteProgram(words[0]);
  for (size_t i = 1; i < words.size(); ++i) quoted += u" " + QuoteArgument(words[i]);
  FUZZ_CHECK(Split(quoted) == words);

  // The class: the program, then switch words, then plain arguments.
  base::CommandLine parsed;
  parsed.ParseText(text);
  const std::vector<WideString>& parsed_words = parsed.words();
  FUZZ_CHECK(!parsed_words.empty());
  FUZZ_CHECK(parsed.first_argument_index() >= 1);
  FUZZ_CHECK(parsed.first_argument_index() <= parsed_words.size());
  // The text is stripped of whitespace first; blank-only text leaves the
  // object as it was, anything else keeps every word.
  WideString stripped;
  base::StripWhitespace(text, base::STRIP_BOTH, &stripped);
  const std::vector<WideString> given =
      stripped.empty() ? std::vector<WideString>() : Split(stripped);
  if (stripped.empty()) {
    FUZZ_CHECK(parsed_words == base::CommandLine().words());
  } else {
    FUZZ_CHECK(parsed_words.size() == given.size());
  }

  // Switch names as the text gives them: the class keeps only the low byte
  // of each unit, which may turn a name into another switch word altogether
  // (U+023D has the low byte of '=').
  bool names_ascii = true;
  for (size_t i = 1; i < given.size(); ++i) {
    WideString word;
    base::StripWhitespace(given[i], base::STRIP_BOTH, &word);
    if (word == u"--") break;
    WideString name;
    WideString value;
    if (base::SplitSwitch(word, &name, &value)) names_ascii = names_ascii && IsAscii(name);
  }
  bool switch_words_stripped = true;
  for (size_t i = 1; i < parsed.first_argument_index(); ++i) {
    WideString name;
    WideString value;
    // A switch with an empty name ("-=") is recorded as its bare prefix,
    // which is no switch when read again; it is left out below.
    FUZZ_CHECK(base::SplitSwitch(parsed_words[i], &name, &value) || parsed.ContainsSwitch(""));
    names_ascii = names_ascii && IsAscii(name);
    // A name that ends in whitespace inside its word ("-a\n=") is recorded
    // without the empty value's "=", so the recorded word ends in whitespace,
    // which reading it again strips: also left out below.
    WideString stripped_word;
    base::StripWhitespace(parsed_words[i], base::STRIP_BOTH, &stripped_word);
    switch_words_stripped = switch_words_stripped && stripped_word == parsed_words[i];
  }
  for (const auto& [name, value] : parsed.switch_values()) {
    FUZZ_CHECK(parsed.ContainsSwitch(name));
    FUZZ_CHECK(parsed.SwitchValue(name) == value);
    for (char c : name) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
  }
  // An instance made on the text answers before its parse as parsing the
  // text does, for every name it holds and some it may not, and then holds
  // the same.
  g_text = text.c_str();
  base::CommandLine pending(&Text);
  for (const auto& [name, value] : parsed.switch_values()) {
    FUZZ_CHECK(pending.ContainsSwitch(name));
    FUZZ_CHECK(pending.SwitchValue(name) == value);
  }
  for (const char* name : {"", "a", "A", "-a", "--a", "/a", "keldrin-version"}) {
    FUZZ_CHECK(pending.ContainsSwitch(name) == parsed.ContainsSwitch(name));
    FUZZ_CHECK(pending.SwitchValue(name) == parsed.SwitchValue(name));
  }
  FUZZ_CHECK(pending.words() == parsed_words);
  FUZZ_CHECK(pending.switch_values() == parsed.switch_values());
  FUZZ_CHECK(pending.first_argument_index() == parsed.first_argument_index());

  // Each name has at least one switch word (a repeated one keeps its last value).
  FUZZ_CHECK(parsed.switch_values().size() <= parsed.first_argument_index() - 1);

  // Parsing its own words again changes nothing. Switch names that are not
  // ASCII are left out: the class keeps only the low byte of each unit.
  if (names_ascii && switch_words_stripped && !parsed.ContainsSwitch("")) {
    base::CommandLine again;
    again.ResetFromWords(parsed_words);
    FUZZ_CHECK(again.words() == parsed_words);
    FUZZ_CHECK(again.switch_values() == parsed.switch_values());
    FUZZ_CHECK(again.first_argument_index() == parsed.first_argument_index());
  }
  return 0;
}
