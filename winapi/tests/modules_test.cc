// Contract: GetModuleFileNameW, GetModuleHandleW, GetModuleHandleExW,
// LoadLibraryW, GetProcAddress, FreeLibrary.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "winapi/testing/scoped_temp_dir.h"
#include "winapi/windows_api.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/types.h>
#endif

namespace {

void FunctionOfTheExecutable() {}

WideString ExecutablePath() {
  WideChar buffer[4096];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, 4096);
  return WideString(buffer, length);
}

TEST(ModulesContract, FileNameOfTheExecutable) {
  WideChar buffer[MAX_PATH];
  SetLastError(ERROR_FILE_NOT_FOUND);
  const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  ASSERT_GT(length, 0u);
  ASSERT_LT(length, static_cast<DWORD>(MAX_PATH));
  // The length without the terminator, which is written, and success is
  // reported in the last error too.
  EXPECT_EQ(0, buffer[length]);
  EXPECT_EQ(WideString(buffer).size(), length);
  EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), GetLastError());
  const WideString path(buffer, length);
  EXPECT_NE(WideString::npos, path.find(WIDE("modules_test")));
  EXPECT_EQ(WideChar('\\'), path[path.find_last_of(WIDE("\\/"))]) << "reported with backslashes";
  // The executable's own handle names the same file.
  WideChar again[MAX_PATH];
  EXPECT_EQ(length, GetModuleFileNameW(GetModuleHandleW(nullptr), again, MAX_PATH));
  EXPECT_EQ(path, WideString(again));
}

TEST(ModulesContract, FileNameTruncated) {
  const WideString path = ExecutablePath();
  ASSERT_GT(path.size(), 5u);
  WideChar buffer[5] = {1, 1, 1, 1, 1};
  SetLastError(ERROR_SUCCESS);
  // The buffer's size comes back, with ERROR_INSUFFICIENT_BUFFER. Whether the
  // last unit is the start of the path or a terminator differs between
  // releases, so only the first four are compared.
  EXPECT_EQ(5u, GetModuleFileNameW(nullptr, buffer, 5));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  EXPECT_EQ(path.substr(0, 4), WideString(buffer, 4));

  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(0u, GetModuleFileNameW(nullptr, buffer, 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
}

TEST(ModulesContract, HandleOfTheExecutableFromAnAddress) {
  const HMODULE executable = GetModuleHandleW(nullptr);
  ASSERT_NE(nullptr, executable);
  HMODULE from_address = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&FunctionOfTheExecutable), &from_address));
  EXPECT_EQ(executable, from_address);

  HMODULE by_name = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, nullptr, &by_name));
  EXPECT_EQ(executable, by_name);
}

TEST(ModulesContract, MissingModules) {
  const WideChar* names[] = {WIDE("qavorin_missing_module.dll"),
                             WIDE("C:\\qavorin\\missing\\module.dll")};
  for (const WideChar* name : names) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(nullptr, LoadLibraryW(name));
    EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(nullptr, GetModuleHandleW(name));
    EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());
  }
}

TEST(ModulesContract, SystemModules) {
  const HMODULE kernel32 = GetModuleHandleW(WIDE("kernel32.dll"));
  ASSERT_NE(nullptr, kernel32);
  // Names match without regard to case, with or without the extension.
  EXPECT_EQ(kernel32, GetModuleHandleW(WIDE("KERNEL32.DLL")));
  EXPECT_EQ(kernel32, GetModuleHandleW(WIDE("kernel32")));
  EXPECT_NE(nullptr, reinterpret_cast<void*>(GetProcAddress(kernel32, "IsWow64Process")));

  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(nullptr, reinterpret_cast<void*>(GetProcAddress(kernel32, "QavorinNoSuchExport")));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PROC_NOT_FOUND), GetLastError());

  // Loading a loaded system module gives its handle; freeing it succeeds.
  const HMODULE loaded = LoadLibraryW(WIDE("kernel32.dll"));
  EXPECT_EQ(kernel32, loaded);
  EXPECT_TRUE(FreeLibrary(loaded));
  const HMODULE ntdll = LoadLibraryW(WIDE("ntdll.dll"));
  ASSERT_NE(nullptr, ntdll);
  EXPECT_NE(nullptr, reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetNtVersionNumbers")));
  EXPECT_TRUE(FreeLibrary(ntdll));
}

TEST(ModulesContract, AddressOfASystemExportBelongsToItsModule) {
  const HMODULE kernel32 = GetModuleHandleW(WIDE("kernel32.dll"));
  ASSERT_NE(nullptr, kernel32);
  HMODULE owner = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(GetProcAddress(kernel32, "IsWow64Process")), &owner));
  EXPECT_EQ(kernel32, owner);
}

