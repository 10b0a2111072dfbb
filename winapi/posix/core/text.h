// Text helpers of the POSIX layer: UTF-8 <-> UTF-16, lossless file-name
// conversion, ASCII case folding and UTF-16LE bytes. Not part of the layer's
// interface: only files under winapi/posix and winapi/testing include this.
#ifndef WINAPI_POSIX_CORE_TEXT_H_
#define WINAPI_POSIX_CORE_TEXT_H_

#include <string>
#include <string_view>

#include "text/ascii_case.h"
#include "winapi/posix/types.h"

namespace winapi {
namespace internal {

// Length of a NUL-terminated UTF-16 string; 0 for null.
size_t WideLength(LPCWSTR text);

// UTF-16 <-> UTF-8 for the layer's own use, by the text library's codec
// (text/utf_codec.h): each malformed sequence becomes one U+FFFD.
std::string Utf8FromUtf16(std::u16string_view text);
std::string Utf8FromUtf16(LPCWSTR text);
std::u16string Utf16FromUtf8(std::string_view text);

// File names are bytes on POSIX and need not be UTF-8. These two convert
// them losslessly ("surrogate escape"): each byte that does not begin a valid
// UTF-8 sequence becomes the unpaired surrogate U+DC80..U+DCFF holding it, and
// such a surrogate becomes that byte again, so every existing name survives
// bytes -> UTF-16 -> bytes unchanged. Other unpaired surrogates, which no
// byte name yields, become U+FFFD. Escapes never stand for bytes below 0x80,
// so no separator, dot or NUL can arise from them.
std::string PathBytesFromUtf16(std::u16string_view text);
std::u16string Utf16FromPathBytes(std::string_view bytes);

// A path as given to the layer (either separator) in POSIX form: every '\'
// becomes '/'. Null becomes the empty string. Lossless as above. The
// long-path prefix "\\?\" is dropped, as Windows drops it; what follows it
// is a full path ("\\?\\home\u\x" is /home/u/x; without a separator of its
// own after the prefix the rest still starts at the root). A drive names
// the root: "C:\x", "c:/x" and "C:x" are /x, "C:\" and "C:" are /.
std::string PosixPathFromWindows(LPCWSTR path);
// Whether a path holds a wildcard ('*' or '?', the long-path prefix aside),
// which no file name may hold: file calls fail on it with
// ERROR_INVALID_NAME, as on Windows.
bool HasWildcard(LPCWSTR path);
// Whether a path holds a character no Windows file name may hold: a
// wildcard, '<', '>', '|', '"' or a control character (U+0001 to U+001F);
// file calls fail on it with ERROR_INVALID_NAME. The long-path prefix does
// not count.
bool HasInvalidNameCharacter(LPCWSTR path);
// A POSIX path in the Windows form that the layer reports: '/' becomes '\'.
// Lossless as above.
std::u16string WindowsPathFromPosix(std::string_view path);

// Copies text plus a terminating NUL into a caller's buffer of `size` units
// when it fits. Returns the text's length (without NUL) when it fit, else the
// size needed including the NUL; the common convention of the directory and
// environment queries.
DWORD CopyOutOrRequiredSize(std::u16string_view text, LPWSTR buffer, DWORD size);

// ASCII case folding, as the system does for the names it compares without
// case (modules, registry keys and values, switches): the text library's.
using text::EqualsIgnoringAsciiCase;
using text::FoldAsciiCase;
using text::FoldedAsciiCase;

// UTF-16 text as little-endian bytes (two per unit) and back, as files and
// registry values hold it. An odd trailing byte is dropped.
std::string PackUtf16Le(std::u16string_view text);
std::u16string UnpackUtf16Le(std::string_view bytes);

}  // namespace internal
}  // namespace winapi

#endif  // WINAPI_POSIX_CORE_TEXT_H_
