// The words for a module that did not load, or loaded without the export the
// launcher calls: what the system says, what it means, and what to do.
#ifndef LAUNCHER_LOAD_FAILURE_H_
#define LAUNCHER_LOAD_FAILURE_H_

#include <string>
#include <string_view>
#include <vector>

#include "text/wide.h"
#include "winapi/windows_api.h"

// The system's text for `error`, on one line: without its line break, with
// the insert "%1" read as `file_name`. Empty when the system has none.
std::string SystemErrorText(DWORD error, const std::string& file_name);

struct LoadFailure {
  // "error <code> (<system text>): <meaning>; <what to do>", and what the
  // platform's loader said when it said more than the code.
  std::string line;
  // The meaning alone, one clause ("it is a module for x86 (32-bit), and the
  // launcher is for x86-64").
  std::string cause;
};

// Why the load of the file at `path`, which exists, failed with `error`;
// `detail` is the loader's own message (empty on Windows). The file's header
// says whether it is a module and for which machine; the launcher's own
// image says which machine it is for.
LoadFailure DescribeLoadFailure(const WideString& path, DWORD error, const WideString& detail);

enum class ExportNameForm {
  kOther,      // not a spelling of the name
  kDecorated,  // a calling convention's decoration: "_Name@4", "Name@4", "@Name@8", "_Name"
  kMangled,    // a C++ compiler's mangling: "_Z...4Name...", "?Name@@..."
};

// How the export `exported` spells the function `wanted`.
ExportNameForm ClassifyExportName(std::string_view exported, std::string_view wanted);

// A sentence naming the first of `exports` that spells `wanted` decorated or
// mangled, and the fix; empty when none does.
std::string DescribeMisnamedExport(const std::vector<std::string>& exports,
                                   std::string_view wanted);

#endif  // LAUNCHER_LOAD_FAILURE_H_
