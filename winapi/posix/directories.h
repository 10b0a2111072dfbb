// The current directory, full path names, the temporary, Windows and system
// directories, file attributes.
//
// Paths come back in the layer's Windows form ('\' separators, no drive
// letter). The Windows and system directories are the POSIX folders that play
// their part (see shell_folders.h for the whole folder mapping and its settings):
//   GetWindowsDirectoryW  /usr
//   GetSystemDirectoryW   /usr/lib
//   GetTempPathW          $TMPDIR, else /tmp, with a trailing '\'
#ifndef WINAPI_POSIX_DIRECTORIES_H_
#define WINAPI_POSIX_DIRECTORIES_H_

#include "winapi/posix/types.h"

#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400

extern "C" {
// Copies the current directory into `buffer` when `size` units hold it with
// its NUL and returns its length; otherwise returns the size needed, NUL
// included. 0 on failure.
DWORD WINAPI GetCurrentDirectoryW(DWORD size, LPWSTR buffer);
BOOL WINAPI SetCurrentDirectoryW(LPCWSTR path);
// Resolves `name` against the current directory without touching the file
// system, as Windows does: '/' becomes '\', doubled separators one, "." and
// ".." components go (never above the root), one trailing dot of each
// folder's name goes and so do the dots and blanks that end the path; a
// device name as the last component (CON,
// PRN, AUX, NUL, COM1-9, LPT1-9, with any extension) gives "\\.\<name>".
// The long-path prefix "\\?\" stays in front of the result.
// Returns the length written, or the size needed (NUL included) when `size`
// is too small, leaving `buffer` alone; 0 for an empty name, with the last
// error left alone. `file_part`, when given, receives the address of the last
// component in `buffer`, or null when the result ends in a separator, names
// a device, is a server's root ("\\server") or did not fit.
DWORD WINAPI GetFullPathNameW(LPCWSTR name, DWORD size, LPWSTR buffer, LPWSTR* file_part);
// Same return convention as GetCurrentDirectoryW; the path ends in '\'. The
// rest of the buffer (up to 32767 units) is cleared, and all of it when the
// path does not fit.
DWORD WINAPI GetTempPathW(DWORD size, LPWSTR buffer);
UINT WINAPI GetWindowsDirectoryW(LPWSTR buffer, UINT size);
UINT WINAPI GetSystemDirectoryW(LPWSTR buffer, UINT size);
// FILE_ATTRIBUTE_DIRECTORY for a directory, FILE_ATTRIBUTE_ARCHIVE for a
// file (as Windows shows a freshly written one), READONLY added for a file or
// directory nobody may write, HIDDEN for a name beginning with '.'.
// INVALID_FILE_ATTRIBUTES with ERROR_FILE_NOT_FOUND, or ERROR_PATH_NOT_FOUND
// when a directory on the way is missing. Every call here that takes a path
// (and those of files.h) accepts the long-path prefix "\\?\" and fails with
// ERROR_INVALID_NAME on a wildcard ('*', '?'), as on Windows.
DWORD WINAPI GetFileAttributesW(LPCWSTR path);
// shlwapi: whether a file or directory exists.
BOOL WINAPI PathFileExistsW(LPCWSTR path);
}

#endif  // WINAPI_POSIX_DIRECTORIES_H_
