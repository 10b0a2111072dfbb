// Stress: several processes update one registry root at once while some of
// them are killed at random. Every update that reported success must be in
// the file afterwards, the file must parse at every moment, and the
// temporary files of the killed writers must not pile up.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "winapi/testing/temporary_registry.h"
#include "winapi/windows_api.h"

namespace {

constexpr uint32_t kFailed = 0xFFFFFFFFu;

WideString ValueName(int writer, uint32_t index) {
  const std::string text = "w" + std::to_string(writer) + "v" + std::to_string(index);
  return WideString(text.begin(), text.end());
}

// Sets w<writer>v0, v1, ... until killed; reports each index that succeeded
// on `report`, and kFailed for an update that failed.
[[noreturn]] void Write(int writer, int report) {
  const BYTE data[] = {'x', 0, 0, 0};
  for (uint32_t index = 0;; ++index) {
    const WideString name = ValueName(writer, index);
    const bool ok = RegSetValueExW(HKEY_CURRENT_USER, name.c_str(), 0, REG_SZ, data,
                                   sizeof(data)) == ERROR_SUCCESS;
    const uint32_t message = ok ? index : kFailed;
    if (write(report, &message, sizeof(message)) != sizeof(message) || !ok) _exit(1);
  }
}

struct Writer {
  int id;
  pid_t pid;
  int report;  // read end, non-blocking
  std::string pending;  // bytes of a partly read message
};

// Reads what a writer reported so far into *succeeded; false when it
// reported a failure.
bool Drain(Writer* writer, std::set<std::pair<int, uint32_t>>* succeeded) {
  char buffer[4096];
  bool ok = true;
  ssize_t got;
  while ((got = read(writer->report, buffer, sizeof(buffer))) > 0) {
    writer->pending.append(buffer, static_cast<size_t>(got));
  }
  size_t at = 0;
  for (; at + sizeof(uint32_t) <= writer->pending.size(); at += sizeof(uint32_t)) {
    uint32_t index;
    std::memcpy(&index, writer->pending.data() + at, sizeof(index));
    if (index == kFailed) {
      ok = false;
    } else {
      succeeded->emplace(writer->id, index);
    }
  }
  writer->pending.erase(0, at);
  return ok;
}

bool StartWriter(int id, Writer* writer) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    close(pipe_ends[0]);
    Write(id, pipe_ends[1]);
  }
  close(pipe_ends[1]);
  fcntl(pipe_ends[0], F_SETFL, O_NONBLOCK);
  *writer = Writer{id, pid, pipe_ends[0], {}};
  return true;
}

int CountTemporaries(const std::string& directory) {
  int count = 0;
  if (DIR* listing = opendir(directory.c_str())) {
    while (dirent* entry = readdir(listing)) {
      count += std::string(entry->d_name).rfind("user.reg.new-", 0) == 0;
    }
    closedir(listing);
  }
  return count;
}

TEST(RegistryStressTest, KilledAndConcurrentWritersLoseNoReportedUpdate) {
  constexpr int kWriters = 6;
  constexpr auto kDuration = std::chrono::seconds(8);
  winapi::testing::TemporaryRegistry registry;
  ASSERT_FALSE(registry.directory().empty());
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);

  std::set<std::pair<int, uint32_t>> succeeded;
  std::vector<Writer> writers(kWriters);
  int next_id = 0;
  for (Writer& writer : writers) ASSERT_TRUE(StartWriter(next_id++, &writer));

  int kills = 0;
  int checks = 0;
  const auto end = std::chrono::steady_clock::now() + kDuration;
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 80));
    Writer& victim = writers[random() % writers.size()];
    kill(victim.pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(victim.pid, waitpid(victim.pid, &status, 0));
    EXPECT_TRUE(WIFSIGNALED(status)) << "writer " << victim.id << " stopped by itself";
    EXPECT_TRUE(Drain(&victim, &succeeded)) << "writer " << victim.id << " saw an update fail";
    close(victim.report);
    ++kills;
    ASSERT_TRUE(StartWriter(next_id++, &victim));
    for (Writer& writer : writers) EXPECT_TRUE(Drain(&writer, &succeeded));

    // Readers take no lock and must always find a whole file.
    DWORD size = 0;
    const LONG read =
        RegQueryValueExW(HKEY_CURRENT_USER, WIDE("absent"), nullptr, nullptr, nullptr, &size);
    ASSERT_EQ(ERROR_FILE_NOT_FOUND, read) << "the file did not parse after " << kills << " kills";
    ++checks;
  }
  for (Writer& writer : writers) {
    kill(writer.pid, SIGKILL);
    waitpid(writer.pid, nullptr, 0);
    EXPECT_TRUE(Drain(&writer, &succeeded));
    close(writer.report);
  }

  ASSERT_FALSE(succeeded.empty());
  int lost = 0;
  for (const auto& [id, index] : succeeded) {
    const WideString name = ValueName(id, index);
    DWORD size = 0;
    lost += RegQueryValueExW(HKEY_CURRENT_USER, name.c_str(), nullptr, nullptr, nullptr, &size) !=
            ERROR_SUCCESS;
  }
  EXPECT_EQ(0, lost) << "of " << succeeded.size() << " reported updates";

  // The next update clears what the killed writers left behind.
  const BYTE data[] = {'y', 0, 0, 0};
  ASSERT_EQ(ERROR_SUCCESS,
            RegSetValueExW(HKEY_CURRENT_USER, WIDE("last"), 0, REG_SZ, data, sizeof(data)));
  EXPECT_EQ(0, CountTemporaries(registry.directory()));
  std::printf("%zu updates by %d writers, %d killed, %d reads checked\n", succeeded.size(),
              next_id, kills, checks);
}

}  // namespace

#endif  // !_WIN32
