// What the platform says of the last LoadLibraryW/LoadLibraryExW that failed
// on the calling thread, beyond its error code.
//
// On Linux the layer keeps the system loader's own message of that failure
// (the dependency or the symbol it could not find, the file it found no image
// in), or the words of its own check of the files the loader would map, which
// name the file and the cause ("libx.so (needed by /app/Framework.dll): cut
// short"). Windows' loader reports nothing but the error code, so there the
// text is always empty. The text belongs to the last failed load of the
// thread; a load that succeeds leaves it as it was.
#ifndef WINAPI_MODULE_LOAD_ERROR_H_
#define WINAPI_MODULE_LOAD_ERROR_H_

#include "text/wide.h"

namespace winapi {

#if defined(_WIN32)
inline WideString LastModuleLoadFailureDetail() { return WideString(); }
#else
WideString LastModuleLoadFailureDetail();
#endif

}  // namespace winapi

#endif  // WINAPI_MODULE_LOAD_ERROR_H_
