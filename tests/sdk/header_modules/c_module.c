/* A module in C: both exports print that they ran. On Windows the entry
 * names its argument HINSTANCE, the type the header declares. */
#include <stdio.h>

#include <qavorin/module.h>

#ifdef _WIN32
#include <windows.h>
int QavorinInstance(HINSTANCE instance) {
#else
int QavorinInstance(QavorinInstanceHandle instance) {
#endif
  printf("c_module: QavorinInstance %s\n", instance ? "given an instance" : "given null");
  fflush(stdout);
  return 0;
}

void RelaunchKeldrinWithNewCommandLineIfNeeded(void) {
  printf("c_module: RelaunchKeldrinWithNewCommandLineIfNeeded\n");
  fflush(stdout);
}
