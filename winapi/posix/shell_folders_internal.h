// The folder mapping of the shell folders, which the system directories
// share. Not part of the layer's interface: only files under winapi/posix
// include this.
#ifndef WINAPI_POSIX_SHELL_FOLDERS_INTERNAL_H_
#define WINAPI_POSIX_SHELL_FOLDERS_INTERNAL_H_

#include <string>

namespace winapi {

// A system folder's POSIX path ("/usr", ...) below QAVORIN_FOLDER_ROOT when
// that is set.
std::string MappedSystemPath(const char* posix_path);

}  // namespace winapi

#endif  // WINAPI_POSIX_SHELL_FOLDERS_INTERNAL_H_
