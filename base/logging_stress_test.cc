// Several processes logging to one file while writers are killed at random.
//
// Each writer (logging_child "acked") logs numbered lines and, after each,
// appends the line's number to an acknowledgement file of its own. A writer
// may die anywhere: holding the log's lock, inside its write, between a line
// and its acknowledgement. Afterwards every line must be whole, no line may
// appear twice, and each writer's lines must be exactly 0..m without a gap,
// where m is its last acknowledged line or the one after it (written, then
// killed before the acknowledgement); a line cut by its writer's kill is
// ended by the next writer. The run is bounded in time; the kill
// times come from a fixed seed, the checks do not depend on them.
//
// The log's lock itself, taken by processes of two IPC namespaces (two
// containers that share /tmp and the log) that are killed at random: no two
// hold it at once, and a holder's death is reported as an abandonment to the
// next, whichever namespace it is in.
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/strings/utf_string_conversions.h"
#include "winapi/testing/scoped_temp_dir.h"
#include "winapi/windows_api.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWritersAtOnce = 4;
constexpr auto kRunTime = std::chrono::seconds(6);

struct Writer {
  pid_t pid = 0;
  int number = 0;
  int count = 0;
  Clock::time_point kill_at;
};

struct Outcome {
  int count = 0;
  bool finished = false;  // ended by itself with exit code 0
};

pid_t Start(const fs::path& program, const fs::path& directory,
            const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string path = program.string();
  argv.push_back(&path[0]);
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(directory.c_str()) != 0) _exit(120);
    execv(path.c_str(), argv.data());
    _exit(121);
  }
  return pid;
}

