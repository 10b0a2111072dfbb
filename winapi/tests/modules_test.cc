// Contract: GetModuleFileNameW, GetModuleHandleW, GetModuleHandleExW,
// LoadLibraryW, GetProcAddress, FreeLibrary.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "winapi/module_load_error.h"
#include "winapi/testing/scoped_temp_dir.h"
#include "winapi/windows_api.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace {

void FunctionOfTheExecutable() {}

WideString ExecutablePath() {
  WideChar buffer[4096];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, 4096);
  return WideString(buffer, length);
}

std::filesystem::path FsPath(WideString path);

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
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                     GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCWSTR>(&FunctionOfTheExecutable),
                                 &from_address));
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

// Every function the layer offers is found in the system module Windows
// keeps it in, loaded by name.
TEST(ModulesContract, SystemModulesExportTheLayersFunctions) {
  const struct {
    const WideChar* module;
    std::vector<const char*> functions;
  } kModules[] = {
      {WIDE("kernel32.dll"),
       {"GetLastError",
        "SetLastError",
        "CloseHandle",
        "WaitForSingleObject",
        "CreateProcessW",
        "GetCurrentProcess",
        "GetCurrentProcessId",
        "GetCurrentThreadId",
        "GetExitCodeProcess",
        "GetTickCount",
        "Sleep",
        "IsWow64Process",
        "GetVersionExW",
        "GetNativeSystemInfo",
        "GetCommandLineW",
        "CreateFileW",
        "DeleteFileW",
        "ReadFile",
        "WriteFile",
        "SetEndOfFile",
        "SetFilePointer",
        "GetCurrentDirectoryW",
        "SetCurrentDirectoryW",
        "GetFileAttributesW",
        "GetFullPathNameW",
        "GetSystemDirectoryW",
        "GetTempPathW",
        "GetWindowsDirectoryW",
        "ExpandEnvironmentStringsW",
        "GetEnvironmentVariableW",
        "SetEnvironmentVariableW",
        "FreeLibrary",
        "GetModuleFileNameW",
        "GetModuleHandleExW",
        "GetModuleHandleW",
        "GetProcAddress",
        "LoadLibraryExW",
        "LoadLibraryW",
        "InitializeCriticalSectionAndSpinCount",
        "DeleteCriticalSection",
        "EnterCriticalSection",
        "TryEnterCriticalSection",
        "LeaveCriticalSection",
        "TlsAlloc",
        "TlsFree",
        "TlsGetValue",
        "TlsSetValue",
        "CreateMutexW",
        "ReleaseMutex",
        "LocalAlloc",
        "LocalFree",
        "DebugBreak",
        "OutputDebugStringA"}},
      {WIDE("ntdll.dll"), {"RtlGetNtVersionNumbers"}},
      {WIDE("advapi32.dll"),
       {"RegCloseKey", "RegCreateKeyExW", "RegDeleteKeyW", "RegDeleteTreeW", "RegDeleteValueW",
        "RegEnumKeyExW", "RegEnumValueW", "RegOpenKeyExW", "RegQueryValueExW", "RegSetValueExW"}},
      {WIDE("shell32.dll"), {"SHGetFolderPathW", "SHGetKnownFolderPath", "CommandLineToArgvW"}},
      {WIDE("shlwapi.dll"), {"PathFileExistsW"}},
      {WIDE("ole32.dll"), {"CoInitialize", "CoUninitialize", "CoTaskMemAlloc", "CoTaskMemFree"}},
      {WIDE("user32.dll"), {"MessageBoxW"}},
  };
  for (const auto& entry : kModules) {
    SCOPED_TRACE(FsPath(entry.module).string());
    const HMODULE module = LoadLibraryW(entry.module);
    ASSERT_NE(nullptr, module);
    for (const char* function : entry.functions) {
      EXPECT_NE(nullptr, reinterpret_cast<void*>(GetProcAddress(module, function))) << function;
    }
    EXPECT_TRUE(FreeLibrary(module));
  }
}

