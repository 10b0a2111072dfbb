// For tests that set and read registry values byte by byte through the API
// (the registry's contract test and the Linux store's test), and the text of
// a store of many keys.
#ifndef WINAPI_TESTING_REGISTRY_VALUES_H_
#define WINAPI_TESTING_REGISTRY_VALUES_H_

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "winapi/windows_api.h"

namespace winapi {
namespace testing {

// The bytes of `text`, with its terminator unless `terminated` is false.
inline std::vector<BYTE> Bytes(WideString text, bool terminated = true) {
  if (terminated) text.push_back(0);
  std::vector<BYTE> bytes(text.size() * sizeof(WideChar));
  if (!bytes.empty()) std::memcpy(bytes.data(), text.data(), bytes.size());
  return bytes;
}

// Sets exactly `data`: a unit that is no NUL follows it in memory, since
// RegSetValueExW counts a terminator that follows text whose size leaves it
// out (and reads that unit to tell).
inline LONG SetBytes(HKEY key, const WideChar* name, DWORD type, std::vector<BYTE> data) {
  const auto size = static_cast<DWORD>(data.size());
  data.insert(data.end(), {0xFF, 0xFF});
  return RegSetValueExW(key, name, 0, type, data.data(), size);
}

// The type and bytes of a value, read through a size query first.
inline LONG Query(HKEY key, const WideChar* name, DWORD* type, std::vector<BYTE>* data) {
  DWORD size = 0;
  LONG status = RegQueryValueExW(key, name, nullptr, type, nullptr, &size);
  if (status != ERROR_SUCCESS) return status;
  data->assign(size, 0xCC);
  status = RegQueryValueExW(key, name, nullptr, type, data->data(), &size);
  data->resize(size);
  return status;
}

inline bool KeyExists(HKEY root, const WideString& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// The text of a store of `keys` keys K0000, K0001, ... whose values name
// their key ("v"="key0000", a dword of its number), their sections in order
// from key `first` on, round to the start. All sections have one length, so
// that in the stores of two orders another key's lines lie where a key's
// lines were (the Linux store's tests of files rewritten in place).
inline std::string KeysStore(int keys, int first) {
  std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER]\n\n";
  for (int k = 0; k < keys; ++k) {
    char section[96];
    const int n = (first + k) % keys;
    std::snprintf(section, sizeof(section),
                  "[HKEY_CURRENT_USER\\K%04d]\n\"v\"=\"key%04d\"\n\"w\"=dword:%08x\n\n", n, n, n);
    text += section;
  }
  return text;
}

}  // namespace testing
}  // namespace winapi

#endif  // WINAPI_TESTING_REGISTRY_VALUES_H_
