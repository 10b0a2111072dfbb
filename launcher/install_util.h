// Where the launcher is installed.
#ifndef LAUNCHER_INSTALL_UTIL_H_
#define LAUNCHER_INSTALL_UTIL_H_

#include "text/wide.h"

// True when `directory` does not begin with the Program Files folder (letter
// case aside), or when that folder is not available; then the per-user
// registry applies, otherwise the per-machine one. A plain text prefix: a
// sibling such as "C:\Program Files (x86)\App" of "C:\Program Files" counts
// as inside.
bool IsOutsideProgramFiles(const WideString& directory);

#endif  // LAUNCHER_INSTALL_UTIL_H_
