/*
 * Holds at most one open key in `handle_`. The constructor picks CreateKey or OpenKey by the
 * requested access; both close the held key first and store the new handle only on success.
 * ReadStringValue queries that handle into a fixed stack buffer and writes to the caller's string
 * as its last step.
 */
#include "base/win/registry.h"

#include "base/logging.h"

namespace base {

namespace {

constexpr char kSource[] = "win\\registry";

// Access rights that may change a key: with any of them the constructor
// creates a missing key.
constexpr REGSAM kChangingAccess = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK;

// The value buffer in bytes, and the expansion buffer in units.
constexpr DWORD kValueBytes = 2048;
constexpr DWORD kExpandedUnits = 1024;

}  // namespace

RegistryKey::RegistryKey(HKEY rootkey, const WideChar* subkey, REGSAM access) : handle_(nullptr) {
  if (!rootkey) {
    CHECK_AT(kSource, 56, !subkey);
    return;
  }
  // One shared bit is enough: KEY_READ has none and opens, KEY_WRITE contains KEY_SET_VALUE and
  // creates.
  if (access & kChangingAccess) {
    DWORD disposition = 0;
    CreateKey(rootkey, subkey, &disposition, access);
  } else {
    OpenKey(rootkey, subkey, access);
  }
}

RegistryKey::~RegistryKey() { CloseKey(); }

LONG RegistryKey::CreateKey(HKEY rootkey, const WideChar* subkey, DWORD* disposition,
                            REGSAM access) {
  CHECK_AT(kSource, 71, rootkey && subkey && access && disposition);
  // Closing comes first, so a failure below leaves no key open instead of the old one.
  CloseKey();
  HKEY key = nullptr;
  const LONG status = RegCreateKeyExW(rootkey, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                                      nullptr, &key, disposition);
  if (status == ERROR_SUCCESS) handle_ = key;
  return status;
}

LONG RegistryKey::OpenKey(HKEY rootkey, const WideChar* subkey, REGSAM access) {
  CHECK_AT(kSource, 92, rootkey && subkey && access);
  CloseKey();
  HKEY key = nullptr;
  const LONG status = RegOpenKeyExW(rootkey, subkey, 0, access, &key);
  if (status == ERROR_SUCCESS) handle_ = key;
  return status;
}

void RegistryKey::CloseKey() {
  if (handle_) {
    RegCloseKey(handle_);
    handle_ = nullptr;
  }
}

LONG RegistryKey::ReadStringValue(const WideChar* name, WideString* out_value) {
  CHECK_AT(kSource, 202, out_value);
  if (!out_value) return ERROR_INVALID_PARAMETER;

  WideChar data[kValueBytes / sizeof(WideChar)];
  DWORD size = kValueBytes;
  DWORD type = REG_NONE;
  const LONG status =
      RegQueryValueExW(handle_, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  if (status != ERROR_SUCCESS) return status;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_CANTREAD;

  // Stored text need not end in a zero: take what was read, up to the first
  // zero inside it.
  const DWORD units = size / sizeof(WideChar);
  // An odd byte at the end is dropped: 5 bytes count as 2 units.
  DWORD length = 0;
  while (length < units && data[length]) ++length;
  // The copy brings its own terminator, which the expansion below relies on: a full buffer may
  // have none.
  WideString text(data, length);
  if (type == REG_SZ) {
    out_value->swap(text);
    return ERROR_SUCCESS;
  }

  WideChar expanded[kExpandedUnits];
  const DWORD needed = ExpandEnvironmentStringsW(text.c_str(), expanded, kExpandedUnits);
  // The count includes the terminator, so 1024 fits and 1025 does not. Zero is a failed call and
  // gets the same status.
  if (needed == 0 || needed > kExpandedUnits) return ERROR_MORE_DATA;
  out_value->assign(expanded);
  return ERROR_SUCCESS;
}

}  // namespace base
