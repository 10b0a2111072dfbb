// Where well-known locations are, by key (see base_paths.h).
//
//   base::FilePath exe_dir;
//   if (base::PathService::Get(base::DIR_EXECUTABLE, &exe_dir)) ...
//
// Answers are computed once by a fixed chain of providers and cached for the
// life of the service, which ends when the exit manager runs; only
// DIR_CURRENT is read afresh on every call. A path the providers give with a
// ".." component is made absolute first.
#ifndef BASE_PATH_SERVICE_H_
#define BASE_PATH_SERVICE_H_

#include "base/base_paths.h"

namespace base {

class FilePath;

class PathService {
 public:
  // Stores the location of `key` in *result and returns true, or returns
  // false and leaves *result as it was. Callable from any thread, and from
  // inside a provider. `result` must not be null.
  static bool Get(int key, FilePath* result);
};

}  // namespace base

#endif  // BASE_PATH_SERVICE_H_
