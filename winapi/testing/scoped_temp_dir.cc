#include "winapi/testing/scoped_temp_dir.h"

#include <cstdio>
#include <string>
#include <system_error>

#if defined(_WIN32)
#include <chrono>
#include <cstdint>
#include <random>
#else
#include <errno.h>
#include <stdlib.h>

#include "winapi/posix/core/text.h"
#endif

namespace winapi {
namespace testing {
namespace {

namespace fs = std::filesystem;

std::string Printable(const fs::path& path) { return path.u8string(); }

#if defined(_WIN32)

// Random names until one is new: create_directory reports a folder that
// already exists as not made, without an error.
fs::path MakeDirectory(const std::string& stem) {
  const fs::path parent = fs::temp_directory_path();
  std::random_device device;
  std::mt19937_64 random((static_cast<uint64_t>(device()) << 32) ^ device() ^
                         std::chrono::steady_clock::now().time_since_epoch().count());
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::error_code error;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = stem;
    for (int i = 0; i < 12; ++i) name += kLetters[random() % (sizeof(kLetters) - 1)];
    const fs::path candidate = parent / name;
    if (fs::create_directory(candidate, error)) return candidate;
    if (error) break;
  }
  if (!error) error = std::make_error_code(std::errc::file_exists);
  throw fs::filesystem_error("ScopedTempDir: cannot make a directory", parent, error);
}

WideString WindowsForm(const fs::path& path) { return fs::path(path).make_preferred().wstring(); }

#else

fs::path MakeDirectory(const std::string& stem) {
  const char* temporary = getenv("TMPDIR");
  const fs::path parent = temporary && *temporary ? temporary : "/tmp";
  std::string pattern = (parent / (stem + "XXXXXX")).native();
  if (!mkdtemp(&pattern[0])) {
    throw fs::filesystem_error("ScopedTempDir: mkdtemp", pattern,
                               std::error_code(errno, std::generic_category()));
  }
  return pattern;
}

// The layer's form, in which a name's bytes that are not UTF-8 are the
// escapes the layer reads back as those bytes.
WideString WindowsForm(const fs::path& path) {
  return internal::WindowsPathFromPosix(path.native());
}

#endif

// Gives the owner every permission on `path` and on everything below it, so
// that the removal does not stop at an entry a test made read-only or
// unreadable. Links are left alone: their targets are none of ours.
void MakeRemovable(const fs::path& path) {
  std::error_code ignored;
  const fs::file_status status = fs::symlink_status(path, ignored);
  if (ignored || fs::is_symlink(status)) return;
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
  if (!fs::is_directory(status)) return;
  std::error_code error;
  for (fs::directory_iterator entry(path, error), end; !error && entry != end;
       entry.increment(error)) {
    MakeRemovable(entry->path());
  }
}

}  // namespace

ScopedTempDir::ScopedTempDir(const std::string& stem)
    : path_(MakeDirectory(stem)), wide_path_(WindowsForm(path_)) {}

ScopedTempDir::~ScopedTempDir() {
  std::error_code error;
  fs::remove_all(path_, error);
  if (!error) return;
  MakeRemovable(path_);
  error.clear();
  fs::remove_all(path_, error);
  if (error) {
    std::fprintf(stderr, "ScopedTempDir: could not remove %s: %s\n", Printable(path_).c_str(),
                 error.message().c_str());
  }
}

WideString ScopedTempDir::Child(WideStringView name) const {
  WideString child = wide_path_;
  child += WIDE('\\');
  child.append(name.data(), name.size());
  return child;
}

}  // namespace testing
}  // namespace winapi
