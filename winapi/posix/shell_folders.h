// Shell folders: CSIDL and known folders.
//
// Shell folders are the POSIX folders that play their part for a Linux user
// (paths reported in the layer's Windows form):
//
//   CSIDL / known folder              folder
//   CSIDL_PROFILE (40)                $HOME
//   CSIDL_DESKTOPDIRECTORY (16)       $XDG_DESKTOP_DIR (environment, else
//                                     $XDG_CONFIG_HOME/user-dirs.dirs), else ~/Desktop
//   CSIDL_APPDATA (26)                $XDG_CONFIG_HOME, else ~/.config
//   CSIDL_LOCAL_APPDATA (28)          $XDG_DATA_HOME, else ~/.local/share
//   CSIDL_INTERNET_CACHE (32)         $XDG_CACHE_HOME, else ~/.cache
//   CSIDL_PROGRAMS (2)                the local application data folder + /applications
//   FOLDERID_ApplicationShortcuts     the same folder as CSIDL_PROGRAMS
//   CSIDL_COMMON_PROGRAMS (23)        /usr/share/applications
//   CSIDL_COMMON_APPDATA (35)         /var/lib
//   CSIDL_PROGRAM_FILES (38)          /opt
//   CSIDL_PROGRAM_FILESX86 (42)       /opt
//   CSIDL_WINDOWS (36)                /usr   (GetWindowsDirectoryW)
//   CSIDL_SYSTEM (37)                 /usr/lib   (GetSystemDirectoryW)
//   CSIDL_COMMON_DESKTOPDIRECTORY (25)  none: fails like a missing folder
//
// The access token (HANDLE)-1 asks for the default user, whose home is
// /etc/skel and for whom the XDG variables are not read (so CSIDL_APPDATA is
// /etc/skel/.config). The XDG variables count only when they hold an
// absolute path. A folder that does not exist fails with
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), unless CSIDL_FLAG_DONT_VERIFY or
// KF_FLAG_DONT_VERIFY is given; no folder is ever created.
//
// QAVORIN_FOLDER_ROOT=<dir> moves the whole mapping below <dir>, as if <dir>
// were "/" and the user's home were <dir>/home/user: no XDG variable is read
// and /usr, /opt, /etc/skel, ... are taken below <dir>. Meant for tests and
// sandboxes; the temporary directory (TMPDIR) is not affected.
#ifndef WINAPI_POSIX_SHELL_FOLDERS_H_
#define WINAPI_POSIX_SHELL_FOLDERS_H_

#include "winapi/posix/types.h"

#define CSIDL_PROGRAMS 0x0002
#define CSIDL_DESKTOPDIRECTORY 0x0010
#define CSIDL_COMMON_PROGRAMS 0x0017
#define CSIDL_COMMON_DESKTOPDIRECTORY 0x0019
#define CSIDL_APPDATA 0x001a
#define CSIDL_LOCAL_APPDATA 0x001c
#define CSIDL_INTERNET_CACHE 0x0020
#define CSIDL_COMMON_APPDATA 0x0023
#define CSIDL_WINDOWS 0x0024
#define CSIDL_SYSTEM 0x0025
#define CSIDL_PROGRAM_FILES 0x0026
#define CSIDL_PROFILE 0x0028
#define CSIDL_PROGRAM_FILESX86 0x002a
#define CSIDL_FLAG_DONT_VERIFY 0x4000
#define CSIDL_FLAG_CREATE 0x8000
#define CSIDL_FLAG_MASK 0xFF00

#define SHGFP_TYPE_CURRENT 0
#define SHGFP_TYPE_DEFAULT 1

#define KF_FLAG_DEFAULT 0x00000000u
#define KF_FLAG_DONT_VERIFY 0x00004000u
#define KF_FLAG_CREATE 0x00008000u

extern "C" {
extern const GUID FOLDERID_ApplicationShortcuts;

// Writes the folder's path (at most MAX_PATH units with the NUL) to `path`.
// Negative results: E_INVALIDARG for an unknown CSIDL or token,
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for a folder that is missing.
HRESULT WINAPI SHGetFolderPathW(HWND owner, int csidl, HANDLE token, DWORD flags, LPWSTR path);
// Exported by "Shell32.dll" under this name (it has no A and W forms).
// *path gets a CoTaskMemAlloc block, or null on failure.
HRESULT WINAPI SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD flags, HANDLE token, PWSTR* path);
}

#endif  // WINAPI_POSIX_SHELL_FOLDERS_H_
