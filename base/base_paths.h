// The keys of the path service and the two providers that answer them.
#ifndef BASE_BASE_PATHS_H_
#define BASE_BASE_PATHS_H_

namespace base {

class FilePath;

// 0, 10 to 100 and 118 upward are not keys.
enum BasePathKey {
  PATH_START = 0,

  DIR_CURRENT = 1,                 // the current directory, never cached
  DIR_EXECUTABLE = 2,              // directory of FILE_EXECUTABLE
  DIR_THIS_MODULE = 3,             // directory of FILE_THIS_MODULE
  DIR_TEMPORARY = 4,               // the temporary directory, no trailing separator
  FILE_EXECUTABLE = 5,             // the process's executable
  FILE_THIS_MODULE = 6,            // the module holding this code
  DIR_EXECUTABLE_GRANDPARENT = 7,  // two levels above DIR_EXECUTABLE
  DIR_DESKTOP = 8,                 // the user's desktop folder
  DIR_BASE_TEST_DATA = 9,          // DIR_EXECUTABLE_GRANDPARENT\base\test\data, if it exists

  PATH_END = 10,

  PATH_WIN_START = 100,

  DIR_WINDOWS_ROOT = 101,              // the Windows directory
  DIR_WINDOWS_SYSTEM = 102,            // the system directory
  DIR_PROGRAM_FILES_FOLDER = 103,      // Program Files
  DIR_PROGRAM_FILES_X86_FOLDER = 104,  // Program Files of 32-bit programs
  DIR_INTERNET_CACHE = 105,
  DIR_ALL_USERS_PROGRAMS_MENU = 106,
  DIR_PROGRAMS_MENU = 107,
  DIR_ROAMING_APP_DATA = 108,
  DIR_USER_PROFILE = 109,
  DIR_APP_DATA_LOCAL_LOW = 110,  // beside DIR_ROAMING_APP_DATA; Vista and later
  DIR_APP_DATA_LOCAL = 111,
  DIR_ALL_USERS_APP_DATA = 112,
  DIR_APPLICATION_SHORTCUTS = 113,  // Windows 8 and later
  DIR_ALL_USERS_DESKTOP = 114,
  DIR_QUICK_LAUNCH = 115,               // below DIR_ROAMING_APP_DATA
  DIR_QUICK_LAUNCH_DEFAULT_USER = 116,  // the same for the default user
  DIR_PINNED_TASKBAR_ITEMS = 117,       // below DIR_QUICK_LAUNCH

  PATH_WIN_END = 118,
};

// The providers of the path service, asked in this order. Each stores the
// path of a key it answers and returns true; for any other key, or when the
// location cannot be found, it returns false and leaves `result` untouched.
// Keys built on other keys are looked up through PathService::Get.
//
// Keys 5 to 8 and 101 to 117.
bool WindowsFolderProvider(int key, FilePath* result);
// Keys 2, 3, 4 and 9.
bool BasePathProvider(int key, FilePath* result);

// The temporary directory without trailing separators; false when the
// system's temporary path is empty or does not fit 259 units.
bool GetTempDirectoryPath(FilePath* path);
// Whether a file or directory exists at `path`.
bool PathExists(const FilePath& path);
// The roaming application data of the current user (or of the default user)
// followed by Microsoft\Internet Explorer\Quick Launch.
bool QuickLaunchPath(bool default_user, FilePath* path);

}  // namespace base

#endif  // BASE_BASE_PATHS_H_
