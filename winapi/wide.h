// Moved to text/wide.h; the names in namespace base remain until every
// caller uses the global ones.
#ifndef WINAPI_WIDE_H_
#define WINAPI_WIDE_H_

#include "text/wide.h"

namespace base {
using ::WideString;
using ::WideStringView;
}  // namespace base

#endif  // WINAPI_WIDE_H_
