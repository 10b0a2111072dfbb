/*
 * Counts initialisations per thread, which tells a first CoInitialize from a repeated one.
 */
#include "winapi/posix/com.h"

namespace {

thread_local int t_initialisations = 0;

}  // namespace

extern "C" {

HRESULT WINAPI CoInitialize(LPVOID) { return t_initialisations++ == 0 ? S_OK : S_FALSE; }

void WINAPI CoUninitialize() {
  if (t_initialisations > 0) --t_initialisations;
}

}  // extern "C"
