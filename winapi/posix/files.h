// Files: create or open, seek, read, write, delete.
//
// Only regular files, folders (with FILE_FLAG_BACKUP_SEMANTICS) and devices
// open; a FIFO or socket fails with ERROR_ACCESS_DENIED, and nothing blocks
// at the open.
//
// Names are found without regard to ASCII case, as on Windows: the exact
// name first, then (only when a component is missing) a name of its folder
// that differs in case (see path_lookup.h). A create under a name that
// exists in another case opens that file; CREATE_NEW fails on it.
//
// Share modes are honoured between the handles of one process (a conflicting
// open fails with ERROR_SHARING_VIOLATION); other processes are not held to
// them. An open without data access (neither reading nor writing) is held to
// no share mode and holds no other open to its own.
//
// DeleteFileW refuses a read-only file (no one may write it) with
// ERROR_ACCESS_DENIED. While handles of this process that share deletion
// are open, a delete succeeds and the name stays until the last of them
// closes (delete pending): further opens of it fail with ERROR_ACCESS_DENIED
// (CREATE_NEW with ERROR_FILE_EXISTS); exit() removes the names still
// pending. Other processes see the file until then, and may open it.
//
// Names holding '*', '?', '<', '>', '|', '"' or a control character fail
// with ERROR_INVALID_NAME; a drive ("C:\") names the root. A component of
// more than 255 bytes (the kernel's limit; Windows counts 255 UTF-16 units)
// is not found: ERROR_FILE_NOT_FOUND as the last component,
// ERROR_PATH_NOT_FOUND before it. FILE_ATTRIBUTE_HIDDEN and
// FILE_ATTRIBUTE_SYSTEM given when a file is created are kept in its
// extended attribute "user.winapi.attributes" (where the file system has
// none they are dropped) and reported by GetFileAttributesW.
#ifndef WINAPI_POSIX_FILES_H_
#define WINAPI_POSIX_FILES_H_

#include "winapi/posix/types.h"

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000
#define FILE_READ_DATA 0x00000001
#define FILE_WRITE_DATA 0x00000002
// Alone (without FILE_WRITE_DATA or GENERIC_WRITE), every write goes to the
// end of the file, whole, even when other processes append at once.
#define FILE_APPEND_DATA 0x00000004

#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004

#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000

#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu

#ifndef ERROR_NEGATIVE_SEEK
#define ERROR_NEGATIVE_SEEK 131
#endif

typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;

extern "C" {
HANDLE WINAPI CreateFileW(LPCWSTR file_name, DWORD desired_access, DWORD share_mode,
                          LPSECURITY_ATTRIBUTES security_attributes, DWORD creation_disposition,
                          DWORD flags_and_attributes, HANDLE template_file);
// TRUNCATE_EXISTING truncates whatever access is asked for (the file must be
// writable by the caller), as Wine does.
// Overlapped I/O is not supported: `overlapped` must be null.
// SetFilePointer leaves the last error alone on success, except for a
// position whose low part is INVALID_SET_FILE_POINTER (NO_ERROR then).
DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, PLONG distance_high, DWORD method);
BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped);
BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written,
                      LPOVERLAPPED overlapped);
// Moves the end of the file to its pointer, shortening or extending it; the
// handle needs write (or append) access.
BOOL WINAPI SetEndOfFile(HANDLE file);
BOOL WINAPI DeleteFileW(LPCWSTR file_name);
}

#endif  // WINAPI_POSIX_FILES_H_
