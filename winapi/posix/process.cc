#include "winapi/posix/process.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "winapi/posix/command_line_internal.h"
#include "winapi/posix/core/environment.h"
#include "winapi/posix/core/errors.h"
#include "winapi/posix/core/handles.h"
#include "winapi/posix/core/path_lookup.h"
#include "winapi/posix/core/text.h"
#include "winapi/posix/errors.h"
#include "winapi/posix/handles.h"
#include "winapi/posix/parent_command_line.h"

namespace winapi {
namespace internal {
namespace {

// The exception code Windows reports for a process ended by the fault that
// the signal stands for.
DWORD ExitCodeForSignal(int signal_number) {
  switch (signal_number) {
    case SIGTRAP:
      return 0x80000003u;  // STATUS_BREAKPOINT
    case SIGSEGV:
    case SIGBUS:
      return 0xC0000005u;  // STATUS_ACCESS_VIOLATION
    case SIGILL:
      return 0xC000001Du;  // STATUS_ILLEGAL_INSTRUCTION
    case SIGFPE:
      return 0xC0000094u;  // STATUS_INTEGER_DIVIDE_BY_ZERO
    case SIGABRT:
      return 3;  // what abort() exits with on Windows
    case SIGINT:
      return 0xC000013Au;  // STATUS_CONTROL_C_EXIT
    default:
      return 1;  // as after TerminateProcess(process, 1)
  }
}

// A started child. Shared by its process and thread handles.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  }
  ~ChildProcess() {
    if (pidfd_ >= 0) close(pidfd_);
    // Collects the exit status if it is there; a child still running when
    // its last handle closes is left to run.
    Reap();
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  DWORD Wait(DWORD milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(milliseconds == INFINITE ? 0 : milliseconds);
    for (;;) {
      if (Reap()) return WAIT_OBJECT_0;
      int timeout = -1;
      if (milliseconds != INFINITE) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return WAIT_TIMEOUT;
        timeout = left > INT_MAX ? INT_MAX : static_cast<int>(left);
      }
      if (pidfd_ >= 0) {
        struct pollfd ready = {pidfd_, POLLIN, 0};
        poll(&ready, 1, timeout);
      } else {
        // Without a process descriptor, look again every few milliseconds.
        std::this_thread::sleep_for(
            std::chrono::milliseconds(timeout < 0 || timeout > 5 ? 5 : timeout));
      }
    }
  }

  // STILL_ACTIVE while running.
  DWORD ExitCode() {
    Reap();
    std::lock_guard<std::mutex> hold(lock_);
    return reaped_ ? exit_code_ : STILL_ACTIVE;
  }

 private:
  // True once the child has ended and its status is known.
  bool Reap() {
    std::lock_guard<std::mutex> hold(lock_);
    if (reaped_) return true;
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == 0) return false;
    if (done < 0) {
      if (errno == EINTR) return false;
      // Somebody else collected it; its code is lost.
      exit_code_ = 0;
    } else if (WIFEXITED(status)) {
      exit_code_ = static_cast<DWORD>(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
      exit_code_ = ExitCodeForSignal(WTERMSIG(status));
    } else {
      return false;
    }
    reaped_ = true;
    return true;
  }

  const pid_t pid_;
  int pidfd_ = -1;
  std::mutex lock_;
  bool reaped_ = false;
  DWORD exit_code_ = 0;
};

class ProcessObject final : public KernelObject {
 public:
  explicit ProcessObject(std::shared_ptr<ChildProcess> child) : child_(std::move(child)) {}
  DWORD Wait(DWORD milliseconds) override { return child_->Wait(milliseconds); }
  ChildProcess& child() { return *child_; }

 private:
  const std::shared_ptr<ChildProcess> child_;
};

// The child's main thread: it ends with the process.
class ThreadObject : public KernelObject {
 public:
  explicit ThreadObject(std::shared_ptr<ChildProcess> child) : child_(std::move(child)) {}
  DWORD Wait(DWORD milliseconds) override { return child_->Wait(milliseconds); }

 private:
  const std::shared_ptr<ChildProcess> child_;
};

DWORD SpawnError(int error, const std::string& program) {
  switch (error) {
    case ENOENT:
      return NotFoundError(program);
    case ENOEXEC:
      return ERROR_BAD_EXE_FORMAT;
    case EACCES:
      return ERROR_ACCESS_DENIED;
    default:
      return ErrorFromErrno(error);
  }
}

// The environment block of CreateProcessW as "NAME=value" strings.
std::vector<std::string> EnvironmentFromBlock(const void* block, bool unicode) {
  std::vector<std::string> entries;
  if (unicode) {
    for (auto* p = static_cast<const char16_t*>(block); *p;) {
      const size_t length = WideLength(reinterpret_cast<LPCWSTR>(p));
      entries.push_back(Utf8FromUtf16(std::u16string_view(p, length)));
      p += length + 1;
    }
  } else {
    for (auto* p = static_cast<const char*>(block); *p;) {
      entries.emplace_back(p);
      p += entries.back().size() + 1;
    }
  }
  return entries;
}

}  // namespace
}  // namespace internal
}  // namespace winapi

