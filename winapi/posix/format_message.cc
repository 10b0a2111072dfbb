/*
 * Looks up a Windows error code in a constant table of UTF-16 texts and hands the caller a copy.
 * Flags, language, code and inserts are checked in that order before any output is touched, so a
 * refused call leaves the caller's buffer as it was. Failures return 0, which no table text can
 * have as its length.
 */
#include "winapi/posix/format_message.h"

#include <cstring>

#include "winapi/posix/errors.h"
#include "winapi/posix/local_memory.h"

namespace {

struct SystemMessage {
  DWORD code;
  const char16_t* text;
};

// The texts of the codes that the layer's calls set, as Windows words them.
constexpr SystemMessage kMessages[] = {
    {0, u"The operation completed successfully.\r\n"},
    {1, u"Incorrect function.\r\n"},
    {2, u"The system cannot find the file specified.\r\n"},
    {3, u"The system cannot find the path specified.\r\n"},
    {4, u"The system cannot open the file.\r\n"},
    {5, u"Access is denied.\r\n"},
    {6, u"The handle is invalid.\r\n"},
    {8, u"Not enough memory resources are available to process this command.\r\n"},
    {14, u"Not enough memory resources are available to complete this operation.\r\n"},
    {32, u"The process cannot access the file because it is being used by another process.\r\n"},
    {80, u"The file exists.\r\n"},
    {87, u"The parameter is incorrect.\r\n"},
    {122, u"The data area passed to a system call is too small.\r\n"},
    {123, u"The filename, directory name, or volume label syntax is incorrect.\r\n"},
    {126, u"The specified module could not be found.\r\n"},
    {127, u"The specified procedure could not be found.\r\n"},
    {193, u"%1 is not a valid Win32 application.\r\n"},
    {203, u"The system could not find the environment option that was entered.\r\n"},
    {206, u"The filename or extension is too long.\r\n"},
    {998, u"Invalid access to memory location.\r\n"},
    {1114, u"A dynamic link library (DLL) initialization routine failed.\r\n"},
};

// The low ten bits of a language id name the primary language, the bits above it the regional
// variant: 0x409 & 0x3ff gives 0x09 and passes, 0x407 gives 0x07 and is refused.
constexpr DWORD kPrimaryLanguageMask = 0x3ff;
constexpr DWORD kLanguageNeutral = 0x00;
constexpr DWORD kLanguageEnglish = 0x09;

size_t Length(const char16_t* text) {
  size_t length = 0;
  while (text[length]) ++length;
  return length;
}

}  // namespace

extern "C" {

DWORD WINAPI FormatMessageW(DWORD flags, LPCVOID, DWORD message_id, DWORD language_id,
                            LPWSTR buffer, DWORD size, va_list*) {
  // The null check serves both modes, since with FORMAT_MESSAGE_ALLOCATE_BUFFER `buffer` is really
  // the address of the caller's pointer.
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) ||
      (flags & (FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE)) || !buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const DWORD language = language_id & kPrimaryLanguageMask;
  if (language != kLanguageNeutral && language != kLanguageEnglish) {
    SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
    return 0;
  }
  const char16_t* text = nullptr;
  for (const SystemMessage& message : kMessages) {
    if (message.code == message_id) text = message.text;
  }
  if (!text) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  const size_t length = Length(text);
  if (!(flags & FORMAT_MESSAGE_IGNORE_INSERTS)) {
    // Comparing i + 1 with the length keeps the two-unit look-ahead inside the text. Code 193
    // begins with "%1", so it is refused here.
    for (size_t i = 0; i + 1 < length; ++i) {
      if (text[i] == u'%' && text[i + 1] >= u'1' && text[i + 1] <= u'9') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
    }
  }
  WideChar* target = buffer;
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    // `size` is a minimum here, not a limit: code 5 has 19 units, so size 0 allocates 20 and size
    // 64 allocates 64.
    const size_t units = length + 1 > size ? length + 1 : size;
    target = static_cast<WideChar*>(LocalAlloc(LMEM_FIXED, units * sizeof(WideChar)));
    if (!target) return 0;
    *reinterpret_cast<WideChar**>(buffer) = target;
  } else if (length + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // The extra unit copies the NUL, which the returned length leaves out.
  std::memcpy(target, text, (length + 1) * sizeof(WideChar));
  return static_cast<DWORD>(length);
}

}  // extern "C"
