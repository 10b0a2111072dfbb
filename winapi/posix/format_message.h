// System message texts: FormatMessageW for the error codes the layer sets.
//
// Only FORMAT_MESSAGE_FROM_SYSTEM is served: a text of the system's message
// table (Windows' English texts, each ending with "\r\n"), in the neutral or
// English language. A text with inserts ("%1") needs
// FORMAT_MESSAGE_IGNORE_INSERTS and keeps them as written; the width bits
// (FORMAT_MESSAGE_MAX_WIDTH_MASK) are not applied.
#ifndef WINAPI_POSIX_FORMAT_MESSAGE_H_
#define WINAPI_POSIX_FORMAT_MESSAGE_H_

#include <cstdarg>

#include "winapi/posix/types.h"

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FF

#ifndef ERROR_MR_MID_NOT_FOUND
#define ERROR_MR_MID_NOT_FOUND 317
#endif
#ifndef ERROR_RESOURCE_LANG_NOT_FOUND
#define ERROR_RESOURCE_LANG_NOT_FOUND 1815
#endif

extern "C" {
// Writes the system's text for `message_id` into `buffer` (`size` units,
// the NUL included) and returns its length without the NUL; or, with
// FORMAT_MESSAGE_ALLOCATE_BUFFER, stores in *(LPWSTR*)buffer a LocalAlloc
// block holding it (at least `size` units), which the caller frees with
// LocalFree. 0 on failure: ERROR_MR_MID_NOT_FOUND for a code without a
// text, ERROR_RESOURCE_LANG_NOT_FOUND for a language other than neutral or
// English, ERROR_INSUFFICIENT_BUFFER when the text does not fit,
// ERROR_INVALID_PARAMETER for a source other than the system or inserts
// that are not ignored.
DWORD WINAPI FormatMessageW(DWORD flags, LPCVOID source, DWORD message_id, DWORD language_id,
                            LPWSTR buffer, DWORD size, va_list* arguments);
}  // extern "C"

#endif  // WINAPI_POSIX_FORMAT_MESSAGE_H_
