// The Linux layer's named mutexes between processes: the lock file of each
// name (where it lives, what other local users and unfit files at its name
// can do, its removal with the last user) and processes that end, are
// killed or fork while they use a name.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "text/test/wide_text.h"
#include "winapi/testing/faults.h"
#include "winapi/testing/scoped_temp_dir.h"
#include "winapi/tests/child/contract_child.h"
#include "winapi/windows_api.h"

namespace {

// A name no other run uses.
std::string UniqueName(const std::string& prefix) {
  static std::atomic<int> counter{0};
  return prefix + "named_mutex_lock_test_" + std::to_string(GetCurrentProcessId()) + "_" +
         std::to_string(counter++);
}

// Linux only: where lock files live, and what other local users can do to
// them. Another user is played by a second uid, so these need root.

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

// Runs `body` in a forked process as kOtherUser; its exit code.
int AsOtherUser(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
        setresuid(kOtherUser, kOtherUser, kOtherUser) != 0) {
      _exit(90);
    }
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Lock files go below a folder of the test's own, and the runtime folder is
// unset unless a test sets one. The layer keeps them below /tmp, so for the
// test's duration /tmp is that folder: bound over /tmp in a mount namespace
// of the test process's own, which the other processes of the machine never
// see. The folder hides what /tmp held, the test programs too when the build
// lies below /tmp: these tests fork their other processes, never start one
// from a file.
class LockFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "playing another user needs root";
    folder_ = temp_.path();
    // Like /tmp: every user may make files there.
    chmod(folder_.c_str(), 01777);
    machine_namespace_ = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
    ASSERT_LE(0, machine_namespace_);
    // Joining the namespace again moves to its root folder.
    working_folder_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_LE(0, working_folder_);
    // Fails while the process has other threads.
    if (unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no mount namespace: " << strerror(errno);
    ASSERT_EQ(0, mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr)) << strerror(errno);
    ASSERT_EQ(0, mount(folder_.c_str(), "/tmp", nullptr, MS_BIND, nullptr)) << strerror(errno);
    root_ = "/tmp";
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    had_runtime_ = runtime != nullptr;
    if (runtime) saved_runtime_ = runtime;
    unsetenv("XDG_RUNTIME_DIR");
  }
  void TearDown() override {
    if (machine_namespace_ >= 0) {
      EXPECT_EQ(0, setns(machine_namespace_, CLONE_NEWNS)) << strerror(errno);
      close(machine_namespace_);
    }
    if (working_folder_ >= 0) {
      EXPECT_EQ(0, fchdir(working_folder_));
      close(working_folder_);
    }
    if (had_runtime_) setenv("XDG_RUNTIME_DIR", saved_runtime_.c_str(), 1);
  }

  // Removed after TearDown, back in the machine's mount namespace.
  const winapi::testing::ScopedTempDir temp_{"sync_test_"};
  // The folder as the machine sees it, and as the test and the layer see it.
  std::string folder_;
  std::string root_;
  int machine_namespace_ = -1;
  int working_folder_ = -1;
  bool had_runtime_ = false;
  std::string saved_runtime_;
};

