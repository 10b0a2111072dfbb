// Contract: the thread's last-error value, handles of the wrong kind, and the
// types of the API's constants.
#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <type_traits>

#include <gtest/gtest.h>

#include "winapi/windows_api.h"

namespace {

// The second store is 0, so the test also shows that zero replaces an earlier code like any other
// value and does not leave ERROR_MORE_DATA in place.
TEST(LastError, IsWhatWasSetLast) {
  SetLastError(ERROR_MORE_DATA);
  EXPECT_EQ(static_cast<DWORD>(ERROR_MORE_DATA), GetLastError());
  SetLastError(0);
  EXPECT_EQ(0u, GetLastError());
}

// Two threads store different codes, and step fixes the order: the other thread stores its code
// and sets 1, this thread stores its own and sets 2, and only then does the other thread read.
// Both reads therefore come after both stores, so a value shared by the whole process would show
// ERROR_ACCESS_DENIED in the other thread as well.
TEST(LastError, BelongsToTheThread) {
  std::atomic<int> step{0};
  // Starts at 1 because ERROR_FILE_NOT_FOUND is 2: the check below cannot pass unless the thread
  // has written here. It needs no atomic, since it is read only after join().
  DWORD seen_by_other = 1;
  std::thread other([&] {
    SetLastError(ERROR_FILE_NOT_FOUND);
    step = 1;
    while (step != 2) std::this_thread::yield();
    seen_by_other = GetLastError();
  });
  while (step != 1) std::this_thread::yield();
  // Stored only once step is 1, so it is the later of the two stores and would overwrite the other
  // thread's code if they shared one value.
  SetLastError(ERROR_ACCESS_DENIED);
  step = 2;
  // Read before join(): the thread library may change the value itself.
  const DWORD seen_here = GetLastError();
  // Besides making seen_by_other ready to read, the join keeps step and seen_by_other alive for as
  // long as the thread, which captured them by reference, can use them.
  other.join();
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), seen_by_other);
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), seen_here);
}

TEST(Handles, ClosingAnUnknownHandleFails) {
  // Cleared first, so that an ERROR_INVALID_HANDLE left by an earlier call cannot satisfy the
  // check below.
  SetLastError(0);
  // The address of a live local is a non-null pointer that no call handed out as a handle.
  int not_a_handle = 0;
  EXPECT_FALSE(CloseHandle(&not_a_handle));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
}

// A live handle of another kind is as invalid to a call as no handle at all.
TEST(Handles, CallsOnAHandleOfAnotherKindFail) {
  // Created unnamed and not owned by this thread. Failure is null here but INVALID_HANDLE_VALUE
  // from CreateFileW, hence the two different checks.
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  ASSERT_NE(nullptr, mutex);
  WCHAR self[MAX_PATH] = {};
  // A null module means the running executable, a file that must exist, so the test needs no file
  // of its own.
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  // Opened for reading only and with OPEN_EXISTING, so the executable is neither created nor
  // changed.
  const HANDLE file =
      CreateFileW(self, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  // These give the calls valid places to read from and write to, leaving the kind of handle as the
  // only thing wrong with them.
  char byte = 0;
  DWORD count = 0;
  DWORD code = 0;
  // Each lambda has its own type; std::function lets them share one array.
  const struct {
    const char* call;
    std::function<BOOL()> run;
  } cases[] = {
      {"ReadFile on a mutex", [&] { return ReadFile(mutex, &byte, 1, &count, nullptr); }},
      {"WriteFile on a mutex", [&] { return WriteFile(mutex, &byte, 1, &count, nullptr); }},
      {"GetExitCodeProcess on a mutex", [&] { return GetExitCodeProcess(mutex, &code); }},
      {"ReleaseMutex on a file", [&] { return ReleaseMutex(file); }},
  };
  for (const auto& c : cases) {
    // Reset for each row, since the code left by the previous row is the very one expected here.
    SetLastError(0);
    EXPECT_FALSE(c.run()) << c.call;
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError()) << c.call;
  }
  // Both handles must still close, so the refused calls may not have closed or damaged them.
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_TRUE(CloseHandle(mutex));
}

