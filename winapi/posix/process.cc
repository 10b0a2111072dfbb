#include "winapi/posix/process.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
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
#include "winapi/posix/files_internal.h"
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

// The full exit code between processes of the layer. A POSIX parent sees 8
// bits of a child's exit status; a child of the layer also writes the whole
// 32-bit code it passed to exit() into a pipe its parent made for it, named
// by kExitCodeVariable as "<fd>,<inode>,<parent pid>". The child takes the
// variable out of its environment before main() and uses the pipe only when
// all three still hold (the descriptor is a pipe it may only write, the one
// its parent made, and its parent is still the process that made it), so a
// variable inherited by way of another program, or one a parent forged,
// names nothing the child would write to. The parent believes the code only
// when its low 8 bits are the exit status the kernel reports: a child that
// ended otherwise (_exit, a signal in a later exit handler) keeps the
// kernel's answer.
const char kExitCodeVariable[] = "WINAPI_EXIT_CODE_PIPE";

int g_exit_code_pipe = -1;
pid_t g_exit_code_owner = 0;  // the process the pipe was handed to

void WriteExitCode(int status, void*) {
  // A copy made by fork() without exec keeps the handler and the pipe; only
  // the process the parent started may answer through it.
  if (getpid() != g_exit_code_owner) return;
  const uint32_t code = static_cast<uint32_t>(status);
  const unsigned char bytes[4] = {static_cast<unsigned char>(code),
                                  static_cast<unsigned char>(code >> 8),
                                  static_cast<unsigned char>(code >> 16),
                                  static_cast<unsigned char>(code >> 24)};
  // One write of 4 bytes to a pipe is atomic; nothing else writes there.
  while (write(g_exit_code_pipe, bytes, sizeof(bytes)) < 0 && errno == EINTR) {
  }
}

// A whole unsigned decimal number, or -1.
long long ParseDecimal(const std::string& text) {
  if (text.empty() || text.size() > 18) return -1;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Takes the variable at start-up and, when it names this process's pipe,
// has exit() write the code there.
bool TakeExitCodePipe() {
  const std::optional<std::string> value = GetEnvironmentUtf8(kExitCodeVariable);
  if (!value) return false;
  SetEnvironmentUtf8(kExitCodeVariable, nullptr);
  const size_t first = value->find(',');
  const size_t second = first == std::string::npos ? first : value->find(',', first + 1);
  if (second == std::string::npos) return false;
  const long long fd = ParseDecimal(value->substr(0, first));
  const long long inode = ParseDecimal(value->substr(first + 1, second - first - 1));
  const long long parent = ParseDecimal(value->substr(second + 1));
  if (fd < 3 || fd > INT_MAX || inode < 0 || parent != static_cast<long long>(getppid())) {
    return false;
  }
  struct stat info;
  const int descriptor = static_cast<int>(fd);
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) != O_WRONLY || fstat(descriptor, &info) != 0 ||
      !S_ISFIFO(info.st_mode) || static_cast<long long>(info.st_ino) != inode) {
    return false;
  }
  // The pipe is this process's own: its children do not inherit it.
  fcntl(descriptor, F_SETFD, FD_CLOEXEC);
  g_exit_code_pipe = descriptor;
  g_exit_code_owner = getpid();
  return on_exit(WriteExitCode, nullptr) == 0;
}

const bool g_exit_code_pipe_taken = TakeExitCodePipe();

// A started child. Shared by its process and thread handles.
class ChildProcess {
 public:
  // `exit_code_pipe`: the read end of the child's exit-code pipe, or -1;
  // the object owns it.
  ChildProcess(pid_t pid, int exit_code_pipe) : pid_(pid), exit_code_pipe_(exit_code_pipe) {
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  }
  ~ChildProcess() {
    if (pidfd_ >= 0) close(pidfd_);
    if (exit_code_pipe_ >= 0) close(exit_code_pipe_);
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
      const uint32_t full = FullExitCode();
      if ((full & 0xFFu) == exit_code_) exit_code_ = full;
    } else if (WIFSIGNALED(status)) {
      exit_code_ = ExitCodeForSignal(WTERMSIG(status));
    } else {
      return false;
    }
    reaped_ = true;
    return true;
  }

  // What the child's layer wrote into the pipe; 0x100 (which no exit status
  // matches) when it wrote nothing whole.
  uint32_t FullExitCode() {
    unsigned char bytes[4];
    ssize_t n = -1;
    if (exit_code_pipe_ >= 0) {
      do {
        n = read(exit_code_pipe_, bytes, sizeof(bytes));
      } while (n < 0 && errno == EINTR);
    }
    if (n != static_cast<ssize_t>(sizeof(bytes))) return 0x100u;
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  }

  const pid_t pid_;
  const int exit_code_pipe_;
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