TEST_F(LockFiles, LinuxOnlyUnfitFilesAtALockNameAreRefusedNotFollowedOrMapped) {
  // A file the attacker would like a privileged process to damage.
  const std::string victim = root_ + "/victim";
  const std::string precious(200, 'p');
  std::ofstream(victim, std::ios::binary) << precious;
  const std::string followed = root_ + "/made-through-a-link";
  // A file of this length or less would fault under the mapping if its
  // owner truncated it.
  const auto own_file = [&](const std::string& at, mode_t mode, size_t length) {
    std::ofstream(at, std::ios::binary) << std::string(length, 'o');
    return chmod(at.c_str(), mode);
  };
  const struct {
    const char* name;
    std::function<int(const std::string&)> plant;
  } cases[] = {
      {"link to a file",
       [&](const std::string& at) { return symlink(victim.c_str(), at.c_str()); }},
      {"dangling link",
       [&](const std::string& at) { return symlink(followed.c_str(), at.c_str()); }},
      {"second name of a file",
       [&](const std::string& at) { return link(victim.c_str(), at.c_str()); }},
      {"another user's private file",
       [&](const std::string& at) {
         return own_file(at, 0600, 200) | chown(at.c_str(), kOtherUser, kOtherUser);
       }},
      {"another user's file made for sharing",
       [&](const std::string& at) {
         return own_file(at, 0666, 200) | chown(at.c_str(), kOtherUser, kOtherUser);
       }},
      {"another user's empty file",
       [&](const std::string& at) {
         return own_file(at, 0666, 0) | chown(at.c_str(), kOtherUser, kOtherUser);
       }},
      {"own file others may write", [&](const std::string& at) { return own_file(at, 0666, 0); }},
      {"own file others may read", [&](const std::string& at) { return own_file(at, 0644, 200); }},
      {"FIFO", [&](const std::string& at) { return mkfifo(at.c_str(), 0600); }},
      {"folder", [&](const std::string& at) { return mkdir(at.c_str(), 0700); }},
  };
  for (const char* prefix : {"Global\\", "Local\\"}) {
    for (const auto& c : cases) {
      const contract_child::Text name = text::test::Widen(UniqueName(prefix));
      const std::string lock = winapi::testing::MutexLockFilePath(name);
      ASSERT_TRUE(StartsWith(lock, root_ + "/winapi-mutex-0/")) << lock;
      ASSERT_EQ(0, c.plant(lock)) << c.name;
      SetLastError(0);
      EXPECT_EQ(nullptr, CreateMutexW(nullptr, FALSE, name.c_str())) << prefix << c.name;
      EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError()) << prefix << c.name;
      EXPECT_EQ(precious, ReadFile(victim)) << c.name;
      EXPECT_FALSE(fs::exists(followed)) << c.name;
      std::error_code ignored;
      fs::remove(lock, ignored);
    }
  }
}

TEST_F(LockFiles, LinuxOnlyOwnLockFileLeftBehindIsUsedInPlaceAndRemovedAfterUse) {
  // A file of the user's own at the name: left by a process that was killed,
  // empty when it died before the file was extended, or longer.
  for (const size_t length : {size_t{0}, size_t{10}, size_t{200}}) {
    const contract_child::Text name = text::test::Widen(UniqueName("Global\\"));
    const std::string lock = winapi::testing::MutexLockFilePath(name);
    const std::string content(length, 's');
    std::ofstream(lock, std::ios::binary) << content;
    ASSERT_EQ(0, chmod(lock.c_str(), 0600));
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    ASSERT_NE(nullptr, mutex) << length;
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 0)) << length;
    // Extended to hold the record, never truncated, and only its record area
    // written: the holder's mark while the mutex is held, nothing after.
    std::string now = ReadFile(lock);
    ASSERT_EQ(std::max<size_t>(length, 80), now.size()) << length;
    EXPECT_EQ(content.substr(0, 64), now.substr(0, std::min<size_t>(length, 64))) << length;
    if (length > 80) {
      EXPECT_EQ(content.substr(80), now.substr(80)) << length;
    }
    EXPECT_EQ(std::string("HELD") + std::string(12, '\0'), now.substr(64, 16)) << length;
    EXPECT_TRUE(ReleaseMutex(mutex));
    now = ReadFile(lock);
    EXPECT_EQ(std::string(16, '\0'), now.substr(64, 16)) << length;
    EXPECT_TRUE(CloseHandle(mutex));
    EXPECT_FALSE(fs::exists(lock)) << length;
  }
}

