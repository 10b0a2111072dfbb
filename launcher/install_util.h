// Where the launcher is installed.
#ifndef LAUNCHER_INSTALL_UTIL_H_
#define LAUNCHER_INSTALL_UTIL_H_

#include "text/wide.h"

// True when `directory` does not begin with the Program Files folder (letter
// case aside), or when that folder is not available; then the per-user
// registry applies, otherwise the per-machine one. A plain text prefix: a
// sibling such as "C:\Program Files (x86)\App" of "C:\Program Files" counts
// as inside. Both are compared as given and in their long forms (short 8.3
// names spelled out on Windows, links resolved on Linux), so that another
// spelling of the same folder counts as inside too.
bool IsOutsideProgramFiles(const WideString& directory);

// The prefix test of IsOutsideProgramFiles for a Program Files folder given
// as `program_files`.
bool IsOutsideFolder(const WideString& directory, const WideString& program_files);

#endif  // LAUNCHER_INSTALL_UTIL_H_
