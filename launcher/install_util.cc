#include "launcher/install_util.h"

#include "base/logging.h"
#include "base/strings/string_util.h"
#include "winapi/windows_api.h"

namespace {

// The long form of `path`, or the path itself when the system cannot give
// one (a path that does not exist).
WideString LongForm(const WideString& path) {
  DWORD size = GetLongPathNameW(path.c_str(), nullptr, 0);
  // The size needed may grow between the calls if the path is renamed
  // meanwhile; a few tries, then the text as given.
  for (int attempt = 0; attempt < 3 && size > 0; ++attempt) {
    WideString buffer(size, 0);
    const DWORD length = GetLongPathNameW(path.c_str(), &buffer[0], size);
    if (length == 0) break;
    if (length < size) {
      buffer.resize(length);
      return buffer;
    }
    size = length;
  }
  return path;
}

}  // namespace

bool IsOutsideFolder(const WideString& directory, const WideString& program_files) {
  if (base::BeginsWith(directory, program_files, false)) return false;
  // Both long forms, which is safe with hostile paths: the long form of the
  // launcher's directory is where its file really lies, so a link can only
  // change the spelling by which an install was reached, never move it. A
  // link made outside Program Files that leads into it reaches a launcher
  // that lies under Program Files, where only an administrator puts one; a
  // link inside Program Files (an administrator's too) that leads out
  // resolves to a place outside, the per-user side. The folder's own long
  // form is where the system keeps it; its components are the
  // administrator's. Short 8.3 names on Windows name the same file as their
  // long names.
  return !base::BeginsWith(LongForm(directory), LongForm(program_files), false);
}

bool IsOutsideProgramFiles(const WideString& directory) {
  WideChar program_files[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT,
                              program_files))) {
    NOTREACHED_AT("install_util", 21);
    return true;
  }
  return IsOutsideFolder(directory, program_files);
}