TEST_F(LockFiles, LinuxOnlyLockFilesLiveInFoldersOnlyTheUserControls) {
  const std::string runtime = root_ + "/runtime";
  const auto safe_runtime = [&] {
    mkdir(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  };
  const struct {
    const char* name;
    const char* prefix;
    std::function<void()> prepare;
    // The folder and the start of the file name the lock file must have,
    // below the case's root.
    const char* place;
  } cases[] = {
      {"global without a runtime folder", "Global\\", [] {},
       "/winapi-mutex-0/winapi-mutex-global-"},
      // Every session of the user meets there, whatever its runtime folder.
      {"global with a safe runtime folder", "Global\\", safe_runtime,
       "/winapi-mutex-0/winapi-mutex-global-"},
      {"global where another user made the former shared folder", "Global\\",
       [&] { AsOtherUser([&] { return mkdir((root_ + "/winapi-mutex").c_str(), 01777); }); },
       "/winapi-mutex-0/winapi-mutex-global-"},
      {"local without a runtime folder", "Local\\", [] {}, "/winapi-mutex-0/winapi-mutex-"},
      {"local in a safe runtime folder", "", safe_runtime, "/runtime/winapi-mutex-"},
      {"runtime folder of another user", "Local\\",
       [&] {
         mkdir(runtime.c_str(), 0700);
         chown(runtime.c_str(), kOtherUser, kOtherUser);
         setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
       },
       "/winapi-mutex-0/winapi-mutex-"},
      {"runtime folder others may enter", "Local\\",
       [&] {
         mkdir(runtime.c_str(), 0755);
         chmod(runtime.c_str(), 0755);
         setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
       },
       "/winapi-mutex-0/winapi-mutex-"},
      {"runtime folder through a link", "Local\\",
       [&] {
         mkdir((runtime + "-real").c_str(), 0700);
         symlink((runtime + "-real").c_str(), runtime.c_str());
         setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
       },
       "/winapi-mutex-0/winapi-mutex-"},
  };
  for (const auto& c : cases) {
    unsetenv("XDG_RUNTIME_DIR");
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(root_)) fs::remove_all(entry.path(), ignored);
    c.prepare();
    const std::string base = UniqueName("");
    const contract_child::Text name = text::test::Widen(c.prefix + base);
    const std::string lock = winapi::testing::MutexLockFilePath(name);
    EXPECT_TRUE(StartsWith(lock, root_ + c.place)) << c.name << ": " << lock;
    // The other namespace's file of the same name is another, even in the
    // same folder.
    const std::string other_namespace = winapi::testing::MutexLockFilePath(
        text::test::Widen((std::string(c.prefix) == "Global\\" ? "Local\\" : "Global\\") + base));
    EXPECT_NE(fs::path(lock).filename(), fs::path(other_namespace).filename()) << c.name;
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    ASSERT_NE(nullptr, mutex) << c.name;
    struct stat folder;
    struct stat file;
    ASSERT_EQ(0, lstat(fs::path(lock).parent_path().c_str(), &folder)) << c.name;
    ASSERT_EQ(0, lstat(lock.c_str(), &file)) << c.name;
    EXPECT_EQ(0700u, folder.st_mode & 07777) << c.name;
    EXPECT_EQ(0600u, file.st_mode & 07777) << c.name;
    EXPECT_EQ(geteuid(), file.st_uid) << c.name;
    // Another user can neither open the file nor make one beside it.
    EXPECT_EQ(0, AsOtherUser([&] {
                return open(lock.c_str(), O_RDWR | O_NONBLOCK) < 0 &&
                               open((fs::path(lock).parent_path() / "planted").c_str(),
                                    O_RDWR | O_CREAT | O_EXCL, 0666) < 0
                           ? 0
                           : 1;
              }))
        << c.name;
    EXPECT_TRUE(CloseHandle(mutex));
  }
}

