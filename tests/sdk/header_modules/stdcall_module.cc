// Exports defined WINAPI: on 32-bit Windows their names would be decorated
// (QavorinInstance@4), and the header's declaration refuses them.
#include <qavorin/module.h>
#include <windows.h>

int WINAPI QavorinInstance(HINSTANCE instance) { return instance != nullptr; }

void WINAPI RelaunchKeldrinWithNewCommandLineIfNeeded(void) {}
