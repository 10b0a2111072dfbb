// The launcher's entry point.
#include <memory>

#include "base/at_exit.h"
#include "base/command_line.h"
#include "launcher/main_loader.h"
#include "winapi/windows_api.h"
#ifdef QAVORIN_FAILURE_NOTICE
#include "launcher/failure_notice.h"
#endif

extern "C" int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
  // The module's entry runs on this thread, in this single-threaded
  // apartment. A failure changes nothing the launcher does.
  CoInitialize(nullptr);
  {
    base::AtExitManager exit_manager;
    base::CommandLine::CreateForProcess();
    base::CommandLine::Current();

    std::unique_ptr<MainDllLoader> loader = std::make_unique<KeldrinDllLoader>();
    loader->LaunchApplication(instance);
#ifdef QAVORIN_FAILURE_NOTICE
    // The vendor's choice (a build setting): the person who started the
    // application learns that it did not run, and where the log says why.
    if (!loader->failure().empty()) ShowFailureNotice(loader->failure(), GetExeDirectory());
#endif
    loader->CallRelaunchExport();
    loader.reset();

    CoUninitialize();
  }  // the exit callbacks run here
  return 0;
}
