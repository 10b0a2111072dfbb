// COM initialisation.
//
// The layer has no COM objects; it keeps what a caller can observe of the
// apartment: each thread's count of successful initialisations.
#ifndef WINAPI_POSIX_COM_H_
#define WINAPI_POSIX_COM_H_

#include "winapi/posix/types.h"

extern "C" {
// S_OK the first time on a thread, S_FALSE when the thread is already
// initialised; every success is balanced by one CoUninitialize.
HRESULT WINAPI CoInitialize(LPVOID reserved);
// Undoes one CoInitialize of the calling thread; nothing when there is none.
void WINAPI CoUninitialize();
}

#endif  // WINAPI_POSIX_COM_H_
