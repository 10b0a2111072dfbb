// The failure notice: one message box for the person who started the
// application, when the launch ran no application. Built only into a
// launcher configured with QAVORIN_FAILURE_NOTICE (Windows).
#ifndef LAUNCHER_FAILURE_NOTICE_H_
#define LAUNCHER_FAILURE_NOTICE_H_

#include <string>

#include "text/wide.h"

// Shows a message box titled with the product's name (QAVORIN_PRODUCT_NAME),
// holding `cause` (UTF-8, one clause) and where debug.log lies in
// `log_directory`, and waits until it is closed. Nothing is shown when the
// process's window station is not the interactive one (a service, a
// scheduled task without a desktop). user32 is loaded only here.
void ShowFailureNotice(const std::string& cause, const WideString& log_directory);

#endif  // LAUNCHER_FAILURE_NOTICE_H_
