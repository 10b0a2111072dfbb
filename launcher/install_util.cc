#include "launcher/install_util.h"

#include "base/logging.h"
#include "base/strings/string_util.h"
#include "winapi/windows_api.h"

bool IsOutsideProgramFiles(const WideString& directory) {
  WideChar program_files[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT,
                              program_files))) {
    NOTREACHED_AT("install_util", 21);
    return true;
  }
  return !base::BeginsWith(directory, program_files, false);
}
