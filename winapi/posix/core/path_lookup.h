// File names looked up without regard to case, as Windows programs expect
// them to be found on Linux. Not part of the layer's interface: only files
// under winapi/posix and the layer's tests include this.
//
// Every call that takes a path first uses the exact name (one system call,
// as before); only when that fails because a component is missing does it
// ask FindPathIgnoringCase for the name to use instead, and try once more.
#ifndef WINAPI_POSIX_CORE_PATH_LOOKUP_H_
#define WINAPI_POSIX_CORE_PATH_LOOKUP_H_

#include <errno.h>

#include <string>

namespace winapi {
namespace internal {

// Replaces the components of `posix_path` (POSIX form, relative paths taken
// from the current directory) that do not exist by an existing name of the
// same folder that is equal to them under ASCII case folding, from the first
// component on, and returns whether anything was replaced.
//
// - A component that exists as given is kept: the exact name always wins.
// - Of several names that match a missing one (only possible where the file
//   system is case-sensitive, "File" and "FILE" beside each other), the
//   first in byte order is taken, so the choice does not depend on the
//   order in which the folder lists them.
// - Once a component matches nothing, it and the rest stay as given: a
//   create then makes that name, and the error of a failed open is worked
//   out on the rest as before.
// - "", "." and ".." are kept as they are and symbolic links are followed by
//   the system as for the exact name, so a path found this way reaches no
//   place its exact spelling could not reach.
//
// Only ASCII letters fold: Linux names are bytes that need not be UTF-8, and
// a byte-wise ASCII fold can never match part of a multi-byte sequence, while
// a Unicode fold would need tables and a decision for names that are not
// text. Names the system uses are ASCII.
bool FindPathIgnoringCase(std::string* posix_path);

// Runs `call(*posix_path)`, a system call that returns a negative value and
// sets errno on failure. When it fails with ENOENT and FindPathIgnoringCase
// finds another name, that name is stored in `*posix_path` and the call runs
// once more on it; otherwise errno is left as the first call set it.
template <typename Call>
auto CallIgnoringCase(std::string* posix_path, Call call) -> decltype(call(*posix_path)) {
  auto result = call(*posix_path);
  if (result >= 0 || errno != ENOENT) return result;
  if (FindPathIgnoringCase(posix_path)) return call(*posix_path);
  errno = ENOENT;
  return result;
}

}  // namespace internal
}  // namespace winapi

#endif  // WINAPI_POSIX_CORE_PATH_LOOKUP_H_