TEST_F(LockFiles, LinuxOnlyWithoutASafeFolderNamesFail) {
  // Another user made the private folder first.
  ASSERT_EQ(0, AsOtherUser([&] { return mkdir((root_ + "/winapi-mutex-0").c_str(), 0700); }));
  for (const char* prefix : {"", "Global\\"}) {
    SetLastError(0);
    EXPECT_EQ(nullptr, CreateMutexW(nullptr, FALSE, text::test::Widen(UniqueName(prefix)).c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError()) << prefix;
  }
}

TEST_F(LockFiles, LinuxOnlyAProcessHoldingTheWholeLockFileCannotHangAnOpen) {
  const contract_child::Text name = text::test::Widen(UniqueName("Global\\"));
  const std::string lock = winapi::testing::MutexLockFilePath(name);
  // A stuck or hostile process of the user makes the lock file and keeps its
  // whole range locked, which no process of the layer ever does for longer
  // than a moment.
  int ready[2];
  int finish[2];
  ASSERT_EQ(0, pipe(ready));
  ASSERT_EQ(0, pipe(finish));
  const pid_t holder = fork();
  ASSERT_LE(0, holder);
  if (holder == 0) {
    close(ready[0]);
    close(finish[1]);
    const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    struct flock whole;
    std::memset(&whole, 0, sizeof(whole));
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fd < 0 || fchmod(fd, 0600) != 0 || fcntl(fd, F_OFD_SETLK, &whole) != 0) _exit(91);
    (void)!write(ready[1], "r", 1);
    char byte;
    (void)!read(finish[0], &byte, 1);
    _exit(0);
  }
  close(ready[1]);
  close(finish[0]);
  char byte = 0;
  ASSERT_EQ(1, read(ready[0], &byte, 1));
  SetLastError(0);
  EXPECT_EQ(nullptr, CreateMutexW(nullptr, FALSE, name.c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_TIMEOUT), GetLastError());
  close(finish[1]);
  close(ready[0]);
  int status = 0;
  waitpid(holder, &status, 0);
  EXPECT_EQ(0, WEXITSTATUS(status));
}

// How `body`, run in a forked process, ended: "exit <code>" or "signal <n>".
std::string OutcomeInAChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return "not run";
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "exit " + std::to_string(WEXITSTATUS(status));
}

// Any user can fill /tmp. Calls on a name then fail (no lock file can get
// its blocks), or work on a lock file that already has them; no process is
// killed by a signal for a page the file system cannot supply.
TEST_F(LockFiles, LinuxOnlyAFullFileSystemFailsAnOpenAndRaisesNoSignal) {
  // A small file system of the test's own in place of /tmp.
  ASSERT_EQ(0, mount("tmpfs", "/tmp", "tmpfs", 0, "size=256k,mode=1777")) << strerror(errno);
  const contract_child::Text opened_before = text::test::Widen(UniqueName("Global\\"));
  const HANDLE early = CreateMutexW(nullptr, FALSE, opened_before.c_str());
  ASSERT_NE(nullptr, early);
  // A lock file that an opener only extended, with no block behind the
  // record.
  const contract_child::Text sparse = text::test::Widen(UniqueName("Global\\"));
  const std::string sparse_lock = winapi::testing::MutexLockFilePath(sparse);
  const int sparse_fd = open(sparse_lock.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_LE(0, sparse_fd);
  ASSERT_EQ(0, ftruncate(sparse_fd, 80));
  close(sparse_fd);

  const int filler = open("/tmp/filler", O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_LE(0, filler);
  const std::string block(4096, 'f');
  while (write(filler, block.data(), block.size()) > 0) {
  }
  ASSERT_EQ(ENOSPC, errno);
  close(filler);

  const contract_child::Text fresh = text::test::Widen(UniqueName("Global\\"));
  EXPECT_EQ("exit 0", OutcomeInAChild([&] {
              int failures = 0;
              for (const contract_child::Text* name : {&fresh, &sparse}) {
                SetLastError(0);
                const HANDLE mutex = CreateMutexW(nullptr, FALSE, name->c_str());
                if (mutex) WaitForSingleObject(mutex, 0);
                failures = failures * 2 + (mutex || GetLastError() != ERROR_DISK_FULL);
              }
              const bool early_works =
                  WaitForSingleObject(early, 0) == WAIT_OBJECT_0 && ReleaseMutex(early) &&
                  WaitForSingleObject(early, 0) == WAIT_OBJECT_0 && ReleaseMutex(early);
              return failures * 2 + !early_works;
            }));
  EXPECT_TRUE(CloseHandle(early));
}

// A process of the user that empties the lock file (a cleaner of /tmp) kills
// no user of the mutex; it goes on excluding the other processes.
TEST(NamedMutex, LinuxOnlyALockFileCutShortRaisesNoSignal) {
  const std::string text = UniqueName("Global\\");
  const contract_child::Text name = text::test::Widen(text);
  const std::string lock = winapi::testing::MutexLockFilePath(name);
  ASSERT_FALSE(lock.empty());
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  ASSERT_NE(nullptr, mutex);
  ASSERT_EQ(0, truncate(lock.c_str(), 0));
  EXPECT_EQ("exit 0", OutcomeInAChild([&] {
              if (WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0) return 1;
              if (truncate(lock.c_str(), 0) != 0) return 2;
              if (!ReleaseMutex(mutex)) return 3;
              return WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0 && ReleaseMutex(mutex) ? 0 : 4;
            }));
  // Cut short again while this process holds it: another process still finds
  // it taken, and free after the release.
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 0));
  ASSERT_EQ(0, truncate(lock.c_str(), 0));
  EXPECT_EQ(10 + 2, contract_child::Run("mutex-try " + text));
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(10 + 1, contract_child::Run("mutex-try " + text));
  EXPECT_TRUE(CloseHandle(mutex));
}

