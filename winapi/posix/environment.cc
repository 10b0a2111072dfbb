#include "winapi/posix/environment.h"

#include <errno.h>

#include <optional>
#include <string>

#include "winapi/posix/core/environment.h"
#include "winapi/posix/core/errors.h"
#include "winapi/posix/core/text.h"
#include "winapi/posix/errors.h"

namespace winapi {
namespace {

using internal::Utf16FromUtf8;
using internal::Utf8FromUtf16;

std::optional<std::u16string> ReadVariable(std::u16string_view name) {
  const std::optional<std::string> value = internal::FindVariableUtf8(Utf8FromUtf16(name));
  if (!value) return std::nullopt;
  return Utf16FromUtf8(*value);
}

std::u16string_view View(LPCWSTR text) {
  return std::u16string_view(text ? text : u"", internal::WideLength(text));
}

}  // namespace
}  // namespace winapi

using namespace winapi;

extern "C" {

DWORD WINAPI GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  const std::optional<std::u16string> value = ReadVariable(View(name));
  if (!value) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  return internal::CopyOutOrRequiredSize(*value, buffer, size);
}

BOOL WINAPI SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) {
  const std::u16string_view wide_name = View(name);
  // A name may begin with '=' ("=C:"), as on Windows; no other '=' is allowed.
  if (wide_name.empty() || wide_name.find(u'=', 1) != std::u16string_view::npos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string narrow_value = Utf8FromUtf16(value);
  if (!internal::SetVariableUtf8(Utf8FromUtf16(wide_name),
                                 value ? narrow_value.c_str() : nullptr)) {
    SetLastError(internal::ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

DWORD WINAPI ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) {
  const std::u16string_view text = View(source);
  std::u16string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t open = text.find(u'%', i);
    const size_t close = open == std::u16string_view::npos ? open : text.find(u'%', open + 1);
    if (close == std::u16string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, open - i));
    // An undefined name is kept with both of its '%': its closing one does
    // not open the next name.
    const std::optional<std::u16string> value =
        ReadVariable(text.substr(open + 1, close - open - 1));
    out.append(value ? std::u16string_view(*value) : text.substr(open, close - open + 1));
    i = close + 1;
  }
  const DWORD needed = static_cast<DWORD>(out.size() + 1);
  // Too small, a size query included: what fits, cut and terminated, and
  // ERROR_INSUFFICIENT_BUFFER besides the size needed.
  if (needed > size && (destination || size == 0)) SetLastError(ERROR_INSUFFICIENT_BUFFER);
  if (destination && size > 0) {
    if (needed > size) out.resize(size - 1);
    out.copy(reinterpret_cast<char16_t*>(destination), out.size());
    destination[out.size()] = 0;
  }
  return needed;
}

}  // extern "C"