// A module can tell a constant's type: its size decides how it is passed
// through "..." or formatted, its signedness how it compares and converts.
// Each constant the layer declares has the size and signedness the Windows
// SDK gives it: error codes are LONG (32 bits where `long` is 64), most flags
// plain int, the few the SDK writes as DWORD unsigned.
TEST(Constants, HaveTheWindowsSizeAndSignedness) {
  // is_signed is measured and windows_signed is expected. The size has no expected column because
  // it is 4 in every row.
  struct Row {
    const char* name;
    size_t size;
    bool is_signed;
    bool windows_signed;
  };
// This has to be a macro: #x keeps the constant's name as written, while sizeof and decltype see
// what it stands for. With MAX_PATH a plain int, the row is {"MAX_PATH", 4, true, true}.
#define SIGNED(x) \
  Row { #x, sizeof(x), std::is_signed < decltype(x)> ::value, true }
// Differs from SIGNED only in the expected value. An int listed here still measures 4 and true, so
// it passes the size check and fails the signedness one.
#define UNSIGNED(x) \
  Row { #x, sizeof(x), std::is_signed < decltype(x)> ::value, false }
  const Row rows[] = {
      SIGNED(CREATE_ALWAYS),
      SIGNED(CREATE_NEW),
      SIGNED(CREATE_UNICODE_ENVIRONMENT),
      SIGNED(CSIDL_APPDATA),
      SIGNED(CSIDL_COMMON_APPDATA),
      SIGNED(CSIDL_COMMON_DESKTOPDIRECTORY),
      SIGNED(CSIDL_COMMON_PROGRAMS),
      SIGNED(CSIDL_DESKTOPDIRECTORY),
      SIGNED(CSIDL_FLAG_CREATE),
      SIGNED(CSIDL_FLAG_DONT_VERIFY),
      SIGNED(CSIDL_FLAG_MASK),
      SIGNED(CSIDL_INTERNET_CACHE),
      SIGNED(CSIDL_LOCAL_APPDATA),
      SIGNED(CSIDL_PROFILE),
      SIGNED(CSIDL_PROGRAMS),
      SIGNED(CSIDL_PROGRAM_FILES),
      SIGNED(CSIDL_PROGRAM_FILESX86),
      SIGNED(CSIDL_SYSTEM),
      SIGNED(CSIDL_WINDOWS),
      SIGNED(DLL_PROCESS_ATTACH),
      SIGNED(DLL_PROCESS_DETACH),
      SIGNED(DLL_THREAD_ATTACH),
      SIGNED(DLL_THREAD_DETACH),
      SIGNED(ERROR_ACCESS_DENIED),
      SIGNED(ERROR_ALREADY_EXISTS),
      SIGNED(ERROR_BADDB),
      SIGNED(ERROR_BADKEY),
      SIGNED(ERROR_BAD_EXE_FORMAT),
      SIGNED(ERROR_BAD_PATHNAME),
      SIGNED(ERROR_BROKEN_PIPE),
      SIGNED(ERROR_CALL_NOT_IMPLEMENTED),
      SIGNED(ERROR_CANTOPEN),
      SIGNED(ERROR_CANTREAD),
      SIGNED(ERROR_CANTWRITE),
      SIGNED(ERROR_DIRECTORY),
      SIGNED(ERROR_DIR_NOT_EMPTY),
      SIGNED(ERROR_DISK_FULL),
      SIGNED(ERROR_ENVVAR_NOT_FOUND),
      SIGNED(ERROR_FILENAME_EXCED_RANGE),
      SIGNED(ERROR_FILE_EXISTS),
      SIGNED(ERROR_FILE_NOT_FOUND),
      SIGNED(ERROR_HANDLE_EOF),
      SIGNED(ERROR_INSUFFICIENT_BUFFER),
      SIGNED(ERROR_INVALID_DRIVE),
      SIGNED(ERROR_INVALID_FUNCTION),
      SIGNED(ERROR_INVALID_HANDLE),
      SIGNED(ERROR_INVALID_NAME),
      SIGNED(ERROR_INVALID_PARAMETER),
      SIGNED(ERROR_KEY_DELETED),
      SIGNED(ERROR_MOD_NOT_FOUND),
      SIGNED(ERROR_MORE_DATA),
      SIGNED(ERROR_NEGATIVE_SEEK),
      SIGNED(ERROR_NOACCESS),
      SIGNED(ERROR_NOT_ENOUGH_MEMORY),
      SIGNED(ERROR_NOT_OWNER),
      SIGNED(ERROR_NOT_SAME_DEVICE),
      SIGNED(ERROR_NOT_SUPPORTED),
      SIGNED(ERROR_NO_MORE_FILES),
      SIGNED(ERROR_NO_MORE_ITEMS),
      SIGNED(ERROR_OUTOFMEMORY),
      SIGNED(ERROR_PATH_NOT_FOUND),
      SIGNED(ERROR_PROC_NOT_FOUND),
      SIGNED(ERROR_READ_FAULT),
      SIGNED(ERROR_REGISTRY_CORRUPT),
      SIGNED(ERROR_SHARING_VIOLATION),
      SIGNED(ERROR_SUCCESS),
      SIGNED(ERROR_TIMEOUT),
      SIGNED(ERROR_TOO_MANY_OPEN_FILES),
      SIGNED(ERROR_WRITE_FAULT),
      SIGNED(E_FAIL),
      SIGNED(E_INVALIDARG),
      SIGNED(E_OUTOFMEMORY),
      SIGNED(FALSE),
      SIGNED(FILE_APPEND_DATA),
      SIGNED(FILE_ATTRIBUTE_ARCHIVE),
      SIGNED(FILE_ATTRIBUTE_DIRECTORY),
      SIGNED(FILE_ATTRIBUTE_HIDDEN),
      SIGNED(FILE_ATTRIBUTE_NORMAL),
      SIGNED(FILE_ATTRIBUTE_READONLY),
      SIGNED(FILE_ATTRIBUTE_REPARSE_POINT),
      SIGNED(FILE_ATTRIBUTE_SYSTEM),
      SIGNED(FILE_BEGIN),
      SIGNED(FILE_CURRENT),
      SIGNED(FILE_END),
      SIGNED(FILE_FLAG_BACKUP_SEMANTICS),
      SIGNED(FILE_READ_DATA),
      SIGNED(FILE_SHARE_DELETE),
      SIGNED(FILE_SHARE_READ),
      SIGNED(FILE_SHARE_WRITE),
      SIGNED(FILE_WRITE_DATA),
      SIGNED(GENERIC_WRITE),
      SIGNED(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS),
      SIGNED(GET_MODULE_HANDLE_EX_FLAG_PIN),
      SIGNED(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT),
      SIGNED(IDOK),
      SIGNED(KEY_ALL_ACCESS),
      SIGNED(KEY_CREATE_LINK),
      SIGNED(KEY_CREATE_SUB_KEY),
      SIGNED(KEY_ENUMERATE_SUB_KEYS),
      SIGNED(KEY_NOTIFY),
      SIGNED(KEY_QUERY_VALUE),
      SIGNED(KEY_READ),
      SIGNED(KEY_SET_VALUE),
      SIGNED(KEY_WOW64_32KEY),
      SIGNED(KEY_WOW64_64KEY),
      SIGNED(KEY_WRITE),
      SIGNED(LMEM_FIXED),
      SIGNED(LMEM_ZEROINIT),
      SIGNED(LOAD_WITH_ALTERED_SEARCH_PATH),
      SIGNED(MAX_PATH),
      SIGNED(MB_ICONERROR),
      SIGNED(MB_OK),
      SIGNED(MB_TOPMOST),
      SIGNED(NO_ERROR),
      SIGNED(OPEN_ALWAYS),
      SIGNED(OPEN_EXISTING),
      SIGNED(PROCESSOR_ARCHITECTURE_AMD64),
      SIGNED(PROCESSOR_ARCHITECTURE_ARM),
      SIGNED(PROCESSOR_ARCHITECTURE_ARM64),
      SIGNED(PROCESSOR_ARCHITECTURE_IA64),
      SIGNED(PROCESSOR_ARCHITECTURE_INTEL),
      SIGNED(PROCESSOR_ARCHITECTURE_UNKNOWN),
      SIGNED(REG_BINARY),
      SIGNED(REG_CREATED_NEW_KEY),
      SIGNED(REG_DWORD),
      SIGNED(REG_DWORD_BIG_ENDIAN),
      SIGNED(REG_EXPAND_SZ),
      SIGNED(REG_LINK),
      SIGNED(REG_MULTI_SZ),
      SIGNED(REG_NONE),
      SIGNED(REG_OPENED_EXISTING_KEY),
      SIGNED(REG_OPTION_NON_VOLATILE),
      SIGNED(REG_OPTION_VOLATILE),
      SIGNED(REG_QWORD),
      SIGNED(REG_SZ),
      SIGNED(STARTF_USESTDHANDLES),
      SIGNED(S_FALSE),
      SIGNED(S_OK),
      SIGNED(TLS_MINIMUM_AVAILABLE),
      SIGNED(TRUE),
      SIGNED(TRUNCATE_EXISTING),
      SIGNED(VER_NT_WORKSTATION),
      SIGNED(VER_PLATFORM_WIN32_NT),
      SIGNED(WAIT_TIMEOUT),
      UNSIGNED(GENERIC_READ),
      UNSIGNED(INFINITE),
      UNSIGNED(INVALID_FILE_ATTRIBUTES),
      UNSIGNED(INVALID_SET_FILE_POINTER),
      UNSIGNED(STILL_ACTIVE),
      UNSIGNED(TLS_OUT_OF_INDEXES),
      UNSIGNED(WAIT_ABANDONED),
      UNSIGNED(WAIT_FAILED),
      UNSIGNED(WAIT_OBJECT_0),
  };
#undef SIGNED
#undef UNSIGNED
  for (const Row& row : rows) {
    // On 64-bit Linux a constant typed as long would measure 8 and fail here, with its name in the
    // message.
    EXPECT_EQ(4u, row.size) << row.name;
    EXPECT_EQ(row.windows_signed, row.is_signed) << row.name;
  }
}

// The structure is as large as Windows makes it for the pointer size, so a
// module that embeds one lays out its own structures as on Windows.
TEST(Constants, CriticalSectionHasTheWindowsSize) {
  // With 8-byte pointers the Windows fields are a pointer, two LONGs, two handles and a
  // pointer-sized count: 8 + 4 + 4 + 8 + 8 + 8 = 40. With 4-byte pointers all six take 4, giving
  // 24.
  EXPECT_EQ(sizeof(void*) == 8 ? 40u : 24u, sizeof(CRITICAL_SECTION));
  // Size alone would not fix the layout: a 40-byte array of char has alignment 1 and could sit at
  // an offset inside a module's structure that Windows would pad past.
  EXPECT_EQ(alignof(void*), alignof(CRITICAL_SECTION));
}

}  // namespace
