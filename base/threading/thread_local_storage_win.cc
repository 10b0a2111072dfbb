#include "base/threading/thread_local_storage_win.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

#include "base/logging.h"

namespace base {

namespace {

// The process's one native index; TLS_OUT_OF_INDEXES until the first slot
// is allocated.
std::atomic<DWORD> g_native_tls_key{TLS_OUT_OF_INDEXES};
// The highest slot number handed out: the upper end of the exit scan.
std::atomic<int32_t> g_last_used_tls_key{0};
std::atomic<ThreadLocalStorage::TLSDestructorFunc>
    g_tls_destructors[ThreadLocalStorage::TLS_SLOT_COUNT];

// Destructors that store again are given this many passes in all.
constexpr int kMaxDestructorPasses = 64;

DWORD NativeIndex() {
  DWORD index = g_native_tls_key.load(std::memory_order_acquire);
  if (index != TLS_OUT_OF_INDEXES) return index;
  const DWORD fresh = TlsAlloc();
  if (fresh == TLS_OUT_OF_INDEXES) return TLS_OUT_OF_INDEXES;
  if (g_native_tls_key.compare_exchange_strong(index, fresh, std::memory_order_acq_rel))
    return fresh;
  // Another thread got there first; keep its index.
  TlsFree(fresh);
  return index;
}

// The calling thread's array, or null.
void** ThreadValues(DWORD index) { return static_cast<void**>(TlsGetValue(index)); }

}  // namespace

WINAPI_THREAD_EXIT_CALLBACK(&ThreadLocalStorage::OnThreadExit);

int ThreadLocalStorage::AllocateSlot(TLSDestructorFunc destructor) {
  if (NativeIndex() == TLS_OUT_OF_INDEXES) return 0;
  int32_t last = g_last_used_tls_key.load(std::memory_order_relaxed);
  do {
    if (last >= TLS_SLOT_COUNT - 1) return 0;
  } while (!g_last_used_tls_key.compare_exchange_weak(last, last + 1, std::memory_order_acq_rel));
  const int slot = last + 1;
  g_tls_destructors[slot].store(destructor, std::memory_order_release);
  return slot;
}

void* ThreadLocalStorage::GetValue(int slot) {
  const DWORD index = g_native_tls_key.load(std::memory_order_acquire);
  if (index == TLS_OUT_OF_INDEXES || slot <= 0 || slot >= TLS_SLOT_COUNT) return nullptr;
  void** values = ThreadValues(index);
  return values ? values[slot] : nullptr;
}

void ThreadLocalStorage::SetValue(int slot, void* value) {
  const DWORD index = g_native_tls_key.load(std::memory_order_acquire);
  if (index == TLS_OUT_OF_INDEXES || slot <= 0 || slot >= TLS_SLOT_COUNT) return;
  void** values = ThreadValues(index);
  if (!values) {
    if (!value) return;
    // Owned by the thread from here on; RunThreadExitDestructors frees it.
    values = new void*[TLS_SLOT_COUNT]();
    TlsSetValue(index, values);
  }
  values[slot] = value;
}

void ThreadLocalStorage::RunThreadExitDestructors() {
  const DWORD index = g_native_tls_key.load(std::memory_order_acquire);
  if (index == TLS_OUT_OF_INDEXES) return;
  std::unique_ptr<void*[]> heap_values(ThreadValues(index));
  if (!heap_values) return;

  // Destructors may read and store values of this thread; from here on they
  // work on this copy, and the heap array is gone.
  void* values[TLS_SLOT_COUNT];
  std::memcpy(values, heap_values.get(), sizeof(values));
  TlsSetValue(index, values);
  heap_values.reset();

  for (int pass = 1;; ++pass) {
    bool ran = false;
    for (int slot = g_last_used_tls_key.load(std::memory_order_acquire); slot > 0; --slot) {
      void* value = values[slot];
      const TLSDestructorFunc destructor = g_tls_destructors[slot].load(std::memory_order_acquire);
      if (!value || !destructor) continue;
      values[slot] = nullptr;
      destructor(value);
      ran = true;
    }
    if (pass == kMaxDestructorPasses) {
      NOTREACHED_AT("threading\\thread_local_storage_win", 141);
      break;
    }
    if (!ran) break;
  }
  TlsSetValue(index, nullptr);
}

void NTAPI ThreadLocalStorage::OnThreadExit(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_THREAD_DETACH || reason == DLL_PROCESS_DETACH) RunThreadExitDestructors();
}

}  // namespace base
