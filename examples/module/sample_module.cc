// A sample Framework.dll. Its entry export logs one line to the launcher's
// debug.log through the utility library, then prints what it received: the
// version the launcher found it under, the switches of its command line (the
// launcher's own --keldrin-version= among them) and its plain arguments. The
// relaunch export prints that it ran.
//
// Run by the launcher, whose standard output it shares:
//
//   Qavorin.exe --keldrin-version=2.0 one "two words" > run.txt
//
//   sample_module: QavorinInstance: the launcher's instance, Framework_VERSION="2.0"
//   sample_module: switch keldrin-version="2.0"
//   sample_module: argument "one"
//   sample_module: argument "two words"
//   sample_module: RelaunchKeldrinWithNewCommandLineIfNeeded
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <qavorin/module.h>

#include "base/command_line.h"
#include "base/environment.h"
#include "base/logging.h"
#include "base/strings/utf_string_conversions.h"
#include "winapi/windows_api.h"

namespace {

void Print(const std::string& line) {
  std::printf("sample_module: %s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

// HINSTANCE is the type qavorin/module.h declares the argument with.
int QavorinInstance(HINSTANCE instance) {
  // The module holds its own copy of the library: its process-wide command
  // line is made here, from the same process text the launcher read.
  base::CommandLine::CreateForProcess();
  const base::CommandLine& command_line = *base::CommandLine::Current();

  // Framework_VERSION as the launcher set it: through the Windows API, not
  // the C runtime's copy of the environment.
  std::string version = "(unset)";
  std::unique_ptr<base::Environment> environment = base::Environment::CreateForProcess();
  environment->GetVariable("Framework_VERSION", &version);

  // One line in debug.log beside Qavorin.exe, under the same lock as the
  // launcher's own lines. WARNING goes to the file only; ERROR would also
  // go to standard error.
  LOG_AT("sample_module", __LINE__, base::LOG_WARNING)
      << "sample module running, Framework_VERSION=\"" << version << "\"";

  const bool launcher_instance = instance == GetModuleHandleW(nullptr);
  Print(std::string("QavorinInstance: ") +
        (launcher_instance ? "the launcher's instance" : "another instance") +
        ", Framework_VERSION=\"" + version + "\"");
  for (const auto& entry : command_line.switch_values())
    Print("switch " + entry.first + "=\"" + base::Utf8FromWide(entry.second) + "\"");
  const std::vector<WideString>& words = command_line.words();
  for (size_t i = command_line.first_argument_index(); i < words.size(); ++i)
    Print("argument \"" + base::Utf8FromWide(words[i]) + "\"");
  return 0;
}

void RelaunchKeldrinWithNewCommandLineIfNeeded(void) {
  Print("RelaunchKeldrinWithNewCommandLineIfNeeded");
}
