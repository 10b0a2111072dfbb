// A module in C++ that needs nothing but the header: its definitions get
// C linkage and the export attribute from the declarations.
#include <qavorin/module.h>

int QavorinInstance(QavorinInstanceHandle instance) { return instance ? 0 : 1; }

void RelaunchKeldrinWithNewCommandLineIfNeeded() {}