// A process forked before the test opens anything, so that it shares no
// descriptor of a lock file with the test: it runs `body` once the test
// lets it go, and tells the test when `body` reached its point of waiting.
class Forked {
 public:
  // `body` gets the descriptor to write its one byte of readiness to and the
  // one to read the test's go from; it returns the exit code.
  explicit Forked(const std::function<int(int ready, int go)>& body) {
    int ready[2];
    int go[2];
    if (pipe(ready) != 0 || pipe(go) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(go[1]);
      _exit(body(ready[1], go[0]));
    }
    close(ready[1]);
    close(go[0]);
    ready_ = ready[0];
    go_ = go[1];
  }
  ~Forked() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
    if (ready_ >= 0) close(ready_);
    if (go_ >= 0) close(go_);
  }
  // Whether the process said it is ready (false when it ended first).
  bool Ready() {
    char byte = 0;
    return ready_ >= 0 && read(ready_, &byte, 1) == 1;
  }
  void Go() {
    if (go_ >= 0) close(go_);
    go_ = -1;
  }
  // "exit <code>", "signal <n>".
  std::string Wait() {
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return "not run";
    pid_ = 0;
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "exit " + std::to_string(WEXITSTATUS(status));
  }
  void Kill() {
    if (pid_ > 0) kill(pid_, SIGKILL);
  }

 private:
  pid_t pid_ = -1;
  int ready_ = -1;
  int go_ = -1;
};

void Tell(int fd) { (void)!write(fd, "r", 1); }
void AwaitGo(int fd) {
  char byte;
  (void)!read(fd, &byte, 1);
}

// Users of a name that end at the same moment (writers of one log ending
// together, two launchers started at once) leave no lock file behind: one of
// them is always the last.
TEST(NamedMutex, LinuxOnlyUsersEndingTogetherLeaveNoLockFile) {
  constexpr int kUsers = 4;
  for (int round = 0; round < 50; ++round) {
    const std::string name = UniqueName("Global\\");
    const std::string lock = winapi::testing::MutexLockFilePath(text::test::Widen(name));
    std::vector<std::unique_ptr<Forked>> users;
    for (int i = 0; i < kUsers; ++i) {
      users.push_back(std::make_unique<Forked>([&](int ready, int go) {
        const HANDLE mutex = CreateMutexW(nullptr, FALSE, text::test::Widen(name).c_str());
        if (!mutex) return 91;
        Tell(ready);
        AwaitGo(go);
        // Ends with the handle open, as a logging process does: the layer
        // lets go of the name at exit.
        std::exit(0);
      }));
    }
    for (auto& user : users) ASSERT_TRUE(user->Ready()) << round;
    ASSERT_TRUE(fs::exists(lock)) << round;
    for (auto& user : users) user->Go();
    for (auto& user : users) EXPECT_EQ("exit 0", user->Wait()) << round;
    EXPECT_FALSE(fs::exists(lock)) << "round " << round << ": " << lock;
  }
}

