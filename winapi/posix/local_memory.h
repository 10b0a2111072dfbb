// Local memory and COM task memory: blocks of the C library's heap.
#ifndef WINAPI_POSIX_LOCAL_MEMORY_H_
#define WINAPI_POSIX_LOCAL_MEMORY_H_

#include "winapi/posix/types.h"

#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

extern "C" {
// A block of `bytes` (of one byte for 0), zeroed with LMEM_ZEROINIT; null
// with ERROR_NOT_ENOUGH_MEMORY when there is no memory for it.
HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes);
// Frees a LocalAlloc block (null is ignored); returns null on success.
HLOCAL WINAPI LocalFree(HLOCAL memory);
// A block of `bytes` (of one byte for 0) for CoTaskMemFree; null when there
// is no memory for it.
LPVOID WINAPI CoTaskMemAlloc(SIZE_T bytes);
// Frees a CoTaskMemAlloc block; null is ignored.
void WINAPI CoTaskMemFree(LPVOID memory);
}

#endif  // WINAPI_POSIX_LOCAL_MEMORY_H_
