// Starting contract_child (built beside the contract tests) and waiting for
// its answer.
#ifndef WINAPI_TESTS_CHILD_CONTRACT_CHILD_H_
#define WINAPI_TESTS_CHILD_CONTRACT_CHILD_H_

#include <string>

#include "text/test/wide_text.h"
#include "winapi/windows_api.h"

namespace contract_child {

typedef std::basic_string<WideChar> Text;

// The child's path: beside this executable, with this executable's suffix.
inline Text Path() {
  WideChar self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  Text path(self);
  const bool exe = path.size() > 4 && path.compare(path.size() - 4, 4, WIDE(".exe")) == 0;
  path.resize(path.rfind(WIDE('\\')) + 1);
  return path + WIDE("contract_child") + (exe ? WIDE(".exe") : WIDE(""));
}

// Starts the child with `arguments` after its own quoted path. The handles
// are the caller's to close.
inline bool Start(const std::string& arguments, PROCESS_INFORMATION* process) {
  const Text program = Path();
  Text command_line = WIDE("\"") + program + WIDE("\" ") + text::test::Widen(arguments);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  *process = PROCESS_INFORMATION();
  return CreateProcessW(program.c_str(), &command_line[0], nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, process) != FALSE;
}

// Runs the child to its end; its exit code, or -1 when it could not start.
inline long Run(const std::string& arguments) {
  PROCESS_INFORMATION process;
  if (!Start(arguments, &process)) return -1;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<long>(code);
}

}  // namespace contract_child

#endif  // WINAPI_TESTS_CHILD_CONTRACT_CHILD_H_
