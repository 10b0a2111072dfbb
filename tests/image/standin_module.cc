// Stand-in for the development Framework.dll while its target does not exist.
#include <windows.h>

extern "C" __declspec(dllexport) int QavorinInstance(HINSTANCE) { return 0; }
extern "C" __declspec(dllexport) void RelaunchKeldrinWithNewCommandLineIfNeeded() {}
