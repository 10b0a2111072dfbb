// One message to the log file against its floor: one write of a line of the
// same length to a file opened for appending, between taking an
// open-file-description lock and releasing it. The ratios printed at the end
// are message CPU time over that baseline, all measured in this run.
//
// Messages at ERROR also go to standard error, which is sent to /dev/null
// here; that write is a system call of its own. BM_LogMessage is such a
// message, BM_LogFileMessage one at WARNING, which goes to the log file only.
//
// `logging_benchmark --messages=N` (or `--file-messages=N`) writes N messages
// at ERROR (at WARNING) and nothing else, for counting what a message costs
// with strace or callgrind: run it with two counts and divide the difference
// by the difference of the counts.
//
// `logging_benchmark --writers=W --file-messages=N` has W processes, started
// together, write N messages at WARNING between them to one log file, and
// prints the wall time from their start to the end of the last, in seconds,
// and the lines the file then holds: the cost of the lock between processes
// when they log at once.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/logging.h"
#include "base/strings/utf_string_conversions.h"
#include "base/test/benchmark_ratio.h"
#include "base/test/logging_test_hook.h"
#include "benchmark/benchmark.h"

namespace {

std::string g_folder;
// The length of one message line, as the first message wrote it.
size_t g_line_length = 0;

void LogOneMessage() { LOG_ERROR_AT("logging_benchmark", 30) << "a message of the usual length"; }
// The same length of line as LogOneMessage's.
void LogOneFileMessage() {
  LOG_AT("logging_benchmark", 30, base::LOG_WARNING) << "a message of a usual length";
}

bool LockByte(int fd, short type) {
  struct flock range;
  std::memset(&range, 0, sizeof(range));
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_len = 1;
  return fcntl(fd, F_OFD_SETLKW, &range) == 0;
}

void BM_LockedAppend(benchmark::State& state) {
  const std::string path = g_folder + "/baseline.log";
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    state.SkipWithError("cannot open the baseline file");
    return;
  }
  const std::string line = std::string(g_line_length - 1, 'x') + '\n';
  for (auto _ : state) {
    LockByte(fd, F_WRLCK);
    benchmark::DoNotOptimize(write(fd, line.data(), line.size()));
    LockByte(fd, F_UNLCK);
  }
  close(fd);
  unlink(path.c_str());
}

void BM_LogMessage(benchmark::State& state) {
  for (auto _ : state) LogOneMessage();
}

void BM_LogFileMessage(benchmark::State& state) {
  for (auto _ : state) LogOneFileMessage();
}

// Writes `messages` messages from `writers` processes at once; the seconds
// it took, or a negative number when a writer failed.
double WriteFromProcesses(long writers, long messages) {
  const auto start = std::chrono::steady_clock::now();
  for (long w = 0; w < writers; ++w) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
      const long count = messages / writers + (w < messages % writers ? 1 : 0);
      for (long i = 0; i < count; ++i) LogOneFileMessage();
      // A normal exit, so that the last writer removes the lock file.
      std::exit(0);
    }
  }
  bool failed = false;
  for (long w = 0; w < writers; ++w) {
    int status = 0;
    if (wait(&status) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) failed = true;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return failed ? -1 : took.count();
}

long CountLines(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  long lines = 0;
  char buffer[65536];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof(buffer))) > 0) {
    for (ssize_t i = 0; i < got; ++i) lines += buffer[i] == '\n';
  }
  close(fd);
  return lines;
}

}  // namespace

BENCHMARK(BM_LockedAppend);
BENCHMARK(BM_LogMessage);
BENCHMARK(BM_LogFileMessage);

int main(int argc, char** argv) {
  char folder[] = "/tmp/logging_benchmark_XXXXXX";
  if (!mkdtemp(folder)) return 1;
  g_folder = folder;
  const std::string log_path = g_folder + "/debug.log";
  base::test::ResetLogFileForTesting(base::WideFromUtf8(log_path));
  const int null_device = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_device >= 0) dup2(null_device, STDERR_FILENO);

  const char kWriters[] = "--writers=";
  const char kFileMessages[] = "--file-messages=";
  if (argc == 3 && std::strncmp(argv[1], kWriters, sizeof(kWriters) - 1) == 0 &&
      std::strncmp(argv[2], kFileMessages, sizeof(kFileMessages) - 1) == 0) {
    // Nothing is logged before the writers start: each opens the file and the
    // lock of its own, as separate programs do.
    const long writers = std::strtol(argv[1] + sizeof(kWriters) - 1, nullptr, 10);
    const long messages = std::strtol(argv[2] + sizeof(kFileMessages) - 1, nullptr, 10);
    const double seconds = writers > 0 ? WriteFromProcesses(writers, messages) : -1;
    std::printf("%.4f %ld\n", seconds, CountLines(log_path));
    unlink(log_path.c_str());
    rmdir(folder);
    return seconds < 0 ? 1 : 0;
  }

  // Opens the file and creates the lock before any measurement.
  LogOneMessage();
  struct stat info;
  if (stat(log_path.c_str(), &info) != 0 || info.st_size < 2) return 1;
  g_line_length = static_cast<size_t>(info.st_size);

  const char kMessages[] = "--messages=";
  if (argc == 2 && std::strncmp(argv[1], kMessages, sizeof(kMessages) - 1) == 0) {
    const long count = std::strtol(argv[1] + sizeof(kMessages) - 1, nullptr, 10);
    for (long i = 0; i < count; ++i) LogOneMessage();
  } else if (argc == 2 && std::strncmp(argv[1], kFileMessages, sizeof(kFileMessages) - 1) == 0) {
    const long count = std::strtol(argv[1] + sizeof(kFileMessages) - 1, nullptr, 10);
    for (long i = 0; i < count; ++i) LogOneFileMessage();
  } else {
    benchmark::Initialize(&argc, argv);
    base::test::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios(
        {{"BM_LogMessage", "BM_LockedAppend"}, {"BM_LogFileMessage", "BM_LockedAppend"}});
    benchmark::Shutdown();
  }
  unlink(log_path.c_str());
  rmdir(folder);
  return 0;
}