// The program's own file name, in any case, and its path name the
// executable's module.
TEST(ModulesContract, HandleOfTheExecutableByItsNameAndPath) {
  const WideString path = ExecutablePath();
  const WideString name = path.substr(path.find_last_of(WIDE("\\/")) + 1);
  WideString upper = name;
  for (WideChar& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<WideChar>(c - 'a' + 'A');
  }
  for (const WideString& given : {path, name, upper}) {
    SCOPED_TRACE(FsPath(given).string());
    EXPECT_EQ(GetModuleHandleW(nullptr), GetModuleHandleW(given.c_str()));
  }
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
  const WideString upper = path.substr(0, path.rfind(WIDE('\\')) + 1) + WIDE("CONTRACT_MODULE.DLL");
  const HMODULE module = LoadLibraryW(path.c_str());
  ASSERT_NE(nullptr, module);
  EXPECT_EQ(module, GetModuleHandleW(upper.c_str()));
  // Its file name alone names it too, in any case and without ".dll".
  for (const WideChar* name :
       {WIDE("contract_module.dll"), WIDE("Contract_Module.DLL"), WIDE("CONTRACT_MODULE")}) {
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

// A plain name is the module already loaded under it, counted as another
// load (no second copy); not loaded, it is looked for in the program's
// folder first (".dll" added to a name without an extension), unless the
// LOAD_LIBRARY_SEARCH_ flags leave that folder out.
TEST(LoadLibraryW, PlainNames) {
  const WideString path = FixtureModulePath();
  const HMODULE by_path = LoadLibraryW(path.c_str());
  ASSERT_NE(nullptr, by_path);
  const HMODULE by_name = LoadLibraryW(WIDE("contract_module.dll"));
  EXPECT_EQ(by_path, by_name);
  EXPECT_TRUE(FreeLibrary(by_path));
  EXPECT_EQ(by_path, GetModuleHandleW(path.c_str())) << "the load by name still counts";
  EXPECT_TRUE(FreeLibrary(by_name));
  EXPECT_EQ(nullptr, GetModuleHandleW(path.c_str()));

  const struct {
    const WideChar* name;
    DWORD flags;
    bool loads;
  } kCases[] = {
      {WIDE("contract_module.dll"), 0, true},
      {WIDE("contract_module"), 0, true},
      {WIDE("contract_module.dll"), LOAD_LIBRARY_SEARCH_APPLICATION_DIR, true},
      {WIDE("contract_module.dll"), LOAD_LIBRARY_SEARCH_DEFAULT_DIRS, true},
      {WIDE("contract_module.dll"), LOAD_LIBRARY_SEARCH_SYSTEM32, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(FsPath(c.name).string() + " flags " + std::to_string(c.flags));
    SetLastError(ERROR_SUCCESS);
    const HMODULE module = LoadLibraryExW(c.name, nullptr, c.flags);
    if (!c.loads) {
      EXPECT_EQ(nullptr, module);
      EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());
      continue;
    }
    ASSERT_NE(nullptr, module);
    WideChar name[MAX_PATH];
    EXPECT_EQ(path.size(), GetModuleFileNameW(module, name, MAX_PATH));
    EXPECT_EQ(path, WideString(name));
    EXPECT_TRUE(FreeLibrary(module));
  }
}

// Flags that contradict each other or the name are refused with
// ERROR_INVALID_PARAMETER: the altered search path with a
// LOAD_LIBRARY_SEARCH_ flag, the module's folder for a name without one.
TEST(LoadLibraryExW, RefusesContradictoryFlags) {
  const WideString path = FixtureModulePath();
  const struct {
    const WideChar* name;
    DWORD flags;
  } kCases[] = {
      {path.c_str(), LOAD_WITH_ALTERED_SEARCH_PATH | LOAD_LIBRARY_SEARCH_SYSTEM32},
      {path.c_str(), LOAD_WITH_ALTERED_SEARCH_PATH | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS},
      {WIDE("contract_module.dll"), LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(FsPath(c.name).string() + " flags " + std::to_string(c.flags));
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(nullptr, LoadLibraryExW(c.name, nullptr, c.flags));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  }
  // With a full path the module's folder is a fine place to look.
  const HMODULE loaded = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR);
  ASSERT_NE(nullptr, loaded);
  EXPECT_TRUE(FreeLibrary(loaded));
}

// GetModuleHandleExW takes a reference that FreeLibrary gives back, unless
// told not to; a pinned module stays loaded whatever FreeLibrary is called.
TEST(GetModuleHandleExW, ReferencesAndPins) {
  const winapi::testing::ScopedTempDir temp("winapi_modules_");
  const WideString copy = temp.Child(WIDE("counted_module.dll"));
  std::filesystem::copy_file(FsPath(FixtureModulePath()), FsPath(copy));
  const HMODULE module = LoadLibraryW(copy.c_str());
  ASSERT_NE(nullptr, module);
  HMODULE unchanged = nullptr;
  ASSERT_TRUE(
      GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, copy.c_str(), &unchanged));
  EXPECT_EQ(module, unchanged);
  HMODULE counted = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(0, copy.c_str(), &counted));
  EXPECT_EQ(module, counted);
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(module, GetModuleHandleW(copy.c_str())) << "GetModuleHandleExW's reference holds it";
  EXPECT_TRUE(FreeLibrary(counted));
  EXPECT_EQ(nullptr, GetModuleHandleW(copy.c_str()));

  // PIN with UNCHANGED_REFCOUNT contradicts itself.
  SetLastError(ERROR_SUCCESS);
  HMODULE refused = reinterpret_cast<HMODULE>(1);
  EXPECT_FALSE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN |
                                      GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                  nullptr, &refused));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());

  const WideString pinned_copy = temp.Child(WIDE("pinned_module.dll"));
  std::filesystem::copy_file(FsPath(FixtureModulePath()), FsPath(pinned_copy));
  const HMODULE pinned = LoadLibraryW(pinned_copy.c_str());
  ASSERT_NE(nullptr, pinned);
  const auto answer = GetProcAddress(pinned, "ContractModuleAnswer");
  ASSERT_NE(nullptr, reinterpret_cast<void*>(answer));
  HMODULE owner = nullptr;
  ASSERT_TRUE(
      GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                         reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(answer)), &owner));
  EXPECT_EQ(pinned, owner);
  EXPECT_TRUE(FreeLibrary(pinned));
  EXPECT_TRUE(FreeLibrary(pinned));
  EXPECT_EQ(pinned, GetModuleHandleW(pinned_copy.c_str())) << "a pinned module stays";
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
    const WideString path =
        temp.Child((WIDE("cut") + WideString(1, WideChar('a' + index++)) + WIDE(".dll")).c_str());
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
  const auto answer = reinterpret_cast<int (*)()>(
      reinterpret_cast<void (*)()>(GetProcAddress(loaded, "ContractDependentAnswer")));
  ASSERT_NE(nullptr, answer);
  EXPECT_EQ(44, answer());
  EXPECT_TRUE(FreeLibrary(loaded));
}