// A last user that is killed runs no clean-up: the next process that opens
// any name in that folder removes the file it left, and leaves a file in use
// alone.
TEST(NamedMutex, LinuxOnlyLockFilesOfKilledLastUsersGoWithTheFolderNextUse) {
  const std::string in_use = UniqueName("Global\\");
  const std::string kept_lock = winapi::testing::MutexLockFilePath(text::test::Widen(in_use));
  const HANDLE kept = CreateMutexW(nullptr, FALSE, text::test::Widen(in_use).c_str());
  ASSERT_NE(nullptr, kept);
  std::vector<std::string> left;
  for (const bool holding : {true, false}) {
    const std::string name = UniqueName("Global\\");
    Forked user([&](int ready, int) {
      const HANDLE mutex = CreateMutexW(nullptr, FALSE, text::test::Widen(name).c_str());
      if (!mutex || (holding && WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0)) return 91;
      Tell(ready);
      for (;;) pause();
    });
    ASSERT_TRUE(user.Ready());
    // Opened and closed while the user has the name open: it stays.
    left.push_back(winapi::testing::MutexLockFilePath(text::test::Widen(name)));
    user.Kill();
    EXPECT_EQ("signal 9", user.Wait());
    ASSERT_TRUE(fs::exists(left.back()));
  }
  // A new process, opening another name.
  EXPECT_EQ(1, contract_child::Run("mutex-try " + UniqueName("Global\\")));
  for (const std::string& lock : left) EXPECT_FALSE(fs::exists(lock)) << lock;
  EXPECT_TRUE(fs::exists(kept_lock));
  EXPECT_EQ(10 + 1, contract_child::Run("mutex-try " + in_use));
  EXPECT_TRUE(CloseHandle(kept));
}

// Processes that reach the same lock file share the mutex whatever else they
// do not share: another IPC namespace, another mount namespace (two
// containers on one bind mount of /tmp). The holder's death is seen across
// them as an abandonment.
TEST(NamedMutex, LinuxOnlyProcessesOfOtherNamespacesSharingTheFolderMeetOnAName) {
  const struct {
    const char* name;
    int namespaces;
  } cases[] = {
      {"IPC namespace", CLONE_NEWIPC},
      {"mount namespace", CLONE_NEWNS},
      {"both", CLONE_NEWIPC | CLONE_NEWNS},
  };
  for (const auto& c : cases) {
    const std::string name = UniqueName("Global\\");
    Forked holder([&](int ready, int go) {
      if (unshare(c.namespaces) != 0) return 77;
      const HANDLE mutex = CreateMutexW(nullptr, FALSE, text::test::Widen(name).c_str());
      if (!mutex || WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0) return 91;
      Tell(ready);
      AwaitGo(go);
      return 0;
    });
    if (!holder.Ready()) {
      const std::string outcome = holder.Wait();
      if (outcome == "exit 77") GTEST_SKIP() << "no namespaces of our own: " << c.name;
      FAIL() << c.name << ": " << outcome;
    }
    SetLastError(0);
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, text::test::Widen(name).c_str());
    ASSERT_NE(nullptr, mutex) << c.name;
    EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError()) << c.name;
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(mutex, 50)) << c.name;
    holder.Kill();
    EXPECT_EQ("signal 9", holder.Wait()) << c.name;
    EXPECT_EQ(WAIT_ABANDONED, WaitForSingleObject(mutex, 5000)) << c.name;
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(CloseHandle(mutex));
  }
}

// A process forked after the name was opened is a user of its own: the
// mutex one of the two holds is taken for the other, and the child's end
// lets go of its own use of the name only.
TEST(NamedMutex, LinuxOnlyAProcessForkedWithTheNameOpenIsAUserOfItsOwn) {
  const std::string name = UniqueName("Global\\");
  const std::string lock = winapi::testing::MutexLockFilePath(text::test::Widen(name));
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, text::test::Widen(name).c_str());
  ASSERT_NE(nullptr, mutex);
  Forked child([&](int ready, int go) {
    if (WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0) return 91;
    Tell(ready);
    AwaitGo(go);
    if (!ReleaseMutex(mutex)) return 92;
    // Ends with the handle open: the layer lets go of the name at exit.
    std::exit(0);
  });
  ASSERT_TRUE(child.Ready());
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(mutex, 0));
  child.Go();
  EXPECT_EQ("exit 0", child.Wait());
  EXPECT_TRUE(fs::exists(lock));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 0));
  // Another process finds the name still open and the mutex taken.
  EXPECT_EQ(10 + 2, contract_child::Run("mutex-try " + name));
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(CloseHandle(mutex));
  EXPECT_FALSE(fs::exists(lock));
}

