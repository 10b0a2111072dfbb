// Finding, loading and calling the application module "Framework.dll".
//
// The module is looked for beside the executable, else in a version
// directory below the executable's directory named by the switch
// "keldrin-version", the environment variable Framework_VERSION or the
// registry values "opv"/"pv". Every failure is an ERROR message from
// "MainLoader" in debug.log; a module file that exists but does not load, or
// loads without its exports, gets a line that says why. QAVORIN_TRACE writes
// every step of the lookup (see trace.h).
#ifndef LAUNCHER_MAIN_LOADER_H_
#define LAUNCHER_MAIN_LOADER_H_

#include <string>

#include "launcher/trace.h"
#include "text/wide.h"
#include "winapi/windows_api.h"

// The executable's directory without a trailing separator (except at a drive
// root); empty when the path service cannot tell.
WideString GetExeDirectory();

// Whether a registry version text names a directory inside the executable's
// directory: a relative path ("2.0", "beta", "sub\\2.0"; either separator)
// with no drive or stream (":") or NUL, no leading, doubled or trailing separator,
// and no component that is ".", ".." or otherwise only dots and blanks.
bool IsVersionPathInside(const WideString& text);

// Reads an environment variable of 1 to 127 units into `text`. An absent or
// empty variable, or one of 128 units or more, gives false and leaves `text`
// as it was.
bool ReadEnvText(const WideString& name, WideString* text);

// Reads "opv" (only when "Qavorin.exe" exists in `directory`) or else "pv"
// from `key_path` below HKEY_CURRENT_USER, or below HKEY_LOCAL_MACHINE when
// `directory` lies under the Program Files folder. True when one was read.
bool QueryVersionValues(const WideString& directory, const WideString& key_path, WideString* text);

// Loads the module and calls it. Derived classes name the registry key of the
// version values and may watch the module's entry.
class MainDllLoader {
 public:
  MainDllLoader();
  // Never unloads the module.
  virtual ~MainDllLoader();

  MainDllLoader(const MainDllLoader&) = delete;
  MainDllLoader& operator=(const MainDllLoader&) = delete;

  // Loads the module, publishes the version text in Framework_VERSION and
  // calls the export "QavorinInstance" with `instance`, waiting for it.
  // Returns 2 when no module could be loaded, 1 when the module has no entry
  // export, else what OnEntryReturned makes of the entry's result.
  int LaunchApplication(HINSTANCE instance);

  // Loads the module beside the executable, else from the version directory
  // (see the file comment). `version` receives the version text when a
  // version directory was used; `module_path` the path last tried. The
  // current directory is left at the directory last tried. Null on failure.
  HMODULE LoadFramework(WideString* version, WideString* module_path);

  // Calls the module's export "RelaunchKeldrinWithNewCommandLineIfNeeded";
  // logs its absence (also when no module was loaded).
  void CallRelaunchExport();

  // The version text of the registry values, or empty.
  WideString ReadVersionFromRegistry();

  // Why the launch ran no application, in one clause (UTF-8): set when
  // LaunchApplication found no module to load or no entry export in it,
  // empty otherwise.
  const std::string& failure() const { return failure_; }

 protected:
  // Just before the entry export is looked up and called.
  virtual void OnBeforeEntry(const WideString& module_path);
  // After the entry export returned `result`; gives the launch's result.
  virtual int OnEntryReturned(int result, const WideString& module_path);
  // The registry key, below the root, that holds "opv" and "pv".
  virtual WideString GetVersionKeyPath() = 0;

 private:
  // The lookup of a version directory once the module is not beside the
  // executable.
  HMODULE LoadVersionedFramework(WideString* version, WideString* module_path);
  // Trace steps that read more than the lookup itself does.
  void TraceUnreadVariable();
  void TraceRegistry(const WideString& directory, const WideString& key_path);

  HMODULE module_;
  // The path LoadFramework gave, for the relaunch export's diagnosis.
  WideString module_path_;
  LaunchTrace trace_;
  std::string failure_;
  // The cause of a failed load beside the executable, for the failure that
  // the versioned lookup then reports.
  std::string beside_failure_;
};

// The loader the launcher uses: its version values lie in the key the build
// names (QAVORIN_VERSION_KEY), by default directly under the registry root.
class KeldrinDllLoader : public MainDllLoader {
 protected:
  WideString GetVersionKeyPath() override;
};

#endif  // LAUNCHER_MAIN_LOADER_H_
