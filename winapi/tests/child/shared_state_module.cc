// A module for the shared-state contract test, built beside it as
// "shared_state_module.dll": it makes a handle, sets the last error, uses
// TLS and lists a thread-exit callback, all through the API, so that the
// test can see that the module and the program share one process state.
#include <atomic>

#include "winapi/windows_api.h"

#if defined(_WIN32)
#define SHARED_STATE_EXPORT __declspec(dllexport)
#else
#define SHARED_STATE_EXPORT __attribute__((visibility("default")))
#endif

namespace {

// The index whose value the callback records on each ending thread.
std::atomic<DWORD> g_watched_index{TLS_OUT_OF_INDEXES};
std::atomic<void*> g_seen_value{nullptr};
std::atomic<void*> g_seen_module{nullptr};

void NTAPI RecordThreadExit(PVOID module, DWORD reason, PVOID) {
  const DWORD index = g_watched_index.load();
  if (reason != DLL_THREAD_DETACH || index == TLS_OUT_OF_INDEXES) return;
  if (void* value = TlsGetValue(index)) {
    g_seen_value = value;
    g_seen_module = module;
  }
}

WINAPI_THREAD_EXIT_CALLBACK(&RecordThreadExit);

}  // namespace

extern "C" {

// An unnamed mutex, not owned; the last error is `last_error` afterwards.
SHARED_STATE_EXPORT HANDLE SharedStateMakeMutex(DWORD last_error) {
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  SetLastError(last_error);
  return mutex;
}

SHARED_STATE_EXPORT BOOL SharedStateCloseHandle(HANDLE handle) { return CloseHandle(handle); }

SHARED_STATE_EXPORT DWORD SharedStateTlsAlloc() { return TlsAlloc(); }

SHARED_STATE_EXPORT BOOL SharedStateTlsSetValue(DWORD index, void* value) {
  return TlsSetValue(index, value);
}

SHARED_STATE_EXPORT void* SharedStateTlsGetValue(DWORD index) { return TlsGetValue(index); }

// From now on the callback records the value of `index` on ending threads.
SHARED_STATE_EXPORT void SharedStateWatch(DWORD index) {
  g_seen_value = nullptr;
  g_seen_module = nullptr;
  g_watched_index = index;
}

SHARED_STATE_EXPORT void* SharedStateSeenValue() { return g_seen_value; }
SHARED_STATE_EXPORT void* SharedStateSeenModule() { return g_seen_module; }

}  // extern "C"
