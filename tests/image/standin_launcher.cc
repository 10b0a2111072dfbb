// Stand-in for Qavorin.exe while the launcher target does not exist: a GUI
// program with the Unicode entry point and a thread-exit callback listed in
// the image's thread-local-storage directory.
#include <windows.h>

extern "C" void NTAPI StandInThreadExitCallback(PVOID, DWORD, PVOID) {}

extern "C" __attribute__((section(".CRT$XLB"), used))
const PIMAGE_TLS_CALLBACK g_stand_in_thread_exit_callback = StandInThreadExitCallback;

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return 0; }
