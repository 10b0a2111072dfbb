// RegistryKey: the owner of one open registry key.
#ifndef BASE_WIN_REGISTRY_H_
#define BASE_WIN_REGISTRY_H_

#include "text/wide.h"
#include "winapi/windows_api.h"

namespace base {

// Opens or creates a key, reads string values from it and closes it when
// closed or destroyed. Results are the platform's registry status codes
// (ERROR_SUCCESS is 0). One thread at a time.
class RegistryKey {
 public:
  // Opens `subkey` below `rootkey`, or creates it when `access` holds a right
  // to change the key (KEY_SET_VALUE, KEY_CREATE_SUB_KEY or KEY_CREATE_LINK);
  // a read-only access never creates anything. An empty subkey opens the root
  // itself. With a null root nothing is opened (and `subkey` should be null
  // too). Whether it worked shows in Handle().
  RegistryKey(HKEY rootkey, const WideChar* subkey, REGSAM access);
  ~RegistryKey();

  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // Closes any key held, then creates or opens `subkey`; `disposition`
  // receives REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY.
  LONG CreateKey(HKEY rootkey, const WideChar* subkey, DWORD* disposition, REGSAM access);
  // Closes any key held, then opens an existing `subkey`.
  LONG OpenKey(HKEY rootkey, const WideChar* subkey, REGSAM access);
  // Releases the key; nothing when none is open.
  void CloseKey();

  // Reads a REG_SZ value (up to its first zero unit, never past the data
  // read) or a REG_EXPAND_SZ value with its %NAME% references expanded.
  // Values above 2048 bytes and expansions above 1024 units (terminator
  // included) give ERROR_MORE_DATA; other types ERROR_CANTREAD. On failure
  // `out_value` is left as it was; a null `out_value` fails at once with
  // ERROR_INVALID_PARAMETER.
  LONG ReadStringValue(const WideChar* name, WideString* out_value);

  // The open key, or null when none is open.
  HKEY Handle() const { return handle_; }

 private:
  HKEY handle_;
};

}  // namespace base

#endif  // BASE_WIN_REGISTRY_H_
