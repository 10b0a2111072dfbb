// Shell folders: CSIDL and known folders.
//
// Shell folders are the POSIX folders that play their part for a Linux user
// (paths reported in the layer's Windows form):
//
//   CSIDL / known folder              folder
//   CSIDL_PROFILE (40)                $HOME
//   CSIDL_DESKTOP (0),
//   CSIDL_DESKTOPDIRECTORY (16)       $XDG_DESKTOP_DIR (environment, else the
//                                     user-dirs file below), else ~/Desktop
//   CSIDL_PERSONAL (5),
//   FOLDERID_Documents                XDG_DOCUMENTS_DIR of the user-dirs file, else ~/Documents
//   CSIDL_MYMUSIC (13)                XDG_MUSIC_DIR, else ~/Music
//   CSIDL_MYVIDEO (14)                XDG_VIDEOS_DIR, else ~/Videos
//   CSIDL_MYPICTURES (39)             XDG_PICTURES_DIR, else ~/Pictures
//   CSIDL_TEMPLATES (21)              XDG_TEMPLATES_DIR, else ~/Templates
//   CSIDL_APPDATA (26),
//   FOLDERID_RoamingAppData           $XDG_CONFIG_HOME, else ~/.config
//   CSIDL_STARTUP (7)                 the roaming application data folder + /autostart
//   CSIDL_LOCAL_APPDATA (28),
//   FOLDERID_LocalAppData             $XDG_DATA_HOME, else ~/.local/share
//   CSIDL_INTERNET_CACHE (32)         $XDG_CACHE_HOME, else ~/.cache
//   CSIDL_PROGRAMS (2),
//   CSIDL_STARTMENU (11),
//   FOLDERID_Programs,
//   FOLDERID_ApplicationShortcuts     the local application data folder + /applications
//   CSIDL_COMMON_PROGRAMS (23),
//   CSIDL_COMMON_STARTMENU (22)       /usr/share/applications
//   CSIDL_FONTS (20)                  /usr/share/fonts
//   CSIDL_COMMON_APPDATA (35)         /var/lib
//   CSIDL_PROGRAM_FILES (38),
//   CSIDL_PROGRAM_FILESX86 (42),
//   FOLDERID_ProgramFiles             /opt
//   CSIDL_WINDOWS (36)                /usr   (GetWindowsDirectoryW)
//   CSIDL_SYSTEM (37)                 /usr/lib   (GetSystemDirectoryW)
//   CSIDL_COMMON_DESKTOPDIRECTORY (25)  none: fails like a missing folder
//
// The user-dirs file is $XDG_CONFIG_HOME/user-dirs.dirs (else
// ~/.config/user-dirs.dirs), lines such as XDG_MUSIC_DIR="$HOME/Music". It
// is read as untrusted text: only a regular file of at most 64 KiB, opened
// without blocking, and only values in double quotes that are "$HOME/..." or
// an absolute path without quotes, backslashes, "$" or ".." components
// inside; anything else falls back to the default.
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

#define CSIDL_DESKTOP 0x0000
#define CSIDL_PROGRAMS 0x0002
#define CSIDL_PERSONAL 0x0005
#define CSIDL_STARTUP 0x0007
#define CSIDL_STARTMENU 0x000b
#define CSIDL_MYMUSIC 0x000d
#define CSIDL_MYVIDEO 0x000e
#define CSIDL_DESKTOPDIRECTORY 0x0010
#define CSIDL_FONTS 0x0014
#define CSIDL_TEMPLATES 0x0015
#define CSIDL_COMMON_STARTMENU 0x0016
#define CSIDL_COMMON_PROGRAMS 0x0017
#define CSIDL_COMMON_DESKTOPDIRECTORY 0x0019
#define CSIDL_APPDATA 0x001a
#define CSIDL_LOCAL_APPDATA 0x001c
#define CSIDL_INTERNET_CACHE 0x0020
#define CSIDL_COMMON_APPDATA 0x0023
#define CSIDL_WINDOWS 0x0024
#define CSIDL_SYSTEM 0x0025
#define CSIDL_PROGRAM_FILES 0x0026
#define CSIDL_MYPICTURES 0x0027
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
extern const GUID FOLDERID_Documents;
extern const GUID FOLDERID_LocalAppData;
extern const GUID FOLDERID_ProgramFiles;
extern const GUID FOLDERID_Programs;
extern const GUID FOLDERID_RoamingAppData;

// Writes the folder's path (at most MAX_PATH units with the NUL) to `path`.
// Negative results: E_INVALIDARG for a CSIDL, known folder or token not
// listed above,
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for a folder that is missing.
HRESULT WINAPI SHGetFolderPathW(HWND owner, int csidl, HANDLE token, DWORD flags, LPWSTR path);
// Exported by "Shell32.dll" under this name (it has no A and W forms).
// *path gets a CoTaskMemAlloc block, or null on failure.
HRESULT WINAPI SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD flags, HANDLE token, PWSTR* path);
}

#endif  // WINAPI_POSIX_SHELL_FOLDERS_H_
