// ExpandEnvironmentStringsW on arbitrary text against a model of the
// expansion, in an environment of a few known variables, and the size
// conventions with buffers of every interesting size (exactly sized heap
// blocks, so that AddressSanitizer sees any unit written past the end).
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "base/strings/utf_string_conversions.h"
#include "fuzz/fuzz_check.h"
#include "winapi/windows_api.h"

namespace {

const std::map<WideString, WideString>& Variables() {
  static const std::map<WideString, WideString> variables = {
      {u"A", u"1"},
      {u"EMPTY", u""},
      {u"LONG", WideString(300, u'x')},
      {u"PCT", u"%A%"},
      {u"EQ", u"x=1"},
      {u"W\u00e9", u"\u00e9\U0001F600"},
      {u"Path", u"C:\\bin;D:\\tools"},
  };
  return variables;
}

WideChar FoldedAscii(WideChar c) { return c >= u'A' && c <= u'Z' ? WideChar(c - u'A' + u'a') : c; }

// Lookup as the model sees it: only the variables above exist, and names
// compare without regard to ASCII case (no two of them differ only so).
const WideString* Lookup(const WideString& name) {
  for (const auto& [candidate, value] : Variables()) {
    if (candidate.size() != name.size()) continue;
    bool equal = true;
    for (size_t i = 0; i < name.size() && equal; ++i) {
      equal = FoldedAscii(candidate[i]) == FoldedAscii(name[i]);
    }
    if (equal) return &value;
  }
  return nullptr;
}

// %NAME% of a defined variable becomes its value; an undefined %NAME% stays
// with both signs and its closing sign opens nothing; a lone '%' is text.
WideString ModelExpand(const WideString& text) {
  WideString out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '%') {
      out += text[i++];
      continue;
    }
    const size_t close = text.find('%', i + 1);
    if (close == WideString::npos) {
      out += text.substr(i);
      break;
    }
    const WideString name = text.substr(i + 1, close - i - 1);
    const WideString* value = Lookup(name);
    out += value ? *value : text.substr(i, close - i + 1);
    i = close + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Only the model's variables: nothing inherited can be named by the input.
  clearenv();
  for (const auto& [name, value] : Variables()) {
    FUZZ_CHECK(SetEnvironmentVariableW(name.c_str(), value.c_str()));
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WideString source = base::WideFromUtf8(std::string(reinterpret_cast<const char*>(data), size));
  source = source.substr(0, source.find(WideChar(0)));
  const WideString expected = ModelExpand(source);
  const DWORD needed = static_cast<DWORD>(expected.size() + 1);

  // A size query with no buffer, and with a buffer of no room.
  FUZZ_CHECK(ExpandEnvironmentStringsW(source.c_str(), nullptr, 0) == needed);
  WideChar untouched = u'#';
  FUZZ_CHECK(ExpandEnvironmentStringsW(source.c_str(), &untouched, 0) == needed);
  FUZZ_CHECK(untouched == u'#');

  // Exactly enough, one unit short, and a single unit.
  for (const DWORD room : {needed, needed - 1, DWORD{1}, needed / 2}) {
    if (room == 0) continue;
    std::unique_ptr<WideChar[]> buffer(new WideChar[room]);
    SetLastError(ERROR_SUCCESS);
    FUZZ_CHECK(ExpandEnvironmentStringsW(source.c_str(), buffer.get(), room) == needed);
    const size_t kept = room < needed ? room - 1 : expected.size();
    FUZZ_CHECK(WideString(buffer.get(), kept) == expected.substr(0, kept));
    FUZZ_CHECK(buffer[kept] == 0);
    if (room < needed) FUZZ_CHECK(GetLastError() == ERROR_INSUFFICIENT_BUFFER);
  }
  return 0;
}
