// Wide text: UTF-16 on every platform.
//
// Windows spells a UTF-16 unit `wchar_t`; elsewhere `wchar_t` is 32 bits, so
// the unit is `char16_t`. Everything in this project that holds wide text uses
// `WideChar`, `WideString` and the `WIDE("...")` literal, never `wchar_t` or
// `L"..."` directly, so the same source compiles on both.
#ifndef TEXT_WIDE_H_
#define TEXT_WIDE_H_

#include <string>
#include <string_view>

#if defined(_WIN32)
typedef wchar_t WideChar;
#define WIDE_LITERAL_(s) L##s
#else
typedef char16_t WideChar;
#define WIDE_LITERAL_(s) u##s
#endif

static_assert(sizeof(WideChar) == 2, "wide text is UTF-16");

// A UTF-16 literal: WIDE("Framework.dll").
#define WIDE(s) WIDE_LITERAL_(s)

using WideString = std::basic_string<WideChar>;
using WideStringView = std::basic_string_view<WideChar>;

#endif  // TEXT_WIDE_H_
