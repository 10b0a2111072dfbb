// Stress: several processes update one registry root at once while some of
// them are killed at random. Every update that reported success must be in
// the file afterwards, the file must parse at every moment, and the
// temporary files of the killed writers must not pile up. And a large root
// rewritten in place by another program over and over while processes read
// and update it: no read gives a key another key's value, and no update
// writes one.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "winapi/testing/registry_values.h"
#include "winapi/testing/temporary_registry.h"
#include "winapi/windows_api.h"

namespace {

using winapi::testing::KeysStore;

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
  int report;           // read end, non-blocking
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
  std::printf("%zu updates by %d writers, %d killed, %d reads checked\n", succeeded.size(), next_id,
              kills, checks);
}

// The sections of a store text (KeysStore's, or one the layer wrote from it)
// whose "v" names another key. (A section without "v" is a key that a file
// caught in the middle of its rewrite held without its values.)
int SectionsWithAnotherValue(const std::string& text) {
  static const char kSection[] = "[HKEY_CURRENT_USER\\K";
  static const char kValue[] = "\n\"v\"=\"key";
  int wrong = 0;
  for (size_t at = text.find(kSection); at != std::string::npos; at = text.find(kSection, at + 1)) {
    const std::string number = text.substr(at + sizeof(kSection) - 1, 4);
    const size_t end = std::min(text.find("\n[", at), text.size());
    const size_t value = text.find(kValue, at);
    if (value < end) wrong += text.compare(value + sizeof(kValue) - 1, 4, number) != 0;
  }
  return wrong;
}

bool ReadWhole(const std::string& path, std::string* text) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text->clear();
  char buffer[65536];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof(buffer))) > 0)
    text->append(buffer, static_cast<size_t>(got));
  close(fd);
  return got == 0;
}

// Writes `text` over the file at `path` in place, in pieces as cp does.
void RewriteInPlace(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return;
  for (size_t done = 0; done < text.size();) {
    const ssize_t wrote =
        write(fd, text.data() + done, std::min<size_t>(text.size() - done, 131072));
    if (wrote <= 0) break;
    done += static_cast<size_t>(wrote);
  }
  close(fd);
}

// What a process of the rewrite test counted.
struct Counts {
  uint64_t calls = 0;
  uint64_t succeeded = 0;
  uint64_t wrong = 0;  // values of another key, read or found written
};

// Runs `work(&counts)` in a child until `end`, and hands back its counts.
template <typename Work>
pid_t StartCounting(std::chrono::steady_clock::time_point end, int* report, Work work) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_ends[0]);
    Counts counts;
    while (std::chrono::steady_clock::now() < end) work(&counts);
    const bool sent = write(pipe_ends[1], &counts, sizeof(counts)) == sizeof(counts);
    _exit(sent ? 0 : 1);
  }
  close(pipe_ends[1]);
  *report = pipe_ends[0];
  return pid;
}

TEST(RegistryStressTest, InPlaceRewritesGiveNoReaderOrUpdateAnotherKeysValue) {
  constexpr int kKeys = 2000;
  constexpr int kReaders = 2;
  winapi::testing::TemporaryRegistry registry;
  ASSERT_FALSE(registry.directory().empty());
  const std::string path = registry.directory() + "/user.reg";
  // Two orders of one size, and a third store of another size.
  const std::string stores[] = {KeysStore(kKeys, 0), KeysStore(kKeys, kKeys / 2),
                                KeysStore(kKeys + 40, 11)};
  ASSERT_GT(stores[0].size(), 100000u);
  {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  RewriteInPlace(path, stores[0]);
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);

  std::vector<std::pair<pid_t, int>> children;
  int report = -1;
  // The rewriter checks what it finds before it writes over it: the stores
  // that updates wrote.
  size_t next = 1;
  children.emplace_back(StartCounting(end, &report,
                                      [&](Counts* counts) {
                                        std::string text;
                                        if (ReadWhole(path, &text))
                                          counts->wrong += SectionsWithAnotherValue(text);
                                        RewriteInPlace(path, stores[next++ % 3]);
                                        ++counts->calls;
                                        // As a program run again and again would, leaving the file
                                        // whole for a while between its rewrites.
                                        std::this_thread::sleep_for(
                                            std::chrono::microseconds(500 + next % 7 * 500));
                                      }),
                        report);
  for (int r = 0; r < kReaders + 1; ++r) {
    std::mt19937 random(seed + r);
    const bool updates = r == kReaders;
    children.emplace_back(StartCounting(end, &report,
                                        [&, random](Counts* counts) mutable {
                                          const int k = static_cast<int>(random() % kKeys);
                                          char name[8];
                                          std::snprintf(name, sizeof(name), "K%04d", k);
                                          const WideString key_name(name, name + 5);
                                          ++counts->calls;
                                          HKEY key = nullptr;
                                          // A file caught while it is rewritten may not hold the
                                          // key yet.
                                          if (RegOpenKeyExW(HKEY_CURRENT_USER, key_name.c_str(), 0,
                                                            KEY_READ | KEY_SET_VALUE,
                                                            &key) != ERROR_SUCCESS) {
                                            return;
                                          }
                                          if (updates) {
                                            const BYTE data[] = {1, 0, 0, 0};
                                            counts->succeeded +=
                                                RegSetValueExW(key, WIDE("x"), 0, REG_DWORD, data,
                                                               sizeof(data)) == ERROR_SUCCESS;
                                          } else {
                                            WideChar data[16] = {};
                                            DWORD size = sizeof(data) - sizeof(WideChar);
                                            if (RegQueryValueExW(key, WIDE("v"), nullptr, nullptr,
                                                                 reinterpret_cast<BYTE*>(data),
                                                                 &size) == ERROR_SUCCESS) {
                                              ++counts->succeeded;
                                              const WideString own =
                                                  WIDE("key") + WideString(name + 1, name + 5);
                                              counts->wrong += WideString(data) != own;
                                            }
                                          }
                                          RegCloseKey(key);
                                        }),
                          report);
  }

  Counts totals[3];  // the rewriter, the readers, the updater
  for (size_t c = 0; c < children.size(); ++c) {
    const auto [pid, pipe_end] = children[c];
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    Counts counts;
    ASSERT_EQ(static_cast<ssize_t>(sizeof(counts)), read(pipe_end, &counts, sizeof(counts)));
    close(pipe_end);
    Counts& total = totals[c == 0 ? 0 : c <= kReaders ? 1 : 2];
    total.calls += counts.calls;
    total.succeeded += counts.succeeded;
    total.wrong += counts.wrong;
  }
  std::string text;
  ASSERT_TRUE(ReadWhole(path, &text));
  totals[0].wrong += SectionsWithAnotherValue(text);
  EXPECT_EQ(0u, totals[1].wrong) << "reads of another key's value, of " << totals[1].succeeded;
  EXPECT_EQ(0u, totals[0].wrong) << "keys written with another key's value";
  EXPECT_GT(totals[1].succeeded, 0u);
  std::printf(
      "%llu rewrites in place; %llu reads, %llu succeeded, %llu wrong; %llu updates, "
      "%llu succeeded; %llu keys written wrong\n",
      static_cast<unsigned long long>(totals[0].calls),
      static_cast<unsigned long long>(totals[1].calls),
      static_cast<unsigned long long>(totals[1].succeeded),
      static_cast<unsigned long long>(totals[1].wrong),
      static_cast<unsigned long long>(totals[2].calls),
      static_cast<unsigned long long>(totals[2].succeeded),
      static_cast<unsigned long long>(totals[0].wrong));
}

}  // namespace
