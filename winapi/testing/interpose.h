// For the test library's definitions of API functions, which stand in front
// of the layer's in a test program.
#ifndef WINAPI_TESTING_INTERPOSE_H_
#define WINAPI_TESTING_INTERPOSE_H_

#include <dlfcn.h>

namespace winapi {
namespace testing {

// The layer's definition of `name`: the next one after this program's.
template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace testing
}  // namespace winapi

#endif  // WINAPI_TESTING_INTERPOSE_H_
