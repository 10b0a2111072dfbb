// Helpers shared by the POSIX implementation of the Windows API layer. Not
// part of the layer's interface: only files under winapi/posix include this.
#ifndef WINAPI_POSIX_INTERNAL_H_
#define WINAPI_POSIX_INTERNAL_H_

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "winapi/windows_api.h"

namespace winapi {
namespace internal {

// Length of a NUL-terminated UTF-16 string; 0 for null.
size_t WideLength(LPCWSTR text);

// UTF-16 <-> UTF-8 for the layer's own use (the system's own conversions live
// in base/strings, which sits above the layer). Malformed input becomes
// U+FFFD.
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
// becomes '/'. Null becomes the empty string. Lossless as above.
std::string PosixPathFromWindows(LPCWSTR path);
// A POSIX path in the Windows form that the layer reports: '/' becomes '\'.
// Lossless as above.
std::u16string WindowsPathFromPosix(std::string_view path);

// Maps an errno value to the closest system error code.
DWORD ErrorFromErrno(int error);

// The error for a POSIX path that does not exist (a file to open, a program
// to start): ERROR_FILE_NOT_FOUND when its folder exists (or it names none),
// ERROR_PATH_NOT_FOUND when the folder is missing too.
DWORD NotFoundError(const std::string& posix_path);

// What a doubled quote inside a quoted part does besides giving a literal
// quote: CommandLineToArgvW ends the quoted part there, while the C runtime
// that splits a started program's command line into its arguments keeps it
// going ("a""b c" is two words to the first, one to the second).
enum class DoubledQuote { kEndsQuoting, kKeepsQuoting };

// Splits a command line into words, for CommandLineToArgvW and CreateProcessW
// (it lives in shell.cc). The program word ends at the next quote when it
// starts with one, else at the first blank; no escapes apply to it. In the
// other words 2n backslashes before a quote give n backslashes and the quote
// opens or closes a quoted part, 2n+1 give n backslashes and a literal quote,
// and backslashes elsewhere are literal. Blanks are spaces and tabs. Empty
// text gives one empty program word.
std::vector<std::u16string> SplitCommandLine(std::u16string_view text, DoubledQuote doubled);

// Copies text plus a terminating NUL into a caller's buffer of `size` units
// when it fits. Returns the text's length (without NUL) when it fit, else the
// size needed including the NUL; the common convention of the directory and
// environment queries.
DWORD CopyOutOrRequiredSize(std::u16string_view text, LPWSTR buffer, DWORD size);

// Kernel objects behind HANDLEs (files, mutexes, processes). A HANDLE is the
// address of a KernelObject; CloseHandle and WaitForSingleObject dispatch
// through it. Objects are reference counted so that a handle closed on one
// thread while another waits on it stays valid for the waiter.
class KernelObject {
 public:
  KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;
  virtual ~KernelObject() = default;

  // Waits as WaitForSingleObject does: WAIT_OBJECT_0, WAIT_ABANDONED,
  // WAIT_TIMEOUT or WAIT_FAILED (with the last error set).
  virtual DWORD Wait(DWORD milliseconds);

  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

 private:
  std::atomic<int> refs_{1};
};

// Registers a new object and returns its handle (the table holds the one
// reference the object was born with).
HANDLE NewHandle(KernelObject* object);
// Looks up a live handle and adds a reference for the caller, or returns
// null with ERROR_INVALID_HANDLE set. The caller must Release() it.
KernelObject* ReferenceHandle(HANDLE handle);

// A reference to the object behind `handle` when it is a T, released on
// destruction. Otherwise get() is null and the last error is set:
// ERROR_INVALID_HANDLE, also for a live handle of another kind.
template <typename T>
class HandleReference {
 public:
  explicit HandleReference(HANDLE handle) {
    KernelObject* object = ReferenceHandle(handle);
    if (!object) return;
    object_ = dynamic_cast<T*>(object);
    if (!object_) {
      object->Release();
      SetLastError(ERROR_INVALID_HANDLE);
    }
  }
  ~HandleReference() {
    if (object_) object_->Release();
  }
  HandleReference(const HandleReference&) = delete;
  HandleReference& operator=(const HandleReference&) = delete;

  T* get() const { return object_; }

 private:
  T* object_ = nullptr;
};

// Drops the thread-exit callbacks that `module` registered; FreeLibrary
// calls it before the module's code goes away.
void ForgetThreadExitCallbacks(HMODULE module);

}  // namespace internal
}  // namespace winapi

#endif  // WINAPI_POSIX_INTERNAL_H_
