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
#include "launcher/install_util.h"
#include "launcher_version_key.h"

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

}  // namespace

bool IsVersionPathInside(const WideString& text) {
  if (text.empty()) return false;
  // A NUL would end the path early, where what precedes it may be "..".
  if (text.find_first_of(WideString(WIDE(":")) + WideChar(0)) != WideString::npos)
    return false;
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

bool QueryVersionValues(const WideString& directory, const WideString& key_path,
                        WideString* text) {
  const HKEY root = IsOutsideProgramFiles(directory) ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  base::RegistryKey key(root, key_path.c_str(), KEY_QUERY_VALUE);
  if (!key.Handle()) return false;
  const WideString probe = directory + WIDE("\\") + kProbeFile;
  if (PathFileExistsW(probe.c_str()) &&
      key.ReadStringValue(WIDE("opv"), text) == ERROR_SUCCESS) {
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
  if (!module_) return 2;

  // The accessor lives until the entry has returned, and is released on
  // every way out of here.
  const std::unique_ptr<base::Environment> environment = base::Environment::CreateForProcess();
  environment->SetVariable(kVersionVariable, base::Utf8FromWide(version));

  OnBeforeEntry(module_path);
  const EntryFunction entry = ExportOf<EntryFunction>(module_, kEntryExport);
  if (!entry) return 1;
  return OnEntryReturned(entry(instance), module_path);
}

HMODULE MainDllLoader::LoadFramework(WideString* version, WideString* module_path) {
  *module_path = GetExeDirectory();
  // Without its own directory the launcher has nowhere to load from: every
  // other place lies outside the installation.
  if (module_path->empty()) {
    LOG_ERROR_AT(kSource, 108) << "Could not get the executable's directory.";
    return nullptr;
  }
  SetCurrentDirectoryW(module_path->c_str());
  module_path->append(WIDE("\\")).append(kModuleFile);
  if (HMODULE module = LoadModule(*module_path)) return module;
  return LoadVersionedFramework(version, module_path);
}

HMODULE MainDllLoader::LoadVersionedFramework(WideString* version,
                                              WideString* module_path) {
  WideString text;
  const base::CommandLine* command_line = base::CommandLine::Current();
  if (command_line && command_line->ContainsSwitch(kVersionSwitch)) {
    text = command_line->SwitchValue(kVersionSwitch);
    if (!IsVersionText(text)) {
      LOG_ERROR_AT(kSource, 128) << "Invalid command line version: " << text;
      return nullptr;
    }
  } else {
    bool found = false;
    if (ReadEnvText(base::WideFromAscii(kVersionVariable), &text)) {
      found = IsVersionText(text);
      if (!found) LOG_ERROR_AT(kSource, 138) << "Invalid environment version: " << text;
    }
    if (!found) {
      text = ReadVersionFromRegistry();
      if (text.empty()) {
        LOG_ERROR_AT(kSource, 147) << "Could not get Keldrin DLL version.";
        return nullptr;
      }
      if (!IsVersionPathInside(text)) {
        LOG_ERROR_AT(kSource, 150) << "Invalid registry version: " << text;
        return nullptr;
      }
    }
  }

  *version = text;
  *module_path = GetExeDirectory() + WIDE("\\") + text;
  SetCurrentDirectoryW(module_path->c_str());
  module_path->append(WIDE("\\")).append(kModuleFile);
  HMODULE module = LoadModule(*module_path);
  if (!module) LOG_ERROR_AT(kSource, 157) << "Failed to load Keldrin DLL from " << *module_path;
  return module;
}

void MainDllLoader::CallRelaunchExport() {
  if (const RelaunchFunction relaunch = ExportOf<RelaunchFunction>(module_, kRelaunchExport)) {
    relaunch();
    return;
  }
  LOG_ERROR_AT(kSource, 205) << "Could not find exported function " << kRelaunchExport;
}

WideString MainDllLoader::ReadVersionFromRegistry() {
  const WideString key_path = GetVersionKeyPath();
  const WideString directory = GetExeDirectory();
  WideString text;
  if (!QueryVersionValues(directory, key_path, &text)) return WideString();
  return text;
}

void MainDllLoader::OnBeforeEntry(const WideString&) {}

int MainDllLoader::OnEntryReturned(int result, const WideString&) { return result; }

WideString KeldrinDllLoader::GetVersionKeyPath() { return QAVORIN_VERSION_KEY; }