// The folder of this process's program, with a trailing '/'; empty when it
// cannot be read.
std::string ApplicationFolder() {
  std::string path(PATH_MAX, '\0');
  const ssize_t length = readlink("/proc/self/exe", &path[0], path.size());
  if (length <= 0 || static_cast<size_t>(length) >= path.size()) return {};
  path.resize(static_cast<size_t>(length));
  return path.substr(0, path.rfind('/') + 1);
}

bool EndsWithExe(const std::string& name) {
  if (name.size() < 4) return false;
  std::string end = name.substr(name.size() - 4);
  for (char& c : end) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return end == ".exe";
}

// The names a program word may stand for, in the order they are tried. As on
// Windows a name without an extension gets ".exe"; Linux programs have no
// extension, so the bare name comes next, and a name ending in ".exe" also
// finds the native program without it.
std::vector<std::string> ProgramNames(const std::string& word) {
  const size_t slash = word.rfind('/');
  const std::string leaf = slash == std::string::npos ? word : word.substr(slash + 1);
  if (leaf.find('.') == std::string::npos) return {word + ".exe", word};
  if (EndsWithExe(leaf) && leaf.size() > 4) return {word, word.substr(0, word.size() - 4)};
  return {word};
}

// The program `word` names, searched as Windows searches a program word
// without a folder: the folder of this process's program, the current
// folder, then each folder of PATH. Empty when none holds it.
std::string SearchProgram(const std::string& word) {
  std::vector<std::string> folders;
  const std::string own = ApplicationFolder();
  if (!own.empty()) folders.push_back(own);
  folders.push_back("./");
  const std::string path = GetEnvironmentUtf8("PATH").value_or("");
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    // Only absolute folders: an empty or relative entry would search the
    // current folder again, or one that depends on it.
    if (end > start && path[start] == '/') folders.push_back(path.substr(start, end - start) + "/");
    start = end + 1;
  }
  // The program's folder and the current one are searched ignoring case,
  // as files are found; PATH folders only for the exact name (listing each
  // large system folder on every miss would cost more than it finds).
  const std::vector<std::string> names = ProgramNames(word);
  for (size_t i = 0; i < folders.size(); ++i) {
    const bool ignoring_case = i < (own.empty() ? 1u : 2u);
    for (const std::string& name : names) {
      std::string path = folders[i] + name;
      struct stat info;
      const auto look = [&info](const std::string& p) { return stat(p.c_str(), &info); };
      const int found = ignoring_case ? CallIgnoringCase(&path, look) : look(path);
      if (found == 0 && S_ISREG(info.st_mode)) return path;
    }
  }
  return {};
}

// The program a path names: the path itself, else (for a program word) the
// names ProgramNames gives, each found ignoring case. Sets the last error
// and returns false when there is none.
bool FindProgramAtPath(std::string* program, bool add_extension) {
  std::vector<std::string> names =
      add_extension ? ProgramNames(*program) : std::vector<std::string>{*program};
  if (!add_extension && EndsWithExe(*program) && program->size() > 4 &&
      (*program)[program->size() - 5] != '/') {
    names.push_back(program->substr(0, program->size() - 4));
  }
  int first_error = 0;
  std::string first_name;
  for (std::string name : names) {
    struct stat info;
    if (CallIgnoringCase(&name, [&info](const std::string& p) { return stat(p.c_str(), &info); }) ==
        0) {
      if (S_ISDIR(info.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
      }
      *program = name;
      return true;
    }
    if (first_name.empty()) {
      first_error = errno;
      first_name = name;
    }
  }
  SetLastError(SpawnError(first_error, first_name));
  return false;
}

// The standard handles of STARTF_USESTDHANDLES as descriptors for the child:
// each handle's file, /dev/null for a null or unknown handle (the child of
// Windows then has no such handle; a closed descriptor 0, 1 or 2 would be
// taken by the next file the child opens). The descriptors are 3 or above,
// close on exec, and owned by this object.
class StandardHandles {
 public:
  explicit StandardHandles(const STARTUPINFOW& startup) {
    const HANDLE handles[3] = {startup.hStdInput, startup.hStdOutput, startup.hStdError};
    for (int i = 0; i < 3; ++i) {
      fds_[i] = DuplicateFileDescriptor(handles[i], 3);
      if (fds_[i] < 0) fds_[i] = open("/dev/null", O_RDWR | O_CLOEXEC);
      if (fds_[i] >= 0 && fds_[i] < 3) {
        const int moved = fcntl(fds_[i], F_DUPFD_CLOEXEC, 3);
        close(fds_[i]);
        fds_[i] = moved;
      }
    }
  }
  ~StandardHandles() {
    for (int fd : fds_) {
      if (fd >= 0) close(fd);
    }
  }
  StandardHandles(const StandardHandles&) = delete;
  StandardHandles& operator=(const StandardHandles&) = delete;

  void AddTo(posix_spawn_file_actions_t* actions) const {
    for (int i = 0; i < 3; ++i) {
      if (fds_[i] >= 0) posix_spawn_file_actions_adddup2(actions, fds_[i], i);
    }
  }

 private:
  int fds_[3] = {-1, -1, -1};
};

// The pipe a child of the layer hands its full exit code through: both
// ends close on exec; the child gets the write end by a dup2 onto itself,
// which clears that flag for the child alone.
struct ExitCodePipe {
  int read_end = -1;
  int write_end = -1;
  std::string variable;  // "NAME=<fd>,<inode>,<pid>"

  ExitCodePipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct stat info;
    // The write end blocks: the child's 4 bytes always fit.
    if (fstat(ends[1], &info) != 0 || fcntl(ends[1], F_SETFL, 0) != 0) {
      close(ends[0]);
      close(ends[1]);
      return;
    }
    read_end = ends[0];
    write_end = ends[1];
    variable = std::string(kExitCodeVariable) + "=" + std::to_string(write_end) + "," +
               std::to_string(static_cast<unsigned long long>(info.st_ino)) + "," +
               std::to_string(getpid());
  }
  ~ExitCodePipe() {
    if (read_end >= 0) close(read_end);
    if (write_end >= 0) close(write_end);
  }
  ExitCodePipe(const ExitCodePipe&) = delete;
  ExitCodePipe& operator=(const ExitCodePipe&) = delete;

  // The read end, now the caller's.
  int TakeReadEnd() {
    const int fd = read_end;
    read_end = -1;
    return fd;
  }
};

