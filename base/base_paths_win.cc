#include "base/base_paths.h"

#include <vector>

#include "base/files/file_path.h"
#include "base/path_service.h"
#include "base/win/scoped_co_mem.h"
#include "base/win/windows_version.h"
#include "winapi/windows_api.h"

namespace base {
namespace {

// FOLDERID_ApplicationShortcuts, {A3918781-E5F2-4890-B3D9-A7E54332328C}.
const GUID kApplicationShortcutsFolder = {0xa3918781,
                                          0xe5f2,
                                          0x4890,
                                          {0xb3, 0xd9, 0xa7, 0xe5, 0x43, 0x32, 0x32, 0x8c}};

typedef HRESULT(WINAPI* KnownFolderPathFunction)(REFKNOWNFOLDERID id, DWORD flags, HANDLE token,
                                                 PWSTR* path);

// The module holding this code: the executable, or a library it is linked
// into.
HMODULE ThisModule() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&ThisModule), &module)) {
    return nullptr;
  }
  return module;
}

// The full file name of `module` (null: the executable). A name that does
// not fit a buffer of MAX_PATH units is read again into a larger one, up to
// the longest path the system knows; a cut-short name is never answered, as
// its directory part would name another directory. False when the call fails
// or the name is longer than that.
bool ModuleFileName(HMODULE module, FilePath* path) {
  constexpr DWORD kLongestPath = 32768;
  std::vector<WCHAR> buffer(MAX_PATH);
  for (;;) {
    const DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD length = GetModuleFileNameW(module, buffer.data(), size);
    if (length == 0) return false;
    if (length < size) {
      *path = FilePath(WideStringView(buffer.data(), length));
      return true;
    }
    if (size >= kLongestPath) return false;
    buffer.resize(size * 2 > kLongestPath ? kLongestPath : size * 2);
  }
}

// The current location of a shell folder; false when the shell reports a
// failure.
bool ShellFolder(int csidl, HANDLE token, FilePath* path) {
  WCHAR buffer[MAX_PATH];
  buffer[0] = 0;
  if (FAILED(SHGetFolderPathW(nullptr, csidl, token, SHGFP_TYPE_CURRENT, buffer))) return false;
  *path = FilePath(buffer);
  return true;
}

// The folder of a known-folder id, through "SHGetKnownFolderPath" found at
// run time (releases before Windows 8 do not know the folders this is used
// for). False when the library, the function or the folder is missing.
bool KnownFolder(REFKNOWNFOLDERID id, FilePath* path) {
  HMODULE shell32 = LoadLibraryW(WIDE("Shell32.dll"));
  if (!shell32) return false;
  auto get_known_folder_path = reinterpret_cast<KnownFolderPathFunction>(
      reinterpret_cast<void*>(GetProcAddress(shell32, "SHGetKnownFolderPath")));
  if (!get_known_folder_path) {
    FreeLibrary(shell32);
    return false;
  }
  win::ScopedCoMem<WCHAR> folder;
  const HRESULT result = get_known_folder_path(id, 0, nullptr, folder.Receive());
  FreeLibrary(shell32);
  if (FAILED(result)) return false;
  *path = FilePath(folder.get());
  return true;
}

}  // namespace

