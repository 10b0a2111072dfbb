// The registry: keys and values, persisted in registry-file text.
//
// Two roots exist, each stored in one file in the text format of exported
// registry files ("Windows Registry Editor Version 5.00", sections in square
// brackets, "name"="text", @ for the default value, dword:, hex:, hex(2): for
// expandable text, hex(N): for any other type):
//
//   HKEY_CURRENT_USER   $XDG_CONFIG_HOME/qavorin/user.reg (~/.config/... by default)
//   HKEY_LOCAL_MACHINE  /etc/qavorin/machine.reg
//
// The environment variable QAVORIN_REGISTRY_DIR, when set and not empty, moves
// both files into that one directory (user.reg and machine.reg there), for
// installers and tests. The files may be written by hand or by any tool; an
// absent file is an empty root. A process parses a file once while it stays
// the same (see registry_file.h for how a change is noticed), decoding a
// value only when it is asked for. Each update rereads the file when it
// changed, applies the change and replaces the file atomically (a new file,
// then a rename) while holding an exclusive lock on "<file>.lock", so updates
// from several processes never lose each other. Readers take no lock: they
// see the file before or after an update, never half of one.
//
// A file that cannot be parsed makes every call under its root fail with
// ERROR_REGISTRY_CORRUPT and is never written over, so nothing in it is lost;
// a file that cannot be read gives ERROR_ACCESS_DENIED, as does an update that
// cannot write (HKEY_LOCAL_MACHINE for an ordinary user). Other predefined
// roots (HKEY_CLASSES_ROOT, HKEY_USERS, HKEY_CURRENT_CONFIG) are not
// provided: they report ERROR_INVALID_HANDLE, a difference from Windows that
// the README lists.
//
// Key names hold up to 256 UTF-16 units (as in Wine), value names up to 16,383, and keys
// nest up to 512 levels below a root; beyond that, and for names with a NUL,
// a line break or an unpaired surrogate (the files are UTF-8), calls give
// ERROR_INVALID_PARAMETER. Empty names between separators in a key path are
// skipped; a leading separator gives ERROR_BAD_PATHNAME. A root file that is
// not a regular file, or a symbolic link that another user owns, gives
// ERROR_ACCESS_DENIED (see registry_file.h for the lock and temporary files).
//
// Key and value names compare without regard to ASCII case and keep the case
// they were created with. Enumeration lists subkeys and values in the order
// of their names with ASCII letters folded to lower case, as Wine does. Handles remember their
// access mask: reading values needs KEY_QUERY_VALUE, changing them KEY_SET_VALUE, creating a subkey
// below an opened handle KEY_CREATE_SUB_KEY; otherwise ERROR_ACCESS_DENIED. A call on a handle
// whose key has been deleted reports ERROR_KEY_DELETED.
#ifndef WINAPI_POSIX_REGISTRY_H_
#define WINAPI_POSIX_REGISTRY_H_

#include "winapi/posix/types.h"

#define WINAPI_PREDEFINED_KEY_(value) \
  (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG_PTR>(static_cast<LONG>(value)))))
#define HKEY_CLASSES_ROOT WINAPI_PREDEFINED_KEY_(0x80000000u)
#define HKEY_CURRENT_USER WINAPI_PREDEFINED_KEY_(0x80000001u)
#define HKEY_LOCAL_MACHINE WINAPI_PREDEFINED_KEY_(0x80000002u)
#define HKEY_USERS WINAPI_PREDEFINED_KEY_(0x80000003u)
#define HKEY_CURRENT_CONFIG WINAPI_PREDEFINED_KEY_(0x80000005u)

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
// The read and write sets include READ_CONTROL (0x00020000).
#define KEY_READ 0x00020019
#define KEY_WRITE 0x00020006
#define KEY_EXECUTE KEY_READ
#define KEY_ALL_ACCESS 0x000F003F

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_LINK 6
#define REG_MULTI_SZ 7
#define REG_QWORD 11

typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *PFILETIME;

#define REG_OPTION_NON_VOLATILE 0x00000000
#define REG_OPTION_VOLATILE 0x00000001
#define REG_CREATED_NEW_KEY 0x00000001
#define REG_OPENED_EXISTING_KEY 0x00000002

extern "C" {
LONG WINAPI RegOpenKeyExW(HKEY key, LPCWSTR subkey, DWORD options, REGSAM access, PHKEY result);
LONG WINAPI RegCreateKeyExW(HKEY key, LPCWSTR subkey, DWORD reserved, LPWSTR key_class,
                            DWORD options, REGSAM access, const SECURITY_ATTRIBUTES* security,
                            PHKEY result, LPDWORD disposition);
LONG WINAPI RegCloseKey(HKEY key);
// `data` null with `size` given asks for the size; a buffer too small gives
// ERROR_MORE_DATA with the size needed in *size. Data comes back exactly as
// stored; text (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) stored without a
// terminator gets one written after it when the buffer has room, not counted
// in *size. A non-null `reserved` gives ERROR_INVALID_PARAMETER.
LONG WINAPI RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                             LPDWORD size);
// Stores `size` bytes of `data`. As on Windows: text whose last counted unit
// is not NUL but is followed by a NUL is stored with that NUL counted (the
// unit after `size` is read); null data with a size gives ERROR_NOACCESS;
// `reserved` is not looked at.
LONG WINAPI RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                           DWORD size);
LONG WINAPI RegDeleteValueW(HKEY key, LPCWSTR name);
// Deletes a key without subkeys.
LONG WINAPI RegDeleteKeyW(HKEY key, LPCWSTR subkey);
// Deletes a key with everything below it; with a null or empty subkey, only
// what lies below `key` (its values and subkeys).
LONG WINAPI RegDeleteTreeW(HKEY key, LPCWSTR subkey);
// The subkey at `index` (from 0; ERROR_NO_MORE_ITEMS past the last). *name_size
// is the buffer's size in units, its NUL included; on success it becomes the
// name's length without the NUL. A name that does not fit with its NUL gives
// ERROR_MORE_DATA and leaves buffer and size alone. Keys have no class (an
// empty one) and no write time (zero). Needs KEY_ENUMERATE_SUB_KEYS.
LONG WINAPI RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD reserved,
                          LPWSTR key_class, LPDWORD class_size, PFILETIME last_write);
// The value at `index`, its name sized as in RegEnumKeyExW. *type and
// *data_size (bytes) are reported even when the name or the data do not fit
// (ERROR_MORE_DATA); null data asks only for them. Needs KEY_QUERY_VALUE.
LONG WINAPI RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD reserved,
                          LPDWORD type, LPBYTE data, LPDWORD data_size);
}

#endif  // WINAPI_POSIX_REGISTRY_H_
