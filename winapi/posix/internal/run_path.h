// The folders of a run path (DT_RPATH, DT_RUNPATH) or of LD_LIBRARY_PATH as
// the system loader makes them: $ORIGIN, $PLATFORM and $LIB (also written
// ${ORIGIN}, ...) replaced, an element whose token has no value dropped,
// each folder once, in the order given.
//
// Private to the layer's module check.
#ifndef WINAPI_POSIX_INTERNAL_RUN_PATH_H_
#define WINAPI_POSIX_INTERNAL_RUN_PATH_H_

#include <string>
#include <string_view>
#include <vector>

namespace winapi {
namespace internal {

// The values the loader gives the tokens; an empty one has none (an element
// naming it is dropped, a needed name holding it cannot be loaded).
struct DynamicStringValues {
  std::string origin;    // the folder of the object whose run path or needed name it is
  std::string platform;  // the processor's platform name (AT_PLATFORM)
  std::string lib;       // the system's library folder below the root ("lib/x86_64-linux-gnu")
};

// `text` with the tokens replaced; false when a token it holds has no value.
// A '$' that starts no known token stays as it is.
bool ExpandDynamicStrings(std::string_view text, const DynamicStringValues& values,
                          std::string* out);

// The folders of `list`, each ending in '/' (its trailing slashes folded to
// one) or empty for the current folder (an empty element), each once.
// `separators` is ":" for a run path; the loader splits LD_LIBRARY_PATH at
// ":" and ";".
std::vector<std::string> RunPathFolders(std::string_view list, const DynamicStringValues& values,
                                        std::string_view separators = ":");

// The folder $ORIGIN names for an object opened as `realname`: the name up
// to its last '/' ("/" for an object in the root), below `current_folder`
// when `realname` is relative.
std::string OriginOf(const std::string& realname, const std::string& current_folder);

}  // namespace internal
}  // namespace winapi

#endif  // WINAPI_POSIX_INTERNAL_RUN_PATH_H_