// A path of the layer in the form std::filesystem takes on both systems.
std::filesystem::path FsPath(WideString path) {
  for (WideChar& c : path) {
    if (c == WIDE('\\')) c = WIDE('/');
  }
  return std::filesystem::path(path);
}

// contract_module.dll, built beside this test.
WideString FixtureModulePath() {
  const WideString exe = ExecutablePath();
  return exe.substr(0, exe.rfind(WIDE('\\')) + 1) + WIDE("contract_module.dll");
}

TEST(LoadLibraryW, LoadsAModuleByItsPath) {
  const WideString path = FixtureModulePath();
  const HMODULE module = LoadLibraryW(path.c_str());
  ASSERT_NE(nullptr, module);
  typedef int (*Answer)();
  const auto answer = reinterpret_cast<Answer>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "ContractModuleAnswer")));
  ASSERT_NE(nullptr, answer);
  EXPECT_EQ(43, answer());
  WideChar name[MAX_PATH];
  const DWORD length = GetModuleFileNameW(module, name, MAX_PATH);
  EXPECT_EQ(path.size(), length);
  EXPECT_TRUE(FreeLibrary(module));
}

// LOAD_WITH_ALTERED_SEARCH_PATH, the flag the launcher loads its module
// with: the same module as LoadLibraryW gives, counted the same way, so it
// stays until every load is freed.
TEST(LoadLibraryExW, AlteredSearchPathLoadsByFullPathAndCountsLoads) {
  const WideString path = FixtureModulePath();
  const HMODULE first = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  ASSERT_NE(nullptr, first);
  const HMODULE second = LoadLibraryW(path.c_str());
  EXPECT_EQ(first, second);
  EXPECT_NE(nullptr, reinterpret_cast<void*>(GetProcAddress(first, "ContractModuleAnswer")));
  WideChar name[MAX_PATH];
  EXPECT_EQ(path.size(), GetModuleFileNameW(first, name, MAX_PATH));
  EXPECT_TRUE(FreeLibrary(second));
  EXPECT_EQ(first, GetModuleHandleW(path.c_str()));
  EXPECT_TRUE(FreeLibrary(first));
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(nullptr, GetModuleHandleW(path.c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());
}

TEST(LoadLibraryExW, FailuresWithTheFlag) {
  const winapi::testing::ScopedTempDir temp("winapi_modules_");
  std::ofstream(FsPath(temp.Child(WIDE("text.dll"))), std::ios::binary) << "no module";
  std::filesystem::create_directory(FsPath(temp.Child(WIDE("folder.dll"))));
  struct Case {
    WideString path;
    DWORD error;
  };
  const Case cases[] = {
      {temp.Child(WIDE("missing.dll")), ERROR_MOD_NOT_FOUND},
      {temp.Child(WIDE("missing\\module.dll")), ERROR_MOD_NOT_FOUND},
      {temp.Child(WIDE("text.dll")), ERROR_BAD_EXE_FORMAT},
      {temp.Child(WIDE("folder.dll")), ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FsPath(c.path).string());
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(nullptr, LoadLibraryExW(c.path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    EXPECT_EQ(c.error, GetLastError());
  }
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(nullptr, LoadLibraryExW(nullptr, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

// The path of a module is found in any case, and names the module already
// loaded under its own.
TEST(LoadLibraryW, FindsAModuleByAPathInAnotherCase) {
  const WideString path = FixtureModulePath();
  const WideString upper =
      path.substr(0, path.rfind(WIDE('\\')) + 1) + WIDE("CONTRACT_MODULE.DLL");
  const HMODULE module = LoadLibraryW(path.c_str());
  ASSERT_NE(nullptr, module);
  EXPECT_EQ(module, GetModuleHandleW(upper.c_str()));
  // Its file name alone names it too, in any case and without ".dll".
  for (const WideChar* name : {WIDE("contract_module.dll"), WIDE("Contract_Module.DLL"),
                               WIDE("CONTRACT_MODULE")}) {
    EXPECT_EQ(module, GetModuleHandleW(name)) << FsPath(name).string();
  }
  const HMODULE again = LoadLibraryExW(upper.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  EXPECT_EQ(module, again);
  if (again) {
    EXPECT_TRUE(FreeLibrary(again));
  }
  EXPECT_TRUE(FreeLibrary(module));

  const winapi::testing::ScopedTempDir temp("winapi_modules_");
  const WideString copy = temp.Child(WIDE("Copied.Dll"));
  std::filesystem::copy_file(FsPath(path), FsPath(copy));
  const HMODULE copied = LoadLibraryW(temp.Child(WIDE("copied.DLL")).c_str());
  ASSERT_NE(nullptr, copied);
  EXPECT_NE(nullptr, reinterpret_cast<void*>(GetProcAddress(copied, "ContractModuleAnswer")));
  EXPECT_TRUE(FreeLibrary(copied));
}

// A module cut short (a half-copied update) or a file that is no module is a
// failed load with ERROR_BAD_EXE_FORMAT, never a crash; a directory is
// refused as access denied.
TEST(LoadLibraryW, RefusesWhatIsNoWholeModule) {
  std::ifstream in(FsPath(FixtureModulePath()), std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(image.size(), 8192u);
  const winapi::testing::ScopedTempDir temp("winapi_modules_");
  const struct {
    const char* name;
    std::string content;
  } kCases[] = {
      {"empty", ""},
      {"the first bytes", image.substr(0, 4)},
      {"the first 64 bytes", image.substr(0, 64)},
      {"the first 1000 bytes", image.substr(0, 1000)},
      {"the first 4096 bytes", image.substr(0, 4096)},
      {"half", image.substr(0, image.size() / 2)},
      {"all but the last byte", image.substr(0, image.size() - 1)},
      {"text", "This is not a module.\n"},
  };
  int index = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const WideString path = temp.Child((WIDE("cut") + WideString(1, WideChar('a' + index++)) +
                                        WIDE(".dll")).c_str());
    std::ofstream(FsPath(path), std::ios::binary) << c.content;
    SetLastError(ERROR_SUCCESS);
    const HMODULE module = LoadLibraryW(path.c_str());
    if (module) {
      // A cut that left every mapped byte in place may load; it must work.
      FreeLibrary(module);
      EXPECT_EQ(std::string("all but the last byte"), c.name);
      continue;
    }
    EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_EXE_FORMAT), GetLastError());
  }

  const WideString directory = temp.Child(WIDE("directory.dll"));
  std::filesystem::create_directory(FsPath(directory));
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(nullptr, LoadLibraryExW(directory.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
}

// A module whose dependency beside it was cut short (a half-copied update of
// an application that ships several modules) fails to load, as a module
// whose dependency cannot be loaded does: ERROR_MOD_NOT_FOUND; nothing
// crashes. Whole, the pair loads and works.
TEST(LoadLibraryExW, RefusesAModuleWhoseDependencyIsCutShort) {
  const WideString exe = ExecutablePath();
  const WideString folder = exe.substr(0, exe.rfind(WIDE('\\')) + 1);
  const auto read = [](const WideString& path) {
    std::ifstream in(FsPath(path), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::string dependency = read(folder + WIDE("contract_dependency.dll"));
  ASSERT_GT(dependency.size(), 8192u);
  const winapi::testing::ScopedTempDir temp("winapi_modules_");
  std::filesystem::copy_file(FsPath(folder + WIDE("contract_dependent.dll")),
                             FsPath(temp.Child(WIDE("contract_dependent.dll"))));
  const WideString module = temp.Child(WIDE("contract_dependent.dll"));
  const WideString copy = temp.Child(WIDE("contract_dependency.dll"));
  for (const size_t length : {size_t{0}, size_t{64}, size_t{4096}, dependency.size() / 2}) {
    SCOPED_TRACE(length);
    std::ofstream(FsPath(copy), std::ios::binary | std::ios::trunc) << dependency.substr(0, length);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(nullptr, LoadLibraryExW(module.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());
  }
  std::ofstream(FsPath(copy), std::ios::binary | std::ios::trunc) << dependency;
  const HMODULE loaded = LoadLibraryExW(module.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  ASSERT_NE(nullptr, loaded);
  const auto answer =
      reinterpret_cast<int (*)()>(reinterpret_cast<void (*)()>(
          GetProcAddress(loaded, "ContractDependentAnswer")));
  ASSERT_NE(nullptr, answer);
  EXPECT_EQ(44, answer());
  EXPECT_TRUE(FreeLibrary(loaded));
}

#if !defined(_WIN32)
// Linux only: a FIFO or a device where a module should be is refused at
// once; nothing waits for a writer.
TEST(LoadLibraryWLinux, RefusesFifosAndDevicesWithoutWaiting) {
  const winapi::testing::ScopedTempDir temp("winapi_modules_");
  const WideString fifo = temp.Child(WIDE("fifo.dll"));
  ASSERT_EQ(0, mkfifo(FsPath(fifo).c_str(), 0600));
  const WideString kPaths[] = {fifo, WIDE("\\dev\\zero"), WIDE("\\dev\\null")};
  for (const WideString& path : kPaths) {
    SCOPED_TRACE(FsPath(path).string());
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(nullptr, LoadLibraryW(path.c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_EXE_FORMAT), GetLastError());
  }
}
#endif

}  // namespace