extern "C" {

DWORD WINAPI GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

DWORD WINAPI GetCurrentThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }

DWORD WINAPI GetTickCount() {
  struct timespec now;
  clock_gettime(CLOCK_BOOTTIME, &now);
  const uint64_t milliseconds =
      static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<DWORD>(milliseconds);
}

BOOL WINAPI CreateProcessW(LPCWSTR application_name, LPWSTR command_line, LPSECURITY_ATTRIBUTES,
                           LPSECURITY_ATTRIBUTES, BOOL, DWORD creation_flags, LPVOID environment,
                           LPCWSTR current_directory, LPSTARTUPINFOW startup_info,
                           LPPROCESS_INFORMATION process_information) {
  using namespace winapi::internal;
  if ((!application_name && !command_line) || !startup_info || !process_information) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::u16string text = command_line
                                  ? std::u16string(command_line, WideLength(command_line))
                                  : std::u16string(application_name, WideLength(application_name));
  // The child gets the words its C runtime would make of the text on
  // Windows; empty text gives none.
  std::vector<std::string> arguments;
  if (!text.empty()) {
    for (const std::u16string& word : SplitCommandLine(text, DoubledQuote::kKeepsQuoting)) {
      arguments.push_back(Utf8FromUtf16(word));
    }
  }

  std::string program;
  bool search_path = false;
  if (application_name) {
    program = PosixPathFromWindows(application_name);
  } else {
    if (arguments.empty() || arguments[0].empty()) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return FALSE;
    }
    program = arguments[0];
    for (char& c : program) {
      if (c == '\\') c = '/';
    }
    search_path = program.find('/') == std::string::npos;
  }
  if (program.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (!search_path) {
    struct stat info;
    if (CallIgnoringCase(&program, [&info](const std::string& p) {
          return stat(p.c_str(), &info);
        }) != 0) {
      SetLastError(SpawnError(errno, program));
      return FALSE;
    }
    if (S_ISDIR(info.st_mode)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  }
  if (arguments.empty()) arguments.push_back(program);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (current_directory) {
    std::string folder = PosixPathFromWindows(current_directory);
    struct stat info;
    if (CallIgnoringCase(&folder, [&info](const std::string& p) {
          return stat(p.c_str(), &info);
        }) != 0 ||
        !S_ISDIR(info.st_mode)) {
      posix_spawn_file_actions_destroy(&actions);
      SetLastError(ERROR_DIRECTORY);
      return FALSE;
    }
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  }

  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(&argument[0]);
  argv.push_back(nullptr);

  // The child gets a copy of the environment taken under the environment
  // lock, never `environ` itself, which a concurrent setenv may replace,
  // and the command line text itself, for a child of the layer to give back
  // from GetCommandLineW.
  std::vector<std::string> entries =
      environment
          ? EnvironmentFromBlock(environment, (creation_flags & CREATE_UNICODE_ENVIRONMENT) != 0)
          : EnvironmentEntries();
  if (!text.empty()) AddParentCommandLine(text, &entries);
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(&entry[0]);
  envp.push_back(nullptr);
  char** const child_environment = envp.data();

  pid_t pid = 0;
  const int error = search_path ? posix_spawnp(&pid, program.c_str(), &actions, nullptr,
                                               argv.data(), child_environment)
                                : posix_spawn(&pid, program.c_str(), &actions, nullptr,
                                              argv.data(), child_environment);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    SetLastError(SpawnError(error, program));
    return FALSE;
  }

  auto child = std::make_shared<ChildProcess>(pid);
  process_information->hProcess = NewHandle(new ProcessObject(child));
  process_information->hThread = NewHandle(new ThreadObject(child));
  process_information->dwProcessId = static_cast<DWORD>(pid);
  // The main thread's id is the process id.
  process_information->dwThreadId = static_cast<DWORD>(pid);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exit_code) {
  using namespace winapi::internal;
  // The pseudo handle of the current process, which is running.
  if (process == reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1))) {
    *exit_code = STILL_ACTIVE;
    return TRUE;
  }
  HandleReference<ProcessObject> as_process(process);
  if (!as_process.get()) return FALSE;
  *exit_code = as_process.get()->child().ExitCode();
  return TRUE;
}

}  // extern "C"