std::vector<std::string> Lines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(LoggingStressTest, WritersKilledAtRandomLoseTearAndRepeatNoReportedLine) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const winapi::testing::ScopedTempDir temp("logging_stress_test_");
  const fs::path folder = temp.path();
  const fs::path app = folder / "app";
  const fs::path work = folder / "work";
  fs::create_directories(app);
  fs::create_directories(work);
  const fs::path program = app / "logging_child";
  fs::copy_file(self.parent_path() / "logging_child", program);

  std::mt19937 random(20261216);
  std::uniform_int_distribution<int> lifetime_ms(0, 150);
  std::uniform_int_distribution<int> line_count(20, 3000);
  std::map<int, Outcome> outcomes;
  std::vector<Writer> writers(kWritersAtOnce);
  int started = 0;
  int killed = 0;

  auto reap = [&](Writer& writer) {
    kill(writer.pid, SIGKILL);
    int status = 0;
    waitpid(writer.pid, &status, 0);
    outcomes[writer.number].finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (WIFSIGNALED(status)) ++killed;
    writer.pid = 0;
  };

  const auto end = Clock::now() + kRunTime;
  while (Clock::now() < end) {
    for (Writer& writer : writers) {
      if (writer.pid == 0) {
        writer.number = started++;
        writer.count = line_count(random);
        // Set once the writer has logged its first line: starting a program
        // takes long under a sanitizer on a busy machine.
        writer.kill_at = Clock::time_point::max();
        outcomes[writer.number].count = writer.count;
        const std::string tag = "w" + std::to_string(writer.number);
        writer.pid = Start(program, work,
                           {"acked", tag, std::to_string(writer.count),
                            (work / ("ack-" + std::to_string(writer.number))).string()});
        ASSERT_GT(writer.pid, 0);
        continue;
      }
      int status = 0;
      const pid_t done = waitpid(writer.pid, &status, WNOHANG);
      if (done == writer.pid) {
        outcomes[writer.number].finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        EXPECT_TRUE(outcomes[writer.number].finished) << "writer " << writer.number;
        writer.pid = 0;
      } else if (writer.kill_at == Clock::time_point::max()) {
        std::error_code no_file_yet;
        if (fs::file_size(work / ("ack-" + std::to_string(writer.number)), no_file_yet) > 0 &&
            !no_file_yet) {
          writer.kill_at = Clock::now() + std::chrono::milliseconds(lifetime_ms(random));
        }
      } else if (Clock::now() >= writer.kill_at) {
        reap(writer);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (Writer& writer : writers) {
    if (writer.pid) reap(writer);
  }

  // Every line whole and in the expected form, but for lines cut short by
  // the kill of their writer (the kernel may stop a write between pages).
  // Those count as not written, and the next line starts on a line of its
  // own.
  const std::regex pattern(
      "\\[[0-9]{4}/[0-9]{6}:INFO:logging_child\\(40\\)\\] w([0-9]+) ([0-9]+) x{120}");
  std::map<int, std::set<int>> logged;
  int lines = 0;
  int cut = 0;
  for (const std::string& line : Lines(app / "debug.log")) {
    ++lines;
    std::smatch match;
    if (!std::regex_match(line, match, pattern)) {
      EXPECT_TRUE(line.size() < 170 && line[0] == '[') << "torn or glued: " << line;
      ++cut;
      continue;
    }
    const int writer = std::stoi(match[1]);
    const int index = std::stoi(match[2]);
    EXPECT_TRUE(logged[writer].insert(index).second) << "repeated: " << line;
  }
  EXPECT_LE(cut, killed);
  EXPECT_FALSE(fs::exists(work / "debug.log"));

  int finished = 0;
  for (const auto& entry : outcomes) {
    const int number = entry.first;
    const Outcome& outcome = entry.second;
    // The acknowledgements, but for one the kill may have cut.
    int acknowledged = -1;
    std::ifstream in(work / ("ack-" + std::to_string(number)), std::ios::binary);
    const std::string acks{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    size_t start = 0;
    for (size_t end; (end = acks.find('\n', start)) != std::string::npos; start = end + 1) {
      ASSERT_EQ(std::to_string(acknowledged + 1), acks.substr(start, end - start))
          << "writer " << number;
      ++acknowledged;
    }
    const std::set<int>& indices = logged[number];
    const int last = indices.empty() ? -1 : *indices.rbegin();
    // 0..last without a gap (the set holds no repeats).
    EXPECT_EQ(static_cast<size_t>(last + 1), indices.size()) << "gap in writer " << number;
    EXPECT_GE(last, acknowledged) << "reported line lost, writer " << number;
    EXPECT_LE(last, acknowledged + 1) << "writer " << number;
    if (outcome.finished) {
      ++finished;
      EXPECT_EQ(outcome.count - 1, acknowledged) << "writer " << number;
    }
  }
  // The run exercised what it is about.
  EXPECT_GT(killed, 0);
  EXPECT_GT(lines, 0);
  std::printf("%d writers (%d killed, %d finished), %d lines (%d cut by a kill)\n", started, killed,
              finished, lines, cut);

  // Removes the lock file the killed writers left behind.
  std::string lock_name = "Global\\" + (app / "debug.log").string();
  const HANDLE lock = CreateMutexW(nullptr, FALSE, base::WideFromUtf8(lock_name).c_str());
  if (lock) CloseHandle(lock);
}

// What the holders of the lock record in memory they share, in a page of
// their own.
struct HoldersRecord {
  // The process inside, 0 when none.
  std::atomic<int> inside;
  // Entries that found another process inside without WAIT_ABANDONED, and
  // leavers that found another process inside with them.
  std::atomic<int> unreported;
  std::atomic<int> doubled;
  std::atomic<int> abandoned;
  std::atomic<long> entries;
};

// A holder: takes the lock over and over, with no time limit or with the
// log's, and records what it found inside.
int Hold(const std::string& name, bool timed, HoldersRecord* record) {
  const HANDLE lock = CreateMutexW(nullptr, FALSE, base::WideFromUtf8(name).c_str());
  if (!lock) return 91;
  const int self = static_cast<int>(getpid());
  for (;;) {
    const DWORD waited = WaitForSingleObject(lock, timed ? 2000 : INFINITE);
    if (waited == WAIT_TIMEOUT) continue;
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return 92;
    const int before = record->inside.exchange(self);
    if (waited == WAIT_ABANDONED) ++record->abandoned;
    if (before != 0 && waited != WAIT_ABANDONED) ++record->unreported;
    ++record->entries;
    for (int i = 0; i < 200; ++i) std::atomic_signal_fence(std::memory_order_seq_cst);
    if (record->inside.exchange(0) != self) ++record->doubled;
    ReleaseMutex(lock);
  }
}

TEST(LoggingStressTest, LockHoldersOfTwoIpcNamespacesKilledAtRandomNeverHoldItTogether) {
  if (geteuid() != 0) GTEST_SKIP() << "an IPC namespace of its own needs root";
  void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(MAP_FAILED, page);
  auto* record = new (page) HoldersRecord();
  const std::string name = "Global\\logging_stress_test_lock_" + std::to_string(getpid());
  constexpr int kHolders = 6;
  // Forked before this process opens the name, so that no two share a
  // descriptor of the lock file; every other one in an IPC namespace of its
  // own.
  auto start = [&](int number) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (number % 2 == 1 && unshare(CLONE_NEWIPC) != 0) _exit(90);
      _exit(Hold(name, number % 4 < 2, record));
    }
    return pid;
  };
  std::vector<pid_t> holders;
  for (int i = 0; i < kHolders; ++i) holders.push_back(start(i));
  std::mt19937 random(20270104);
  std::uniform_int_distribution<int> pause_us(0, 20000);
  std::uniform_int_distribution<int> which(0, kHolders - 1);
  int killed = 0;
  const auto end = Clock::now() + std::chrono::seconds(3);
  while (Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
    const int victim = which(random);
    kill(holders[victim], SIGKILL);
    int status = 0;
    waitpid(holders[victim], &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "holder ended by itself: " << WEXITSTATUS(status);
    ++killed;
    holders[victim] = start(victim);
  }
  for (pid_t pid : holders) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  EXPECT_EQ(0, record->doubled.load()) << "held by two at once";
  EXPECT_EQ(0, record->unreported.load()) << "a dead holder's lock taken as free";
  EXPECT_LE(record->abandoned.load(), killed + kHolders);
  // The run exercised what it is about.
  EXPECT_GT(record->entries.load(), 0);
  EXPECT_GT(record->abandoned.load(), 0);
  std::printf("%d holders killed, %ld entries, %d abandoned\n", killed, record->entries.load(),
              record->abandoned.load());
  munmap(page, 4096);
  // Removes the lock file the killed holders left behind.
  const HANDLE lock = CreateMutexW(nullptr, FALSE, base::WideFromUtf8(name).c_str());
  if (lock) CloseHandle(lock);
}

}  // namespace