WideString TestFolder() {
  const WideString exe = ExecutablePath();
  return exe.substr(0, exe.rfind(WIDE('\\')) + 1);
}

std::string ReadWhole(const WideString& path) {
  std::ifstream in(FsPath(path), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteWhole(const WideString& path, const std::string& bytes) {
  std::ofstream(FsPath(path), std::ios::binary | std::ios::trunc) << bytes;
}

// The calling thread's last load failure in words, as UTF-8 (ASCII here).
std::string LastDetail() {
  const WideString detail = winapi::LastModuleLoadFailureDetail();
  return std::string(detail.begin(), detail.end());
}

// What the system loader refuses, with the codes Windows gives: a module
// that imports a function its dependency lacks ERROR_PROC_NOT_FOUND, one
// whose dependency is missing ERROR_MOD_NOT_FOUND. On Linux the words of
// the failure name the function or the dependency (Windows gives none).
TEST(LoadLibraryExW, ErrorsOfTheSystemLoader) {
  const struct {
    const WideChar* module;
    DWORD error;
    const char* named;
  } kCases[] = {
      {WIDE("contract_importer.dll"), ERROR_PROC_NOT_FOUND, "ContractProviderExtra"},
      {WIDE("contract_needs_absent.dll"), ERROR_MOD_NOT_FOUND, "contract_absent.dll"},
  };
  for (const auto& c : kCases) {
    const WideString path = TestFolder() + c.module;
    SCOPED_TRACE(FsPath(path).string());
#if defined(_WIN32)
    // Wine (8.0) binds an import it cannot find to a stub and loads the
    // module; Windows refuses it.
    if (c.error == static_cast<DWORD>(ERROR_PROC_NOT_FOUND) &&
        GetProcAddress(GetModuleHandleW(WIDE("ntdll.dll")), "wine_get_version")) {
      std::printf("not shown under Wine: it loads a module that lacks an import\n");
      if (HMODULE loaded = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH))
        FreeLibrary(loaded);
      continue;
    }
#endif
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(nullptr, LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    EXPECT_EQ(c.error, GetLastError());
#if defined(_WIN32)
    EXPECT_EQ(WideString(), winapi::LastModuleLoadFailureDetail());
#else
    EXPECT_NE(std::string::npos, LastDetail().find(c.named)) << LastDetail();
#endif
  }
  // The provider itself loads, and a load that succeeds leaves the words of
  // the last failure as they were.
  const std::string before = LastDetail();
  const HMODULE provider = LoadLibraryW((TestFolder() + WIDE("contract_provider.dll")).c_str());
  ASSERT_NE(nullptr, provider);
  EXPECT_EQ(before, LastDetail());
  EXPECT_TRUE(FreeLibrary(provider));
}

// An image of another machine is no image for this process:
// ERROR_BAD_EXE_FORMAT, as Windows gives for another machine's DLL.
TEST(LoadLibraryExW, RefusesAnImageOfAnotherMachine) {
  std::string image = ReadWhole(FixtureModulePath());
  ASSERT_GT(image.size(), 0x100u);
#if defined(_WIN32)
  // IMAGE_FILE_HEADER.Machine, after the "PE\0\0" that e_lfanew points at.
  uint32_t header = 0;
  std::memcpy(&header, &image[0x3c], sizeof(header));
  const uint16_t machine = 0x0200;  // IA64
  std::memcpy(&image[header + 4], &machine, sizeof(machine));
#else
  const uint16_t machine = EM_S390;
  std::memcpy(&image[offsetof(Elf64_Ehdr, e_machine)], &machine, sizeof(machine));
#endif
  const winapi::testing::ScopedTempDir temp("winapi_modules_");
  const WideString path = temp.Child(WIDE("other_machine.dll"));
  WriteWhole(path, image);
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(nullptr, LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_EXE_FORMAT), GetLastError());
}

#if !defined(_WIN32)
// The file offset at which the last PT_LOAD segment of an image starts: a
// copy cut there lacks whole pages that the loader maps (SIGBUS on touch).
size_t LastSegmentStart(const std::string& image) {
  Elf64_Ehdr header;
  std::memcpy(&header, image.data(), sizeof(header));
  size_t start = 0;
  for (int i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment;
    std::memcpy(&segment, image.data() + header.e_phoff + i * sizeof(segment), sizeof(segment));
    if (segment.p_type == PT_LOAD && segment.p_offset > start) start = segment.p_offset;
  }
  return start;
}

std::string CutAtLastSegment(const std::string& image) {
  return image.substr(0, LastSegmentStart(image));
}

// `image` with every `from` replaced by `to`, of the same length.
std::string Replaced(std::string image, const std::string& from, const std::string& to) {
  EXPECT_EQ(from.size(), to.size());
  for (size_t at = image.find(from); at != std::string::npos; at = image.find(from, at + 1))
    image.replace(at, from.size(), to);
  return image;
}

template <typename Function>
Function ExportOf(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Linux only: a name the needing object has no run path for is looked up
// in the run path of the object that loaded it, as the loader does
// (chain_top.dll, DT_RPATH $ORIGIN, loads chain_middle.dll, which has none
// and needs chain_lnk_000.dll). A copy cut short there is refused, naming
// itself; whole, the three load.
TEST(ModuleCheckLinux, FollowsTheRunPathOfTheLoadingObject) {
  const winapi::testing::ScopedTempDir temp("winapi_modules_");
  for (const WideChar* name : {WIDE("chain_top.dll"), WIDE("chain_middle.dll")})
    WriteWhole(temp.Child(name), ReadWhole(TestFolder() + name));
  const std::string leaf = ReadWhole(TestFolder() + WIDE("chain_lnk_000.dll"));
  const WideString top = temp.Child(WIDE("chain_top.dll"));

  WriteWhole(temp.Child(WIDE("chain_lnk_000.dll")), CutAtLastSegment(leaf));
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(nullptr, LoadLibraryExW(top.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());
  EXPECT_NE(std::string::npos, LastDetail().find("chain_lnk_000.dll (needed by ")) << LastDetail();
  EXPECT_NE(std::string::npos, LastDetail().find("chain_middle.dll): cut short")) << LastDetail();

  WriteWhole(temp.Child(WIDE("chain_lnk_000.dll")), leaf);
  const HMODULE loaded = LoadLibraryExW(top.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  ASSERT_NE(nullptr, loaded) << LastDetail();
  EXPECT_EQ(3, ExportOf<int (*)()>(loaded, "ChainTopAnswer")());
  EXPECT_TRUE(FreeLibrary(loaded));
}

// Linux only: the loader reads the dynamic array at PT_DYNAMIC's address
// until DT_NULL, whatever its program header says of the array's size or
// file offset; so does the check (a module whose header hides its needed
// names still has its cut dependency refused).
TEST(ModuleCheckLinux, ReadsTheDynamicArrayAsTheLoaderDoes) {
  const std::string module = ReadWhole(TestFolder() + WIDE("contract_dependent.dll"));
  const std::string dependency = ReadWhole(TestFolder() + WIDE("contract_dependency.dll"));
  Elf64_Ehdr header;
  std::memcpy(&header, module.data(), sizeof(header));
  size_t dynamic_at = 0;
  for (int i = 0; i < header.e_phnum; ++i) {
    const size_t at = header.e_phoff + i * sizeof(Elf64_Phdr);
    Elf64_Phdr segment;
    std::memcpy(&segment, module.data() + at, sizeof(segment));
    if (segment.p_type == PT_DYNAMIC) dynamic_at = at;
  }
  ASSERT_NE(0u, dynamic_at);
  const struct {
    const char* name;
    uint64_t offset;  // 0: as linked
    uint64_t size;
  } kLies[] = {{"one entry long", 0, sizeof(Elf64_Dyn)}, {"at the file's start", 1, 64}};
  const winapi::testing::ScopedTempDir temp("winapi_modules_");
  WriteWhole(temp.Child(WIDE("contract_dependency.dll")), CutAtLastSegment(dependency));
  for (const auto& lie : kLies) {
    SCOPED_TRACE(lie.name);
    std::string image = module;
    Elf64_Phdr segment;
    std::memcpy(&segment, image.data() + dynamic_at, sizeof(segment));
    if (lie.offset) segment.p_offset = 0;
    segment.p_filesz = lie.size;
    std::memcpy(&image[dynamic_at], &segment, sizeof(segment));
    const WideString path = temp.Child(WIDE("contract_dependent.dll"));
    WriteWhole(path, image);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(nullptr, LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());
    EXPECT_NE(std::string::npos, LastDetail().find("contract_dependency.dll")) << LastDetail();
  }
}

// Linux only: what is named like a dependency but is no file the loader
// could read whole fails the load at once: a FIFO is never waited on.
TEST(ModuleCheckLinux, RefusesAFifoOrFolderNamedLikeADependency) {
  const struct {
    const char* name;
    void (*make)(const std::filesystem::path&);
    const char* cause;
  } kCases[] = {
      {"a FIFO",
       [](const std::filesystem::path& path) { ASSERT_EQ(0, mkfifo(path.c_str(), 0600)); },
       "not a regular file"},
      {"a folder",
       [](const std::filesystem::path& path) { std::filesystem::create_directory(path); },
       "a folder"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const winapi::testing::ScopedTempDir temp("winapi_modules_");
    const WideString module = temp.Child(WIDE("contract_dependent.dll"));
    WriteWhole(module, ReadWhole(TestFolder() + WIDE("contract_dependent.dll")));
    c.make(FsPath(temp.Child(WIDE("contract_dependency.dll"))));
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(nullptr, LoadLibraryExW(module.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());
    EXPECT_NE(std::string::npos, LastDetail().find(c.cause)) << LastDetail();
  }
}

// Linux only: what the loader loads whole is not refused: a chain of 300
// objects, a cycle whose run paths are "$ORIGIN/." (each found under a
// longer name than the last), a needed name that holds $ORIGIN. The
// objects are copies of chain_lnk_001.dll with their names rewritten; a
// copy cut short deep in the chain is still found.
TEST(ModuleCheckLinux, LoadsChainsCyclesAndOriginInANeededName) {
  const std::string link = ReadWhole(TestFolder() + WIDE("chain_lnk_001.dll"));
  const std::string leaf = ReadWhole(TestFolder() + WIDE("chain_lnk_000.dll"));
  const auto name = [](int index) {
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "chain_lnk_%03d.dll", index);
    return std::string(buffer);
  };
  const auto wide = [](const std::string& text) { return WideString(text.begin(), text.end()); };
  // A copy answering to `self` that needs `needed`.
  const auto copy = [&](const std::string& self, const std::string& needed) {
    const std::string marked = Replaced(link, "chain_lnk_000.dll", "chain_lnk_@@@.dll");
    return Replaced(Replaced(marked, "chain_lnk_001.dll", self), "chain_lnk_@@@.dll", needed);
  };
  const auto load = [](const WideString& path) {
    SetLastError(ERROR_SUCCESS);
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  };

  const winapi::testing::ScopedTempDir chain("winapi_modules_");
  constexpr int kLength = 300;
  for (int i = 0; i < kLength; ++i)
    WriteWhole(chain.Child(wide(name(i)).c_str()), copy(name(i), name(i + 1)));
  WriteWhole(chain.Child(wide(name(kLength)).c_str()),
             Replaced(leaf, "chain_lnk_000.dll", name(kLength)));
  const WideString first = chain.Child(wide(name(0)).c_str());
  HMODULE loaded = load(first);
  ASSERT_NE(nullptr, loaded) << LastDetail();
  EXPECT_EQ(2, ExportOf<int (*)()>(loaded, "ChainLinkAnswer")());
  EXPECT_TRUE(FreeLibrary(loaded));
  const WideString deep = chain.Child(wide(name(280)).c_str());
  WriteWhole(deep, CutAtLastSegment(ReadWhole(deep)));
  EXPECT_EQ(nullptr, load(first));
  EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());
  EXPECT_NE(std::string::npos, LastDetail().find(name(280) + " (needed by ")) << LastDetail();

  const winapi::testing::ScopedTempDir cycle("winapi_modules_");
  WriteWhole(cycle.Child(wide(name(500)).c_str()), copy(name(500), name(501)));
  WriteWhole(cycle.Child(wide(name(501)).c_str()), copy(name(501), name(500)));
  loaded = load(cycle.Child(wide(name(500)).c_str()));
  ASSERT_NE(nullptr, loaded) << LastDetail();
  EXPECT_TRUE(FreeLibrary(loaded));

  const winapi::testing::ScopedTempDir origin("winapi_modules_");
  WriteWhole(origin.Child(WIDE("lnk_7.dll")),
             Replaced(leaf, "chain_lnk_000.dll", "chain_lnk_007.dll"));
  WriteWhole(origin.Child(WIDE("needs_origin.dll")), copy(name(6), "$ORIGIN/lnk_7.dll"));
  loaded = load(origin.Child(WIDE("needs_origin.dll")));
  ASSERT_NE(nullptr, loaded) << LastDetail();
  EXPECT_TRUE(FreeLibrary(loaded));
  WriteWhole(origin.Child(WIDE("lnk_7.dll")), CutAtLastSegment(leaf));
  EXPECT_EQ(nullptr, load(origin.Child(WIDE("needs_origin.dll"))));
  EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());
  EXPECT_NE(std::string::npos, LastDetail().find("lnk_7.dll (needed by ")) << LastDetail();
}

// The file the loader took for a loaded object whose path holds `part`.
std::string LoadedPathHolding(const std::string& part) {
  struct Search {
    std::string part;
    std::string found;
  } search{part, {}};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        auto* search = static_cast<Search*>(data);
        if (info->dlpi_name && std::strstr(info->dlpi_name, search->part.c_str()))
          search->found = info->dlpi_name;
        return 0;
      },
      &search);
  return search.found;
}

// Linux only: $LIB and $PLATFORM in a run path name the folders the loader
// names (chain_tokens.dll, DT_RUNPATH "$ORIGIN/$LIB:$ORIGIN/$PLATFORM"), and
// a copy in a per-processor subfolder, which the loader may take first, is
// looked at too.
TEST(ModuleCheckLinux, ExpandsLibAndPlatformAndLooksInProcessorSubfolders) {
  const std::string leaf = ReadWhole(TestFolder() + WIDE("chain_lnk_000.dll"));
  const winapi::testing::ScopedTempDir temp("winapi_modules_");
  const std::filesystem::path root = FsPath(temp.Child(WIDE("")));
  std::filesystem::copy_file(FsPath(TestFolder() + WIDE("chain_tokens.dll")),
                             root / "chain_tokens.dll");
  const WideString module = temp.Child(WIDE("chain_tokens.dll"));
  const auto load = [&module] {
    SetLastError(ERROR_SUCCESS);
    return LoadLibraryExW(module.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  };
  const auto place = [&root](const std::filesystem::path& folder, const std::string& bytes) {
    std::filesystem::create_directories(root / folder);
    std::ofstream(root / folder / "chain_lnk_000.dll", std::ios::binary | std::ios::trunc) << bytes;
  };

  // Which folder $LIB names, found by the loader itself among those it may.
  Dl_info libc;
  ASSERT_NE(0, dladdr(reinterpret_cast<void*>(&getpid), &libc));
  std::filesystem::path system_folder = std::filesystem::path(libc.dli_fname).parent_path();
  std::vector<std::filesystem::path> candidates = {"lib", "lib64", system_folder.relative_path()};
  if (*system_folder.relative_path().begin() == "usr")
    candidates.push_back(system_folder.lexically_relative("/usr"));
  for (const auto& folder : candidates) place(folder, leaf);
  HMODULE loaded = load();
  ASSERT_NE(nullptr, loaded) << LastDetail();
  const std::filesystem::path taken = LoadedPathHolding(root.filename().string());
  EXPECT_TRUE(FreeLibrary(loaded));
  ASSERT_FALSE(taken.empty());
  const std::filesystem::path lib = taken.parent_path().lexically_relative(root);
  for (const auto& folder : candidates) std::filesystem::remove_all(root / *folder.begin());

  const std::string platform = reinterpret_cast<const char*>(getauxval(AT_PLATFORM));
  const struct {
    const char* name;
    std::vector<std::pair<std::filesystem::path, bool>> copies;  // folder, whole
    bool loads;
  } kCases[] = {
      {"cut in $LIB", {{lib, false}}, false},
      {"whole in $LIB, cut in $PLATFORM, searched later", {{lib, true}, {platform, false}}, true},
      {"cut in $PLATFORM", {{platform, false}}, false},
      {"whole in $PLATFORM", {{platform, true}}, true},
      {"whole in $LIB, cut in its glibc-hwcaps/x86-64-v2",
       {{lib, true}, {lib / "glibc-hwcaps" / "x86-64-v2", false}},
       false},
      {"whole in $LIB, cut in its tls", {{lib, true}, {lib / "tls", false}}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const auto& [folder, whole] : c.copies)
      place(folder, whole ? leaf : CutAtLastSegment(leaf));
    loaded = load();
    if (c.loads) {
      EXPECT_NE(nullptr, loaded) << LastDetail();
      if (loaded) FreeLibrary(loaded);
    } else {
      EXPECT_EQ(nullptr, loaded);
      EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());
      EXPECT_NE(std::string::npos, LastDetail().find("cut short")) << LastDetail();
    }
    for (const auto& [folder, whole] : c.copies)
      std::filesystem::remove_all(root / *folder.begin());
  }
}

// Linux only: a run path of 1.2 million ':' (chain_colons.dll, a string table
// over 1 MiB) is the current folder once, as for the loader: the module
// loads with its dependency there, and is refused with it cut short.
TEST(ModuleCheckLinux, ARunPathOfOnlySeparatorsIsTheCurrentFolder) {
  const winapi::testing::ScopedTempDir temp("winapi_modules_");
  const std::filesystem::path root = FsPath(temp.Child(WIDE("")));
  std::filesystem::copy_file(FsPath(TestFolder() + WIDE("chain_colons.dll")),
                             root / "chain_colons.dll");
  const std::string leaf = ReadWhole(TestFolder() + WIDE("chain_lnk_000.dll"));
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(root);
  const WideString module = temp.Child(WIDE("chain_colons.dll"));
  WriteWhole(temp.Child(WIDE("chain_lnk_000.dll")), leaf);
  const HMODULE loaded = LoadLibraryExW(module.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  EXPECT_NE(nullptr, loaded) << LastDetail();
  if (loaded) FreeLibrary(loaded);
  WriteWhole(temp.Child(WIDE("chain_lnk_000.dll")), CutAtLastSegment(leaf));
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(nullptr, LoadLibraryExW(module.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());
  std::filesystem::current_path(before);
}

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