// A process with a /tmp of its own meets nobody on the name, and whatever it
// does with its mutex of that name neither frees nor marks the one of the
// processes that share this /tmp.
TEST(NamedMutex, LinuxOnlyAProcessWithAnotherTmpCannotFreeOrMarkTheMutex) {
  const std::string name = UniqueName("Global\\");
  Forked other([&](int ready, int go) {
    AwaitGo(go);
    if (unshare(CLONE_NEWNS) != 0) return 77;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/tmp", "tmpfs", 0, "size=1m,mode=1777") != 0) {
      return 78;
    }
    SetLastError(0);
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, text::test::Widen(name).c_str());
    if (!mutex || GetLastError() != ERROR_SUCCESS) return 91;
    if (WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0 || !ReleaseMutex(mutex)) return 92;
    if (WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0) return 93;
    // Killed holding its own mutex: nothing of it reaches this /tmp.
    Tell(ready);
    for (;;) pause();
  });
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, text::test::Widen(name).c_str());
  ASSERT_NE(nullptr, mutex);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 0));
  other.Go();
  if (!other.Ready()) {
    const std::string outcome = other.Wait();
    if (outcome == "exit 77" || outcome == "exit 78") GTEST_SKIP() << "no mount namespace";
    FAIL() << outcome;
  }
  other.Kill();
  EXPECT_EQ("signal 9", other.Wait());
  EXPECT_EQ(10 + 2, contract_child::Run("mutex-try " + name));
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(10 + 1, contract_child::Run("mutex-try " + name));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 0));
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(CloseHandle(mutex));
}

// A process of its own that takes the named mutex `name` and holds it until
// it is killed.
int HoldUntilKilled(const std::string& name, int ready) {
  const HANDLE own = CreateMutexW(nullptr, FALSE, text::test::Widen(name).c_str());
  if (!own || WaitForSingleObject(own, INFINITE) != WAIT_OBJECT_0) return 91;
  Tell(ready);
  for (;;) pause();
}

TEST(NamedMutex, LinuxOnlyOwnerKilledAsTheLastUserLeavesItFreeAndNew) {
  // Killed, the only user leaves its lock file behind; the next opener finds
  // no one else and makes the mutex new and free.
  const std::string name = UniqueName("Global\\");
  Forked holder([&](int ready, int) { return HoldUntilKilled(name, ready); });
  ASSERT_TRUE(holder.Ready());
  holder.Kill();
  ASSERT_EQ("signal 9", holder.Wait());
  SetLastError(12345);
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, text::test::Widen(name).c_str());
  ASSERT_NE(nullptr, mutex);
  EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), GetLastError());
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 0));
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(CloseHandle(mutex));
}

TEST(NamedMutex, LinuxOnlyProcessKilledAsOwnerAbandonsIt) {
  // Killed, the holder runs no clean-up at all: only the mark it left tells
  // the next holder.
  // The holder is forked before this process opens the name, so that the two
  // share no descriptor of the lock file.
  const std::string name = UniqueName("Global\\");
  Forked holder([&](int ready, int) { return HoldUntilKilled(name, ready); });
  ASSERT_TRUE(holder.Ready());
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, text::test::Widen(name).c_str());
  EXPECT_EQ(WAIT_TIMEOUT, mutex ? WaitForSingleObject(mutex, 0) : WAIT_FAILED);
  holder.Kill();
  EXPECT_EQ("signal 9", holder.Wait());
  ASSERT_NE(nullptr, mutex);
  EXPECT_EQ(WAIT_ABANDONED, WaitForSingleObject(mutex, 5000));
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 0));
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(CloseHandle(mutex));
}

TEST(NamedMutex, LinuxOnlyLockFileGoesWhenItsLastUserEndsWithoutClosing) {
  // The child keeps its handle until it exits.
  const std::string name = UniqueName("Global\\");
  const std::string lock = winapi::testing::MutexLockFilePath(text::test::Widen(name));
  ASSERT_FALSE(lock.empty());
  ASSERT_EQ(0, contract_child::Run("mutex-die " + name));
  EXPECT_FALSE(fs::exists(lock)) << lock;
}

}  // namespace