bool WindowsFolderProvider(int key, FilePath* result) {
  FilePath cur;
  // The system directory calls answer with whatever they leave here: an
  // empty text when they fail, which makes the lookup fail.
  WCHAR buffer[MAX_PATH];
  buffer[0] = 0;
  switch (key) {
    case FILE_EXECUTABLE:
      if (!ModuleFileName(nullptr, &cur)) return false;
      break;
    case FILE_THIS_MODULE: {
      // Without the module's handle, asking for "no module" would name the
      // executable instead.
      HMODULE module = ThisModule();
      if (!module || !ModuleFileName(module, &cur)) return false;
      break;
    }
    case DIR_WINDOWS_ROOT:
      GetWindowsDirectoryW(buffer, MAX_PATH);
      cur = FilePath(buffer);
      break;
    case DIR_WINDOWS_SYSTEM:
      GetSystemDirectoryW(buffer, MAX_PATH);
      cur = FilePath(buffer);
      break;
    case DIR_PROGRAM_FILES_FOLDER:
      if (!ShellFolder(CSIDL_PROGRAM_FILES, nullptr, &cur)) return false;
      break;
    case DIR_PROGRAM_FILES_X86_FOLDER: {
      // On x86 Windows there is only the one Program Files folder.
      const bool x86 = WindowsVersionInfo::GetInstance()->architecture() == ARCH_X86;
      if (!ShellFolder(x86 ? CSIDL_PROGRAM_FILES : CSIDL_PROGRAM_FILESX86, nullptr, &cur))
        return false;
      break;
    }
    case DIR_INTERNET_CACHE:
      if (!ShellFolder(CSIDL_INTERNET_CACHE, nullptr, &cur)) return false;
      break;
    case DIR_ALL_USERS_PROGRAMS_MENU:
      if (!ShellFolder(CSIDL_COMMON_PROGRAMS, nullptr, &cur)) return false;
      break;
    case DIR_PROGRAMS_MENU:
      if (!ShellFolder(CSIDL_PROGRAMS, nullptr, &cur)) return false;
      break;
    case DIR_ROAMING_APP_DATA:
      if (!ShellFolder(CSIDL_APPDATA, nullptr, &cur)) return false;
      break;
    case DIR_USER_PROFILE:
      if (!ShellFolder(CSIDL_PROFILE, nullptr, &cur)) return false;
      break;
    case DIR_APP_DATA_LOCAL_LOW:
      if (GetWindowsRelease() < WINDOWS_VISTA) return false;
      if (!ShellFolder(CSIDL_APPDATA, nullptr, &cur)) return false;
      cur = cur.DirName().AppendASCII("LocalLow");
      break;
    case DIR_APP_DATA_LOCAL:
      if (!ShellFolder(CSIDL_LOCAL_APPDATA, nullptr, &cur)) return false;
      break;
    case DIR_ALL_USERS_APP_DATA:
      if (!ShellFolder(CSIDL_COMMON_APPDATA, nullptr, &cur)) return false;
      break;
    case DIR_APPLICATION_SHORTCUTS:
      if (GetWindowsRelease() < WINDOWS_8) return false;
      if (!KnownFolder(kApplicationShortcutsFolder, &cur)) return false;
      break;
    case DIR_ALL_USERS_DESKTOP:
      if (!ShellFolder(CSIDL_COMMON_DESKTOPDIRECTORY, nullptr, &cur)) return false;
      break;
    case DIR_QUICK_LAUNCH:
      if (!QuickLaunchPath(false, &cur)) return false;
      break;
    case DIR_QUICK_LAUNCH_DEFAULT_USER:
      if (!QuickLaunchPath(true, &cur)) return false;
      break;
    case DIR_PINNED_TASKBAR_ITEMS:
      if (!PathService::Get(DIR_QUICK_LAUNCH, &cur)) return false;
      cur = cur.AppendASCII("User Pinned").AppendASCII("TaskBar");
      break;
    case DIR_EXECUTABLE_GRANDPARENT:
      // Without the executable there is no answer: the directory part of an
      // empty path, ".", would name the current directory instead.
      if (!PathService::Get(DIR_EXECUTABLE, &cur)) return false;
      cur = cur.DirName().DirName();
      break;
    case DIR_DESKTOP:
      if (!ShellFolder(CSIDL_DESKTOPDIRECTORY, nullptr, &cur)) return false;
      break;
    default:
      return false;
  }
  *result = cur;
  return true;
}

bool BasePathProvider(int key, FilePath* result) {
  FilePath cur;
  switch (key) {
    case DIR_EXECUTABLE:
      // As for the grandparent: no file, no directory (never ".").
      if (!PathService::Get(FILE_EXECUTABLE, &cur)) return false;
      cur = cur.DirName();
      break;
    case DIR_THIS_MODULE:
      if (!PathService::Get(FILE_THIS_MODULE, &cur)) return false;
      cur = cur.DirName();
      break;
    case DIR_TEMPORARY:
      if (!GetTempDirectoryPath(&cur)) return false;
      break;
    case DIR_BASE_TEST_DATA:
      if (!PathService::Get(DIR_EXECUTABLE_GRANDPARENT, &cur)) return false;
      cur = cur.Append(WIDE("base")).Append(WIDE("test")).Append(WIDE("data"));
      if (!PathExists(cur)) return false;
      break;
    default:
      return false;
  }
  *result = cur;
  return true;
}

bool GetTempDirectoryPath(FilePath* path) {
  WCHAR buffer[MAX_PATH];
  const DWORD length = GetTempPathW(MAX_PATH, buffer);
  if (length == 0 || length >= MAX_PATH) return false;
  // The system's temporary path ends in a separator.
  *path = FilePath(WideStringView(buffer, length)).TrimTrailingSeparators();
  return true;
}

bool PathExists(const FilePath& path) {
  return GetFileAttributesW(path.value().c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool QuickLaunchPath(bool default_user, FilePath* path) {
  if (default_user) {
    // The token -1 names the default user's profile.
    if (!ShellFolder(CSIDL_APPDATA, reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)), path))
      return false;
  } else if (!PathService::Get(DIR_ROAMING_APP_DATA, path)) {
    return false;
  }
  *path =
      path->AppendASCII("Microsoft").AppendASCII("Internet Explorer").AppendASCII("Quick Launch");
  return true;
}

}  // namespace base
