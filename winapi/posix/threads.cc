#include "winapi/posix/threads.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>

#include "winapi/posix/errors.h"
#include "winapi/posix/threads_internal.h"

namespace {

// ---- Critical sections ----

static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION::Opaque),
              "the mutex must fit the section's storage");
static_assert(alignof(pthread_mutex_t) <= alignof(void*),
              "the section's storage is aligned as a pointer");

pthread_mutex_t* MutexOf(LPCRITICAL_SECTION section) {
  return std::launder(reinterpret_cast<pthread_mutex_t*>(section->Opaque));
}

// ---- Thread-local storage ----

// As many indexes as Windows offers: 64 plus 1024 expansion slots.
constexpr DWORD kIndexCount = 1088;

// A thread's value for one index, valid only while `generation` matches the
// index's current generation. TlsAlloc and TlsFree advance the generation,
// which forgets the value in every thread without touching other threads'
// memory.
struct Cell {
  void* value;
  uint32_t generation;
};

struct ThreadValues {
  Cell cells[kIndexCount];
};

std::mutex g_index_lock;
bool g_index_allocated[kIndexCount];
std::atomic<uint32_t> g_index_generation[kIndexCount];

// The calling thread's values, created by its first non-null TlsSetValue.
// A plain pointer, so that it stays readable until the thread is gone: the
// thread-exit callbacks run after C++ thread_local objects are destroyed.
thread_local ThreadValues* t_values = nullptr;
// Set once the thread's exit callbacks have run, so that they run once.
thread_local bool t_detached = false;

// ---- Thread-exit callbacks ----

constexpr int kMaxCallbacks = 8;

struct ExitCallback {
  PIMAGE_TLS_CALLBACK callback;
  HMODULE module;
};

// Held while callbacks run, as the loader lock is on Windows: FreeLibrary
// takes it to drop the callbacks of a module that goes away, so that none
// runs once its code is unmapped. Recursive, because a callback may load or
// free a module.
std::recursive_mutex g_callback_lock;
ExitCallback g_callbacks[kMaxCallbacks];
int g_callback_count = 0;
bool g_process_exit_registered = false;

// Its destructor is how the layer learns that a thread ends: every thread
// that has values holds them as this key's value too.
pthread_key_t g_exit_key;
pthread_once_t g_exit_key_once = PTHREAD_ONCE_INIT;

void RunExitCallbacks(DWORD reason) {
  std::lock_guard<std::recursive_mutex> hold(g_callback_lock);
  for (int i = 0; i < g_callback_count; ++i)
    g_callbacks[i].callback(g_callbacks[i].module, reason, nullptr);
}

void OnThreadEnding(void* values) {
  if (!t_detached) {
    t_detached = true;
    RunExitCallbacks(DLL_THREAD_DETACH);
  }
  if (t_values == values) t_values = nullptr;
  delete static_cast<ThreadValues*>(values);
}

void CreateExitKey() { pthread_key_create(&g_exit_key, &OnThreadEnding); }

// exit() does not end the calling thread through its key destructors, so the
// exiting thread is notified, and its values freed, here.
void OnProcessExit() {
  t_detached = true;
  RunExitCallbacks(DLL_PROCESS_DETACH);
  if (ThreadValues* values = t_values) {
    t_values = nullptr;
    pthread_setspecific(g_exit_key, nullptr);
    delete values;
  }
}

ThreadValues* ValuesForWrite() {
  if (!t_values) {
    // Owned by the thread from here on: freed by OnThreadEnding when the
    // thread ends, or by OnProcessExit.
    t_values = new ThreadValues();
    pthread_once(&g_exit_key_once, &CreateExitKey);
    pthread_setspecific(g_exit_key, t_values);
  }
  return t_values;
}

}  // namespace

namespace winapi {

bool RegisterThreadExitCallback(PIMAGE_TLS_CALLBACK callback) {
  std::lock_guard<std::recursive_mutex> hold(g_callback_lock);
  if (!callback || g_callback_count == kMaxCallbacks) return false;
  // Callbacks receive the handle of the image that lists them: the address
  // at which that image starts.
  Dl_info info = {};
  HMODULE module = nullptr;
  if (dladdr(reinterpret_cast<void*>(callback), &info) && info.dli_fbase)
    module = static_cast<HMODULE>(info.dli_fbase);
  g_callbacks[g_callback_count++] = ExitCallback{callback, module};
  if (!g_process_exit_registered) {
    g_process_exit_registered = true;
    std::atexit(&OnProcessExit);
  }
  return true;
}

namespace internal {

void ForgetThreadExitCallbacks(HMODULE module) {
  std::lock_guard<std::recursive_mutex> hold(g_callback_lock);
  int kept = 0;
  for (int i = 0; i < g_callback_count; ++i) {
    if (g_callbacks[i].module != module) g_callbacks[kept++] = g_callbacks[i];
  }
  g_callback_count = kept;
}

}  // namespace internal
}  // namespace winapi

extern "C" {

BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section,
                                                  DWORD /*spin_count*/) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(new (section->Opaque) pthread_mutex_t, &attributes);
  pthread_mutexattr_destroy(&attributes);
  return TRUE;
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section) {
  pthread_mutex_lock(MutexOf(section));
}

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  return pthread_mutex_trylock(MutexOf(section)) == 0 ? TRUE : FALSE;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section) {
  pthread_mutex_unlock(MutexOf(section));
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section) {
  pthread_mutex_t* mutex = MutexOf(section);
  pthread_mutex_destroy(mutex);
  mutex->~pthread_mutex_t();
}

DWORD WINAPI TlsAlloc() {
  std::lock_guard<std::mutex> hold(g_index_lock);
  for (DWORD index = 0; index < kIndexCount; ++index) {
    if (!g_index_allocated[index]) {
      g_index_allocated[index] = true;
      g_index_generation[index].fetch_add(1, std::memory_order_relaxed);
      return index;
    }
  }
  SetLastError(ERROR_NO_MORE_ITEMS);
  return TLS_OUT_OF_INDEXES;
}

LPVOID WINAPI TlsGetValue(DWORD index) {
  if (index >= kIndexCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* value = nullptr;
  if (const ThreadValues* values = t_values) {
    const Cell& cell = values->cells[index];
    if (cell.generation == g_index_generation[index].load(std::memory_order_relaxed))
      value = cell.value;
  }
  SetLastError(ERROR_SUCCESS);
  return value;
}

BOOL WINAPI TlsSetValue(DWORD index, LPVOID value) {
  if (index >= kIndexCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Storing null where nothing was stored changes nothing; it must not make
  // a value block (and an exit notification) for the thread.
  if (!value && !t_values) return TRUE;
  ValuesForWrite()->cells[index] =
      Cell{value, g_index_generation[index].load(std::memory_order_relaxed)};
  return TRUE;
}

BOOL WINAPI TlsFree(DWORD index) {
  std::lock_guard<std::mutex> hold(g_index_lock);
  if (index >= kIndexCount || !g_index_allocated[index]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  g_index_allocated[index] = false;
  g_index_generation[index].fetch_add(1, std::memory_order_relaxed);
  return TRUE;
}

void WINAPI Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  if (milliseconds == INFINITE) {
    for (;;) pause();
  }
  timespec remaining = {static_cast<time_t>(milliseconds / 1000),
                        static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // extern "C"
