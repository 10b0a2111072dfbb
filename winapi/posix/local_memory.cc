/*
 * Puts both allocation pairs on malloc, calloc and free; only LocalAlloc sets an error code.
 */
#include "winapi/posix/local_memory.h"

#include <stdlib.h>

#include "winapi/posix/errors.h"

extern "C" {

HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes) {
  // malloc(0) may return null, which would look like a failure here.
  void* memory = (flags & LMEM_ZEROINIT) ? calloc(bytes ? bytes : 1, 1) : malloc(bytes ? bytes : 1);
  if (!memory) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return memory;
}

HLOCAL WINAPI LocalFree(HLOCAL memory) {
  free(memory);
  return nullptr;
}

LPVOID WINAPI CoTaskMemAlloc(SIZE_T bytes) { return malloc(bytes ? bytes : 1); }

void WINAPI CoTaskMemFree(LPVOID memory) { free(memory); }

}  // extern "C"
