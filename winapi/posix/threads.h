// Critical sections, thread-local storage indexes, Sleep, and the image's
// thread-exit callback.
//
// A critical section is a recursive mutex: the owning thread may enter it
// again and must leave it as often as it entered. Entering spins up to the
// section's spin count (trying the lock) before it blocks.
//
// Thread-local storage follows Windows: TlsAlloc hands out one of 1088
// indexes, each reads as null on every thread until that thread stores a
// value, and TlsFree forgets the values of every thread, so a reused index
// reads as null again.
//
// Thread-exit callback: Windows calls the callbacks listed in an image's
// thread-local-storage directory on every exiting thread (DLL_THREAD_DETACH)
// and on the thread that ends the process (DLL_PROCESS_DETACH). Here the layer
// does the same for the callbacks registered with WINAPI_THREAD_EXIT_CALLBACK:
// DLL_THREAD_DETACH on every exiting thread that has stored a thread-local
// value (a thread that never did has nothing for the callback to see) and
// DLL_PROCESS_DETACH once from exit(), each while that thread's values are
// still readable through TlsGetValue. Attach notifications are not sent.
#ifndef WINAPI_POSIX_THREADS_H_
#define WINAPI_POSIX_THREADS_H_

#include "winapi/posix/types.h"

#define TLS_MINIMUM_AVAILABLE 64
#define TLS_OUT_OF_INDEXES 0xFFFFFFFFu

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

typedef VOID(NTAPI* PIMAGE_TLS_CALLBACK)(PVOID module, DWORD reason, PVOID reserved);

// The storage of the recursive mutex. Callers only pass its address to the
// calls below. Its size and alignment are those of the Windows structure for
// the pointer size (40 bytes on 64-bit, 24 on 32-bit x86), which the C
// library's mutex fills exactly there; elsewhere it is as large as that
// mutex needs.
#if defined(__x86_64__) || defined(__i386__)
#define WINAPI_CRITICAL_SECTION_SIZE (sizeof(void*) == 8 ? 40 : 24)
#else
#define WINAPI_CRITICAL_SECTION_SIZE 64
#endif
typedef struct _RTL_CRITICAL_SECTION {
  alignas(void*) unsigned char Opaque[WINAPI_CRITICAL_SECTION_SIZE];
} RTL_CRITICAL_SECTION, CRITICAL_SECTION, *PCRITICAL_SECTION, *LPCRITICAL_SECTION;

extern "C" {
// Always succeeds and returns TRUE. The spin count is accepted and not used:
// a thread that finds the section taken waits in the kernel at once.
BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spin_count);
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section);
// TRUE when the calling thread now owns the section (also when it already
// did), FALSE when another thread owns it; never waits.
BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION section);
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section);
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section);

// TLS_OUT_OF_INDEXES with ERROR_NO_MORE_ITEMS when every index is taken.
DWORD WINAPI TlsAlloc();
// The calling thread's value, with the last error set to 0; null with
// ERROR_INVALID_PARAMETER for an index out of range.
LPVOID WINAPI TlsGetValue(DWORD index);
// FALSE with ERROR_INVALID_PARAMETER for an index out of range.
BOOL WINAPI TlsSetValue(DWORD index, LPVOID value);
// FALSE with ERROR_INVALID_PARAMETER for an index that is not allocated.
BOOL WINAPI TlsFree(DWORD index);

// Sleep(0) gives up the rest of the time slice; INFINITE never returns.
void WINAPI Sleep(DWORD milliseconds);
}

namespace winapi {

// Adds a thread-exit callback; used by WINAPI_THREAD_EXIT_CALLBACK. Returns
// true so that it can initialise a static flag.
bool RegisterThreadExitCallback(PIMAGE_TLS_CALLBACK callback);

}  // namespace winapi

#define WINAPI_THREAD_EXIT_CALLBACK_CONCAT_(a, b) a##b
#define WINAPI_THREAD_EXIT_CALLBACK_NAME_(line) \
  WINAPI_THREAD_EXIT_CALLBACK_CONCAT_(winapi_thread_exit_callback_, line)

// Lists `function` (a PIMAGE_TLS_CALLBACK) as a thread-exit callback of the
// image, at namespace scope in a source of that image:
//   WINAPI_THREAD_EXIT_CALLBACK(&OnThreadExit);
#define WINAPI_THREAD_EXIT_CALLBACK(function)                                      \
  [[maybe_unused]] static const bool WINAPI_THREAD_EXIT_CALLBACK_NAME_(__LINE__) = \
      ::winapi::RegisterThreadExitCallback(function)

#endif  // WINAPI_POSIX_THREADS_H_
