#include "launcher/main_loader.h"

#include <memory>
#include <string>

#include "base/base_paths.h"
#include "base/command_line.h"
#include "base/environment.h"
#include "base/files/file_path.h"
#include "base/logging.h"
#include "base/path_service.h"
#include "base/strings/utf_string_conversions.h"
#include "base/version.h"
#include "base/win/registry.h"
#include "launcher/image_file.h"
#include "launcher/install_util.h"
#include "launcher/load_failure.h"
#include "launcher_version_key.h"
#include "winapi/module_load_error.h"

namespace {

constexpr char kSource[] = "MainLoader";
constexpr char kVersionSwitch[] = "keldrin-version";
constexpr char kVersionVariable[] = "Framework_VERSION";
constexpr char kEntryExport[] = "QavorinInstance";
constexpr char kRelaunchExport[] = "RelaunchKeldrinWithNewCommandLineIfNeeded";
constexpr WideChar kModuleFile[] = WIDE("Framework.dll");
constexpr WideChar kProbeFile[] = WIDE("Qavorin.exe");
constexpr DWORD kEnvTextUnits = 128;

// The module's entry: the instance handle in, the application's result out.
// Declared without a convention, so cdecl: the caller removes the argument.
typedef int (*EntryFunction)(HINSTANCE instance);
typedef void (*RelaunchFunction)();

template <typename Function>
Function ExportOf(HMODULE module, const char* name) {
  // A null module gives a null function, so CallRelaunchExport can run before a load or after a
  // failed one.
  if (!module) return nullptr;
  // Through the generic function type, which any function pointer converts
  // to and from.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

HMODULE LoadModule(const WideString& path) {
  return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// Whether the switch or environment text reads as a version number.
bool IsVersionText(const WideString& text) {
  const auto version = std::make_unique<base::Version>(base::AsciiFromWide(text));
  return version->IsWellFormed();
}

std::string Utf8(const WideString& text) { return base::Utf8FromWide(text); }

bool FileExists(const WideString& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// What a failed load of `path` left to say: the error and the loader's own
// words, taken before anything else can change them. `exists` is false when
// there was no file to load, which needs no explaining.
struct FailedLoad {
  DWORD error;
  WideString detail;
  bool exists;
};

FailedLoad AfterFailedLoad(const WideString& path) {
  FailedLoad failed;
  failed.error = GetLastError();
  failed.detail = winapi::LastModuleLoadFailureDetail();
  failed.exists = FileExists(path);
  return failed;
}

std::string LoadResult(HMODULE module, DWORD error) {
  return module ? "loaded" : "not loaded (error " + std::to_string(error) + ")";
}

// "Text" as a registry value or variable held it, for the trace.
std::string Quoted(const WideString& text) { return "\"" + Utf8(text) + "\""; }

}  // namespace

bool IsVersionPathInside(const WideString& text) {
  if (text.empty()) return false;
  // A NUL would end the path early, where what precedes it may be "..".
  if (text.find_first_of(WideString(WIDE(":")) + WideChar(0)) != WideString::npos) return false;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find_first_of(WIDE("\\/"), start);
    const WideString component =
        text.substr(start, end == WideString::npos ? WideString::npos : end - start);
    // Empty (a leading separator, a doubled or a trailing one), or ".", ".."
    // and the other names of dots and blanks, which the platform may shorten
    // to those.
    if (component.find_first_not_of(WIDE(". ")) == WideString::npos) return false;
    if (end == WideString::npos) return true;
    start = end + 1;
  }
}

WideString GetExeDirectory() {
  base::FilePath directory;
  if (!base::PathService::Get(base::DIR_EXECUTABLE, &directory)) return WideString();
  return directory.value();
}

bool ReadEnvText(const WideString& name, WideString* text) {
  WideChar buffer[kEnvTextUnits];
  const DWORD length = GetEnvironmentVariableW(name.c_str(), buffer, kEnvTextUnits);
  if (length == 0 || length >= kEnvTextUnits) return false;
  text->assign(buffer, length);
  return true;
}

bool QueryVersionValues(const WideString& directory, const WideString& key_path, WideString* text) {
  const HKEY root = IsOutsideProgramFiles(directory) ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  base::RegistryKey key(root, key_path.c_str(), KEY_QUERY_VALUE);
  if (!key.Handle()) return false;
  const WideString probe = directory + WIDE("\\") + kProbeFile;
  if (PathFileExistsW(probe.c_str()) && key.ReadStringValue(WIDE("opv"), text) == ERROR_SUCCESS) {
    return true;
  }
  return key.ReadStringValue(WIDE("pv"), text) == ERROR_SUCCESS;
}

MainDllLoader::MainDllLoader() : module_(nullptr) {}

MainDllLoader::~MainDllLoader() = default;

int MainDllLoader::LaunchApplication(HINSTANCE instance) {
  WideString version;
  WideString module_path;
  module_ = LoadFramework(&version, &module_path);
  module_path_ = module_path;
  if (!module_) return 2;

  // The accessor lives until the entry has returned, and is released on
  // every way out of here.
  const std::unique_ptr<base::Environment> environment = base::Environment::CreateForProcess();
  environment->SetVariable(kVersionVariable, base::Utf8FromWide(version));

  OnBeforeEntry(module_path);
  const EntryFunction entry = ExportOf<EntryFunction>(module_, kEntryExport);
  if (trace_.on()) {
    trace_.Write(kTraceExports, std::string("entry export ") + kEntryExport +
                                    (entry ? ": found, called" : ": missing"));
  }
  if (!entry) {
    LOG_ERROR_AT(kSource, 170) << "Framework.dll from " << module_path << " has no export \""
                               << kEntryExport << "\", which the launcher calls: "
                               << "the application did not run.";
    failure_ = std::string("Framework.dll has no entry export ") + kEntryExport;
    const std::string misnamed = DescribeMisnamedExport(ReadExportNames(module_path), kEntryExport);
    if (!misnamed.empty()) {
      LOG_ERROR_AT(kSource, 171) << misnamed;
      failure_ += " (the module exports the name otherwise spelled)";
    }
    return 1;
  }
  return OnEntryReturned(entry(instance), module_path);
}

HMODULE MainDllLoader::LoadFramework(WideString* version, WideString* module_path) {
  *module_path = GetExeDirectory();
  if (trace_.on()) trace_.Write(kTraceStart, "the executable's directory: " + Utf8(*module_path));
  // Without its own directory the launcher has nowhere to load from: every
  // other place lies outside the installation.
  if (module_path->empty()) {
    LOG_ERROR_AT(kSource, 108) << "Could not get the executable's directory.";
    failure_ = "the launcher could not read the path of its own directory";
    return nullptr;
  }
  SetCurrentDirectoryW(module_path->c_str());
  module_path->append(WIDE("\\")).append(kModuleFile);
  HMODULE module = LoadModule(*module_path);
  if (!module) {
    const FailedLoad failed = AfterFailedLoad(*module_path);
    if (trace_.on()) {
      trace_.Write(kTraceBeside, "beside the executable: " + Utf8(*module_path) + ": " +
                                     (failed.exists ? LoadResult(nullptr, failed.error)
                                                    : std::string("no such file")));
    }
    // The file is there but does not load: the version directory is looked
    // for next, and whoever reads the log must learn of this file first.
    if (failed.exists) {
      const LoadFailure failure = DescribeLoadFailure(*module_path, failed.error, failed.detail);
      LOG_ERROR_AT(kSource, 116) << "Framework.dll beside the launcher did not load, so a "
                                 << "version directory is looked for: " << *module_path << ": "
                                 << failure.line;
      beside_failure_ = failure.cause;
    }
    return LoadVersionedFramework(version, module_path);
  }
  if (trace_.on())
    trace_.Write(kTraceBeside, "beside the executable: " + Utf8(*module_path) + ": loaded");
  return module;
}

HMODULE MainDllLoader::LoadVersionedFramework(WideString* version, WideString* module_path) {
  WideString text;
  const base::CommandLine* command_line = base::CommandLine::Current();
  const char* source = "the switch --keldrin-version=";
  if (command_line && command_line->ContainsSwitch(kVersionSwitch)) {
    text = command_line->SwitchValue(kVersionSwitch);
    const bool valid = IsVersionText(text);
    if (trace_.on()) {
      trace_.Write(kTraceSwitch, std::string("switch --keldrin-version=: holds ") + Quoted(text) +
                                     (valid ? ", a version" : ", not a version: the lookup ends"));
    }
    if (!valid) {
      LOG_ERROR_AT(kSource, 128) << "Invalid command line version: " << text;
      failure_ = "the version on the command line, " + Utf8(text) + ", is not a version number";
      return nullptr;
    }
  } else {
    if (trace_.on()) trace_.Write(kTraceSwitch, "switch --keldrin-version=: absent");
    bool found = false;
    source = "the environment variable Framework_VERSION";
    if (ReadEnvText(base::WideFromAscii(kVersionVariable), &text)) {
      found = IsVersionText(text);
      if (trace_.on()) {
        trace_.Write(kTraceEnvironment,
                     std::string("environment Framework_VERSION: holds ") + Quoted(text) +
                         (found ? ", a version" : ", not a version: the registry is read"));
      }
      if (!found) LOG_ERROR_AT(kSource, 138) << "Invalid environment version: " << text;
    } else if (trace_.on()) {
      TraceUnreadVariable();
    }
    if (!found) {
      source = "the registry";
      text = ReadVersionFromRegistry();
      if (text.empty()) {
        LOG_ERROR_AT(kSource, 147) << "Could not get Keldrin DLL version.";
        failure_ =
            beside_failure_.empty()
                ? "Framework.dll is not beside the launcher, and no version names a "
                  "directory to load it from"
                : "Framework.dll beside the launcher could not be loaded: " + beside_failure_;
        return nullptr;
      }
      if (!IsVersionPathInside(text)) {
        LOG_ERROR_AT(kSource, 150) << "Invalid registry version: " << text;
        failure_ = "the registry names a directory outside the installation: " + Utf8(text);
        return nullptr;
      }
    }
  }

  *version = text;
  *module_path = GetExeDirectory() + WIDE("\\") + text;
  if (trace_.on()) {
    trace_.Write(kTraceVersion, "version directory " + Utf8(*module_path) + ", from " + source);
  }
  SetCurrentDirectoryW(module_path->c_str());
  module_path->append(WIDE("\\")).append(kModuleFile);
  HMODULE module = LoadModule(*module_path);
  if (!module) {
    const FailedLoad failed = AfterFailedLoad(*module_path);
    if (trace_.on()) {
      trace_.Write(kTraceVersioned, Utf8(*module_path) + ": " +
                                        (failed.exists ? LoadResult(nullptr, failed.error)
                                                       : std::string("no such file")));
    }
    LOG_ERROR_AT(kSource, 157) << "Failed to load Keldrin DLL from " << *module_path;
    if (failed.exists) {
      const LoadFailure failure = DescribeLoadFailure(*module_path, failed.error, failed.detail);
      LOG_ERROR_AT(kSource, 158) << "Framework.dll in the version directory did not load: "
                                 << failure.line;
      failure_ = "Framework.dll in " + Utf8(GetExeDirectory() + WIDE("\\") + text) +
                 " could not be loaded: " + failure.cause;
    } else {
      failure_ = "there is no Framework.dll in " + Utf8(GetExeDirectory() + WIDE("\\") + text);
    }
    return nullptr;
  }
  if (trace_.on()) trace_.Write(kTraceVersioned, Utf8(*module_path) + ": loaded");
  return module;
}

void MainDllLoader::CallRelaunchExport() {
  const RelaunchFunction relaunch = ExportOf<RelaunchFunction>(module_, kRelaunchExport);
  if (trace_.on() && module_) {
    trace_.Write(kTraceExports, std::string("relaunch export ") + kRelaunchExport +
                                    (relaunch ? ": found, called" : ": missing"));
  }
  if (relaunch) {
    relaunch();
    return;
  }
  LOG_ERROR_AT(kSource, 205) << "Could not find exported function " << kRelaunchExport;
  if (!module_) return;
  const std::string misnamed =
      DescribeMisnamedExport(ReadExportNames(module_path_), kRelaunchExport);
  if (!misnamed.empty()) LOG_ERROR_AT(kSource, 206) << misnamed;
}

WideString MainDllLoader::ReadVersionFromRegistry() {
  const WideString key_path = GetVersionKeyPath();
  const WideString directory = GetExeDirectory();
  if (trace_.on()) TraceRegistry(directory, key_path);
  WideString text;
  if (!QueryVersionValues(directory, key_path, &text)) {
    if (trace_.on()) trace_.Write(kTraceRegistryValue, "registry: no version read");
    return WideString();
  }
  if (trace_.on())
    trace_.Write(kTraceRegistryValue, "registry: the version read is " + Quoted(text));
  return text;
}

void MainDllLoader::TraceUnreadVariable() {
  const DWORD needed =
      GetEnvironmentVariableW(base::WideFromAscii(kVersionVariable).c_str(), nullptr, 0);
  trace_.Write(kTraceEnvironment,
               needed > 1 ? "environment Framework_VERSION: " + std::to_string(needed - 1) +
                                " units, longer than the 127 read: the registry is read"
                          : std::string("environment Framework_VERSION: absent or empty: the "
                                        "registry is read"));
}

void MainDllLoader::TraceRegistry(const WideString& directory, const WideString& key_path) {
  WideChar folder[MAX_PATH] = {};
  const bool has_folder =
      SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, folder));
  const bool outside = IsOutsideProgramFiles(directory);
  const char* root = outside ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
  trace_.Write(kTraceRegistryRoot,
               std::string("registry root ") + root + ", because " + Utf8(directory) +
                   (outside ? " does not lie under" : " lies under") +
                   " the Program Files folder " +
                   (has_folder ? Utf8(folder) : std::string("(not known)")) + "; key " +
                   (key_path.empty() ? std::string("(the root itself)") : Utf8(key_path)));
  const bool probe = PathFileExistsW((directory + WIDE("\\") + kProbeFile).c_str());
  trace_.Write(kTraceRegistryRoot,
               std::string(probe ? "Qavorin.exe is in the directory: \"opv\" is read first"
                                 : "Qavorin.exe is not in the directory: only \"pv\" is read"));
  base::RegistryKey key(outside ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, key_path.c_str(),
                        KEY_QUERY_VALUE);
  if (!key.Handle()) {
    trace_.Write(kTraceRegistryValue, "registry: the key does not open");
    return;
  }
  for (const WideChar* name : {WIDE("opv"), WIDE("pv")}) {
    WideString value;
    const LONG result = key.ReadStringValue(name, &value);
    trace_.Write(kTraceRegistryValue,
                 "registry value " + Utf8(name) + ": " +
                     (result == ERROR_SUCCESS ? "holds " + Quoted(value)
                                              : "not read (error " + std::to_string(result) + ")"));
  }
}

void MainDllLoader::OnBeforeEntry(const WideString&) {}

int MainDllLoader::OnEntryReturned(int result, const WideString&) { return result; }

WideString KeldrinDllLoader::GetVersionKeyPath() { return QAVORIN_VERSION_KEY; }
