// Contract: creating and opening files, the file pointer, reading, writing
// and deleting.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "text/test/wide_text.h"
#include "winapi/testing/faults.h"
#include "winapi/testing/scoped_temp_dir.h"
#include "winapi/windows_api.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

// Drives files through the Windows calls and checks the results mostly through the standard
// library, so the layer is not its own witness. The fixture gives each test an empty folder; a
// test typically prepares content with WriteText, opens it with Open, acts on the handle and
// compares what ReadText finds. Paths for the layer are joined with a backslash, those for the
// standard library with a slash. Handles have to be closed before TearDown removes the folder, and
// the last error has to be read before another call can change it.
typedef std::basic_string<WideChar> Text;

using text::test::Widen;

// A fresh folder "files" in a directory of the test's own, which is the
// current directory while the test runs: the API is given relative paths
// (PathOf(name) is "files\<name>"), so that the same text works on both
// platforms, and the standard library reaches the folder as folder_ / name.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = std::filesystem::current_path();
    std::filesystem::current_path(temp_.path());
    ASSERT_TRUE(std::filesystem::create_directory(folder_));
  }
  void TearDown() override { std::filesystem::current_path(saved_); }

  Text PathOf(const std::string& name) const { return Widen("files\\" + name); }

  void WriteText(const std::string& name, const std::string& text) {
    std::ofstream(folder_ / name, std::ios::binary) << text;
  }
  std::string ReadText(const std::string& name) {
    std::ifstream in(folder_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // The caller owns the handle and must close it. Failure is INVALID_HANDLE_VALUE, not null.
  HANDLE Open(const std::string& name, DWORD access, DWORD share, DWORD disposition) {
    return CreateFileW(PathOf(name).c_str(), access, share, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  const winapi::testing::ScopedTempDir temp_{"files_test_"};
  const std::filesystem::path folder_ = temp_.path() / "files";
  std::filesystem::path saved_;
};

TEST_F(FilesTest, DispositionsOnExistingAndMissingFiles) {
  const struct {
    DWORD disposition;
    bool exists;
    bool opens;
    DWORD error;
    const char* content_after;  // null: no file afterwards
  } cases[] = {
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
      {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
  };
  int index = 0;
  for (const auto& c : cases) {
    const std::string name = "case" + std::to_string(index++);
    if (c.exists) WriteText(name, "old");
    SetLastError(12345);
    const HANDLE file = Open(name, GENERIC_WRITE, 0, c.disposition);
    EXPECT_EQ(c.opens, file != INVALID_HANDLE_VALUE) << name;
    EXPECT_EQ(c.error, GetLastError()) << name;
    if (file != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(file));
    }
    if (c.content_after) {
      EXPECT_EQ(c.content_after, ReadText(name)) << name;
    } else {
      EXPECT_FALSE(std::filesystem::exists(folder_ / name)) << name;
    }
  }
}

TEST_F(FilesTest, MissingFolderAndFolderNamesFail) {
  std::filesystem::create_directory(folder_ / "sub");
  const struct {
    const char* name;
    DWORD disposition;
    DWORD error;
  } cases[] = {
      {"missing\\file.txt", OPEN_ALWAYS, ERROR_PATH_NOT_FOUND},
      {"missing\\file.txt", OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {"missing\\", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {"missing\\deeper\\", OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {"sub", OPEN_ALWAYS, ERROR_ACCESS_DENIED},
      {"sub", OPEN_EXISTING, ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(INVALID_HANDLE_VALUE, Open(c.name, GENERIC_WRITE, 0, c.disposition)) << c.name;
    EXPECT_EQ(c.error, GetLastError()) << c.name;
  }
}

TEST_F(FilesTest, WritesAtThePointerAndSeeksFromEachOrigin) {
  WriteText("f", "0123456789");
  const HANDLE file = Open("f", GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);

  // A new handle starts at the beginning and overwrites there.
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(file, "ab", 2, &written, nullptr));
  EXPECT_EQ(2u, written);
  // A move by 0 from the current position only reports the pointer.
  EXPECT_EQ(2u, SetFilePointer(file, 0, nullptr, FILE_CURRENT));
  EXPECT_EQ(10u, SetFilePointer(file, 0, nullptr, FILE_END));
  // The moves build on each other: end 10, 10 - 2 = 8, then 5 from the start, 5 - 1 = 4. The read
  // of three bytes below therefore yields "456".
  EXPECT_EQ(8u, SetFilePointer(file, -2, nullptr, FILE_END));
  EXPECT_EQ(5u, SetFilePointer(file, 5, nullptr, FILE_BEGIN));
  EXPECT_EQ(4u, SetFilePointer(file, -1, nullptr, FILE_CURRENT));

  char buffer[8] = {};
  DWORD read = 0;
  EXPECT_TRUE(ReadFile(file, buffer, 3, &read, nullptr));
  EXPECT_EQ(3u, read);
  EXPECT_EQ("456", std::string(buffer, read));

  // Past the end: reading gives nothing, writing extends the file.
  LONG high = 0;
  // high passes in the upper 32 bits of the distance and receives those of the new position; 12
  // fits the lower half, so it stays 0.
  EXPECT_EQ(12u, SetFilePointer(file, 12, &high, FILE_BEGIN));
  EXPECT_EQ(0, high);
  // Reading at or past the end succeeds with a count of 0, so callers must test the count to
  // detect the end. The pointer stays at 12, where the next write lands.
  EXPECT_TRUE(ReadFile(file, buffer, sizeof(buffer), &read, nullptr));
  EXPECT_EQ(0u, read);
  EXPECT_TRUE(WriteFile(file, "!", 1, &written, nullptr));
  EXPECT_TRUE(CloseHandle(file));
  // Offsets 10 and 11 were never written and read as zeros. The explicit length 13 is needed
  // because the string would otherwise end at the first zero.
  EXPECT_EQ(std::string("ab23456789\0\0!", 13), ReadText("f"));
}

TEST_F(FilesTest, SeekBeforeTheStartFailsAndLeavesThePointer) {
  WriteText("f", "0123");
  const HANDLE file = Open("f", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  EXPECT_EQ(2u, SetFilePointer(file, 2, nullptr, FILE_BEGIN));
  SetLastError(0);
  // 2 - 3 = -1 lies before the start. The returned value can also be the lower half of a valid
  // large position, so the error code is what confirms the failure.
  EXPECT_EQ(INVALID_SET_FILE_POINTER, SetFilePointer(file, -3, nullptr, FILE_CURRENT));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NEGATIVE_SEEK), GetLastError());
  EXPECT_EQ(2u, SetFilePointer(file, 0, nullptr, FILE_CURRENT));
  EXPECT_TRUE(CloseHandle(file));
}

TEST_F(FilesTest, AccessOfTheHandleIsEnforced) {
  WriteText("f", "data");
  const HANDLE reader = Open("f", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  // Must be tried while reader is still open, since that handle's share mode is what refuses it.
  const HANDLE writer = Open("f", GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(INVALID_HANDLE_VALUE, reader);
  ASSERT_EQ(INVALID_HANDLE_VALUE, writer);  // the reader does not share writing
  EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
  DWORD written = 0;
  SetLastError(0);
  // Refused because the handle was opened with GENERIC_READ alone; sharing plays no part in a call
  // on an open handle.
  EXPECT_FALSE(WriteFile(reader, "x", 1, &written, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  EXPECT_TRUE(CloseHandle(reader));
}

TEST_F(FilesTest, ShareModesDecideWhetherASecondOpenSucceeds) {
  const struct {
    DWORD first_access, first_share, second_access, second_share;
    bool opens;
  } cases[] = {
      // Two log writers, as every process that logs opens the file.
      {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_WRITE,
       FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ,
       FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      // The second must share what the first already does.
      {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ, FILE_SHARE_READ, false},
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
      {GENERIC_READ, 0, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
      // An open without data access is held to no share mode and holds
      // no other open to its own.
      {0, 0, GENERIC_READ, 0, true},
      {0, 0, GENERIC_WRITE, 0, true},
      {GENERIC_READ, 0, 0, 0, true},
      {GENERIC_WRITE, 0, 0, FILE_SHARE_READ, true},
  };
  WriteText("f", "");
  int index = 0;
  for (const auto& c : cases) {
    const HANDLE first = Open("f", c.first_access, c.first_share, OPEN_EXISTING);
    ASSERT_NE(INVALID_HANDLE_VALUE, first);
    SetLastError(0);
    const HANDLE second = Open("f", c.second_access, c.second_share, OPEN_EXISTING);
    EXPECT_EQ(c.opens, second != INVALID_HANDLE_VALUE) << "case " << index;
    if (second != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(second));
    } else {
      EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError()) << "case " << index;
    }
    EXPECT_TRUE(CloseHandle(first));
    ++index;
  }
}

TEST_F(FilesTest, DeleteFile) {
  WriteText("f", "x");
  const HANDLE open = Open("f", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  ASSERT_NE(INVALID_HANDLE_VALUE, open);
  SetLastError(0);
  EXPECT_FALSE(DeleteFileW(PathOf("f").c_str()));  // open without FILE_SHARE_DELETE
  EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
  EXPECT_TRUE(CloseHandle(open));
  EXPECT_TRUE(DeleteFileW(PathOf("f").c_str()));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "f"));

  SetLastError(0);
  EXPECT_FALSE(DeleteFileW(PathOf("f").c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
  SetLastError(0);
  EXPECT_FALSE(DeleteFileW(PathOf("missing\\f").c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
}

// Windows does not delete a read-only file.
TEST_F(FilesTest, DeleteFileRefusesAReadOnlyFile) {
  const HANDLE created = CreateFileW(PathOf("ro").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_READONLY, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, created);
  EXPECT_TRUE(CloseHandle(created));
  SetLastError(0);
  EXPECT_FALSE(DeleteFileW(PathOf("ro").c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  EXPECT_TRUE(std::filesystem::exists(folder_ / "ro"));
  std::filesystem::permissions(folder_ / "ro", std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  EXPECT_TRUE(DeleteFileW(PathOf("ro").c_str()));
}

// A delete while handles that share deletion are open succeeds, and the
// name stays (a create of it fails) until the last of them closes. An open
// without data access holds the name too, and does not stand in the way.
TEST_F(FilesTest, ADeletedNameStaysUntilTheLastHandleCloses) {
  WriteText("f", "x");
  const HANDLE sharing =
      Open("f", GENERIC_READ, FILE_SHARE_DELETE | FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(INVALID_HANDLE_VALUE, sharing);
  const HANDLE bare = Open("f", 0, 0, OPEN_EXISTING);
  ASSERT_NE(INVALID_HANDLE_VALUE, bare);
  EXPECT_TRUE(DeleteFileW(PathOf("f").c_str()));
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(PathOf("f").c_str()));
  SetLastError(0);
  EXPECT_EQ(INVALID_HANDLE_VALUE, Open("f", GENERIC_WRITE, FILE_SHARE_DELETE, CREATE_NEW));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_EXISTS), GetLastError());
  EXPECT_TRUE(DeleteFileW(PathOf("f").c_str()));  // again: still pending
  EXPECT_TRUE(CloseHandle(sharing));
  EXPECT_TRUE(std::filesystem::exists(folder_ / "f"));
  EXPECT_TRUE(CloseHandle(bare));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "f"));
  // The name is free again.
  const HANDLE again = Open("f", GENERIC_WRITE, 0, CREATE_NEW);
  EXPECT_NE(INVALID_HANDLE_VALUE, again);
  CloseHandle(again);
}

// FILE_ATTRIBUTE_HIDDEN and FILE_ATTRIBUTE_SYSTEM given at create are kept.
TEST_F(FilesTest, HiddenAndSystemGivenAtCreateAreKept) {
  const struct {
    DWORD given;
    DWORD kept;
  } cases[] = {
      {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM,
       FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
      {FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN},
      {FILE_ATTRIBUTE_NORMAL, 0},
  };
  int index = 0;
  for (const auto& c : cases) {
    const Text path = PathOf("marked" + std::to_string(index++));
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, c.given, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    EXPECT_TRUE(CloseHandle(file));
    const DWORD attributes = GetFileAttributesW(path.c_str());
    EXPECT_EQ(c.kept, attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) << index;
    // An open of the existing file keeps them.
    const HANDLE reopened =
        Open("marked" + std::to_string(index - 1), GENERIC_WRITE, 0, OPEN_EXISTING);
    ASSERT_NE(INVALID_HANDLE_VALUE, reopened);
    EXPECT_TRUE(CloseHandle(reopened));
    EXPECT_EQ(attributes, GetFileAttributesW(path.c_str()));
  }
}

// SetFilePointer leaves the last error alone when it succeeds, except that
// a position whose low part reads as INVALID_SET_FILE_POINTER sets NO_ERROR
// (that is how a caller tells it from a failure).
TEST_F(FilesTest, SetFilePointerSucceedsWithoutTouchingTheLastError) {
  const HANDLE file = Open("f", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  SetLastError(1234);
  EXPECT_EQ(5u, SetFilePointer(file, 5, nullptr, FILE_BEGIN));
  EXPECT_EQ(1234u, GetLastError());
  LONG high = 0;
  SetLastError(1234);
  EXPECT_EQ(INVALID_SET_FILE_POINTER, SetFilePointer(file, -1, &high, FILE_BEGIN));
  EXPECT_EQ(0, high);
  EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), GetLastError());
  EXPECT_TRUE(CloseHandle(file));
}

// TRUNCATE_EXISTING truncates whatever access the handle asks for.
TEST_F(FilesTest, TruncateExistingNeedsNoWriteAccess) {
  for (const DWORD access : {DWORD(GENERIC_READ), DWORD(0)}) {
    WriteText("f", "data");
    SetLastError(1234);
    const HANDLE file = Open("f", access, 0, TRUNCATE_EXISTING);
    ASSERT_NE(INVALID_HANDLE_VALUE, file) << access;
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), GetLastError());
    DWORD written = 0;
    EXPECT_FALSE(WriteFile(file, "x", 1, &written, nullptr));  // the handle still cannot write
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_EQ("", ReadText("f")) << access;
  }
}

// Names are found without regard to case; a create under a name that
// exists in another case opens that file rather than making a second one.
TEST_F(FilesTest, NamesAreFoundInAnyCase) {
  std::filesystem::create_directory(folder_ / "Sub");
  WriteText("Sub/Name.txt", "old");
  const struct {
    const char* name;
    DWORD disposition;
    bool opens;
    DWORD error;
  } cases[] = {
      {"sub\\name.txt", OPEN_EXISTING, true, ERROR_SUCCESS},
      {"SUB\\NAME.TXT", OPEN_EXISTING, true, ERROR_SUCCESS},
      {"sub/Name.TXT", OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS},
      {"SUB\\name.txt", CREATE_NEW, false, ERROR_FILE_EXISTS},
      {"Sub\\NAME.txt", CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS},
      {"sub\\other.txt", CREATE_NEW, true, ERROR_SUCCESS},
      {"sub\\missing\\name.txt", OPEN_ALWAYS, false, ERROR_PATH_NOT_FOUND},
      {"sub\\missing.txt", OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(12345);
    const HANDLE file = Open(c.name, GENERIC_WRITE, 0, c.disposition);
    EXPECT_EQ(c.opens, file != INVALID_HANDLE_VALUE);
    EXPECT_EQ(c.error, GetLastError());
    if (file != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(file));
    }
  }
  // One file in its first case, the one written through the other names.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder_ / "Sub"))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"Name.txt", "other.txt"}), names);
  EXPECT_EQ("", ReadText("Sub/Name.txt"));  // emptied by CREATE_ALWAYS

  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(PathOf("SUB\\name.TXT").c_str()));
  EXPECT_TRUE(GetFileAttributesW(PathOf("sUB").c_str()) & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(DeleteFileW(PathOf("sub\\NAME.TXT").c_str()));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "Sub/Name.txt"));
}

TEST_F(FilesTest, CallsOnAHandleThatIsNoFileFail) {
  int not_a_handle = 0;
  DWORD count = 0;
  char byte = 0;
  SetLastError(0);
  EXPECT_FALSE(WriteFile(&not_a_handle, &byte, 1, &count, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
  SetLastError(0);
  // Failure is INVALID_SET_FILE_POINTER here, not FALSE, as the call returns a position.
  EXPECT_EQ(INVALID_SET_FILE_POINTER, SetFilePointer(&not_a_handle, 0, nullptr, FILE_END));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
}

TEST_F(FilesTest, AppendOnlyHandlesWriteEveryBlockAtTheEnd) {
  WriteText("log", "0123");
  const HANDLE first =
      Open("log", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS);
  const HANDLE second =
      Open("log", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  ASSERT_NE(INVALID_HANDLE_VALUE, first);
  ASSERT_NE(INVALID_HANDLE_VALUE, second);
  // Neither the pointer nor the other handle's writes move where a block goes.
  SetFilePointer(first, 0, nullptr, FILE_BEGIN);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(first, "ab", 2, &written, nullptr));
  EXPECT_TRUE(WriteFile(second, "cd", 2, &written, nullptr));
  SetFilePointer(first, 1, nullptr, FILE_BEGIN);
  EXPECT_TRUE(WriteFile(first, "ef", 2, &written, nullptr));
  EXPECT_EQ(2u, written);
  EXPECT_TRUE(CloseHandle(first));
  EXPECT_TRUE(CloseHandle(second));
  EXPECT_EQ("0123abcdef", ReadText("log"));
}

TEST_F(FilesTest, SetEndOfFileCutsOrExtendsAtThePointerAndNeedsWriteAccess) {
  WriteText("cut", "0123456789");
  const HANDLE file =
      Open("cut", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  EXPECT_EQ(4u, SetFilePointer(file, 4, nullptr, FILE_BEGIN));
  EXPECT_TRUE(SetEndOfFile(file));
  EXPECT_EQ("0123", ReadText("cut"));
  EXPECT_EQ(6u, SetFilePointer(file, 6, nullptr, FILE_BEGIN));
  EXPECT_TRUE(SetEndOfFile(file));
  EXPECT_EQ(std::string("0123\0\0", 6), ReadText("cut"));

  const HANDLE reads = Open("cut", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  ASSERT_NE(INVALID_HANDLE_VALUE, reads);
  SetFilePointer(reads, 2, nullptr, FILE_BEGIN);
  // Refused; the error differs (Windows documents access denied, Wine
  // answers invalid parameter), so only the refusal is asserted.
  EXPECT_FALSE(SetEndOfFile(reads));
  EXPECT_EQ(6u, ReadText("cut").size());
  EXPECT_TRUE(CloseHandle(reads));
  EXPECT_TRUE(CloseHandle(file));
}

#if !defined(_WIN32)
// Linux only: an open of a name whose delete is pending fails, as Windows
// refuses it (Wine opens the file).
TEST_F(FilesTest, LinuxOnlyADeletePendingNameOpensNoMore) {
  WriteText("f", "x");
  const HANDLE sharing =
      Open("f", GENERIC_READ, FILE_SHARE_DELETE | FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(INVALID_HANDLE_VALUE, sharing);
  EXPECT_TRUE(DeleteFileW(PathOf("f").c_str()));
  for (const DWORD disposition : {DWORD(OPEN_EXISTING), DWORD(OPEN_ALWAYS), DWORD(CREATE_ALWAYS)}) {
    SetLastError(0);
    EXPECT_EQ(INVALID_HANDLE_VALUE, Open("f", GENERIC_READ, 7, disposition)) << disposition;
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError()) << disposition;
  }
  EXPECT_TRUE(CloseHandle(sharing));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "f"));
}

// Linux only: FIFOs exist on disk, and Windows has nothing like them.
TEST_F(FilesTest, LinuxOnlyFifoIsRefusedWithoutBlocking) {
  const std::string fifo = (folder_ / "fifo").string();
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0666));
  // Each of these would wait forever for the other end in a blocking open.
  const DWORD accesses[] = {GENERIC_WRITE, FILE_APPEND_DATA, GENERIC_READ,
                            GENERIC_READ | GENERIC_WRITE};
  for (DWORD access : accesses) {
    for (DWORD disposition : {OPEN_EXISTING, OPEN_ALWAYS}) {
      SetLastError(0);
      EXPECT_EQ(INVALID_HANDLE_VALUE, Open("fifo", access, FILE_SHARE_READ, disposition))
          << access << " " << disposition;
      EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError()) << access;
    }
  }
  // A device still opens (and is usable: the open does not leave it non-blocking).
  const HANDLE null_device = CreateFileW(WIDE("/dev/null"), GENERIC_WRITE, FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, null_device);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(null_device, "x", 1, &written, nullptr));
  EXPECT_TRUE(CloseHandle(null_device));
}

TEST_F(FilesTest, LinuxOnlyWriteSeamActsAsAFullDisk) {
  // Gives the path a budget of 5 bytes, set before the file is created.
  ASSERT_TRUE(winapi::testing::LimitFileWrites(PathOf("full"), 5));
  const HANDLE file = Open("full", GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(file, "abc", 3, &written, nullptr));
  SetLastError(0);
  // "abc" used 3 of the 5 bytes, so "de" still fits and "fg" does not. The call fails but reports
  // the 2 bytes that reached the file, so a caller cannot take failure to mean that nothing was
  // written.
  EXPECT_FALSE(WriteFile(file, "defg", 4, &written, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_DISK_FULL), GetLastError());
  EXPECT_EQ(2u, written);
  EXPECT_FALSE(WriteFile(file, "h", 1, &written, nullptr));
  EXPECT_EQ(0u, written);
  winapi::testing::ClearFaults();
  // The handle opened under the limit works again once the limit is lifted. The pointer stands at
  // 5, after "abcde", so "i" completes the six bytes checked below.
  EXPECT_TRUE(WriteFile(file, "i", 1, &written, nullptr));
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_EQ("abcdei", ReadText("full"));
}
#endif

}  // namespace