// The id a thread of this process is known by: its kernel id times four.
// Windows ids are multiples of four, and the main thread's differs from the
// process id (its kernel id is the process id); distinct threads keep
// distinct ids.
DWORD ThreadIdOf(pid_t kernel_id) { return static_cast<DWORD>(kernel_id) * 4u; }

}  // namespace
}  // namespace internal
}  // namespace winapi

extern "C" {

DWORD WINAPI GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

DWORD WINAPI GetCurrentThreadId() {
  return winapi::internal::ThreadIdOf(static_cast<pid_t>(syscall(SYS_gettid)));
}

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
  if (application_name) {
    program = PosixPathFromWindows(application_name);
    if (program.empty()) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return FALSE;
    }
    if (!FindProgramAtPath(&program, false)) return FALSE;
  } else {
    if (arguments.empty() || arguments[0].empty()) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return FALSE;
    }
    program = arguments[0];
    for (char& c : program) {
      if (c == '\\') c = '/';
    }
    if (program.find('/') == std::string::npos) {
      const std::string found = SearchProgram(program);
      if (found.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
      }
      program = found;
    } else if (!FindProgramAtPath(&program, true)) {
      return FALSE;
    }
  }
  // The child may start in another folder: a relative path is taken from
  // this process's current one.
  if (program[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof(cwd))) program = std::string(cwd) + "/" + program;
  }
  if (arguments.empty()) arguments.push_back(program);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (current_directory) {
    std::string folder = PosixPathFromWindows(current_directory);
    struct stat info;
    if (CallIgnoringCase(&folder,
                         [&info](const std::string& p) { return stat(p.c_str(), &info); }) != 0 ||
        !S_ISDIR(info.st_mode)) {
      posix_spawn_file_actions_destroy(&actions);
      SetLastError(ERROR_DIRECTORY);
      return FALSE;
    }
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  }

  const bool use_std_handles = (startup_info->dwFlags & STARTF_USESTDHANDLES) != 0;
  std::unique_ptr<StandardHandles> std_handles;
  if (use_std_handles) {
    std_handles.reset(new StandardHandles(*startup_info));
    std_handles->AddTo(&actions);
  }
  ExitCodePipe exit_code_pipe;
  if (exit_code_pipe.write_end >= 0) {
    posix_spawn_file_actions_adddup2(&actions, exit_code_pipe.write_end, exit_code_pipe.write_end);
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
  const size_t exit_name_length = std::strlen(kExitCodeVariable);
  for (auto entry = entries.begin(); entry != entries.end();) {
    if (entry->compare(0, exit_name_length, kExitCodeVariable) == 0 &&
        entry->size() > exit_name_length && (*entry)[exit_name_length] == '=') {
      entry = entries.erase(entry);
    } else {
      ++entry;
    }
  }
  if (!exit_code_pipe.variable.empty()) entries.push_back(exit_code_pipe.variable);
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(&entry[0]);
  envp.push_back(nullptr);
  char** const child_environment = envp.data();

  pid_t pid = 0;
  const int error =
      posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), child_environment);
  posix_spawn_file_actions_destroy(&actions);
  std_handles.reset();
  if (error != 0) {
    SetLastError(SpawnError(error, program));
    return FALSE;
  }

  auto child = std::make_shared<ChildProcess>(pid, exit_code_pipe.TakeReadEnd());
  process_information->hProcess = NewHandle(new ProcessObject(child));
  process_information->hThread = NewHandle(new ThreadObject(child));
  process_information->dwProcessId = static_cast<DWORD>(pid);
  // The id the child's main thread gives itself (its kernel id is the pid).
  process_information->dwThreadId = ThreadIdOf(pid);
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
