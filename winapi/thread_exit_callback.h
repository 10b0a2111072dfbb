// WINAPI_THREAD_EXIT_CALLBACK on Windows: a callback in the image's
// thread-local-storage directory, which the system loader calls on every
// exiting thread (DLL_THREAD_DETACH), on the thread that ends the process
// (DLL_PROCESS_DETACH) and on attach as well.
//
// The mingw-w64 runtime builds the directory `_tls_used` whose callback array
// is every pointer placed in the sections ".CRT$XLA" to ".CRT$XLZ", in name
// order. An entry in ".CRT$XLB" comes before the runtime's own (".CRT$XLC",
// ".CRT$XLD"). Naming `_tls_used` makes the linker keep the directory even in
// an image that has no thread_local variables of its own. (The Linux form of
// the macro is in posix/threads.h.)
#ifndef WINAPI_THREAD_EXIT_CALLBACK_H_
#define WINAPI_THREAD_EXIT_CALLBACK_H_

#if defined(_WIN32)

#include <windows.h>

extern "C" const IMAGE_TLS_DIRECTORY _tls_used;

#define WINAPI_THREAD_EXIT_CALLBACK_CONCAT_(a, b) a##b
#define WINAPI_THREAD_EXIT_CALLBACK_NAME_(prefix, line) \
  WINAPI_THREAD_EXIT_CALLBACK_CONCAT_(prefix, line)

// Lists `function` (a PIMAGE_TLS_CALLBACK) as a thread-exit callback of the
// image, at namespace scope in a source of that image:
//   WINAPI_THREAD_EXIT_CALLBACK(&OnThreadExit);
#define WINAPI_THREAD_EXIT_CALLBACK(function)                                                   \
  __attribute__((                                                                               \
      used)) static const void* const WINAPI_THREAD_EXIT_CALLBACK_NAME_(winapi_tls_directory_,  \
                                                                        __LINE__) = &_tls_used; \
  __attribute__((used, section(".CRT$XLB"))) static PIMAGE_TLS_CALLBACK                         \
  WINAPI_THREAD_EXIT_CALLBACK_NAME_(winapi_thread_exit_callback_, __LINE__) = function

#endif  // _WIN32

#endif  // WINAPI_THREAD_EXIT_CALLBACK_H_
