// A directory of a test's own, for test programs on every platform (target
// winapi_scoped_temp_dir, which winapi_test_hooks brings along).
//
// It is made below the temporary directory ($TMPDIR, else /tmp, as the
// layer's GetTempPathW answers on POSIX; GetTempPathW's folder on Windows)
// under a name that nothing had before: on POSIX by mkdtemp, private to the
// user (mode 0700) whatever the umask; on Windows a random name that must be
// made new, never an existing folder taken over. A directory that cannot be
// made is an error the test cannot go on without: the constructor throws
// std::filesystem::filesystem_error, which GoogleTest reports as the test's
// failure. When the object goes, the directory goes with everything in it,
// also after a failed assertion; entries made read-only are made writable
// first, and on POSIX links inside are removed, never followed (the tests
// make no links on Windows, where std::filesystem follows directory links).
#ifndef WINAPI_TESTING_SCOPED_TEMP_DIR_H_
#define WINAPI_TESTING_SCOPED_TEMP_DIR_H_

#include <filesystem>
#include <string>

#include "text/wide.h"

namespace winapi {
namespace testing {

class ScopedTempDir {
 public:
  // `stem` begins the directory's name, so that one a killed test left
  // behind tells whose it was.
  explicit ScopedTempDir(const std::string& stem = "qavorin_test_");
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  // The path as std::filesystem and the platform's own calls take it (a
  // POSIX path on Linux).
  const std::filesystem::path& path() const { return path_; }
  // The path as the Windows API takes and gives it: '\' separators and none
  // at the end; on POSIX the layer's form ("\tmp\qavorin_test_Xa1b2C").
  const WideString& wide_path() const { return wide_path_; }
  // wide_path() + '\' + `name`; `name` may hold further components.
  WideString Child(WideStringView name) const;

 private:
  std::filesystem::path path_;
  WideString wide_path_;
};

}  // namespace testing
}  // namespace winapi

#endif  // WINAPI_TESTING_SCOPED_TEMP_DIR_H_
