#include "winapi/posix/modules.h"
#include "winapi/module_load_error.h"

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "winapi/posix/core/path_lookup.h"
#include "winapi/posix/core/text.h"
#include "winapi/posix/errors.h"
#include "winapi/posix/module_file.h"
#include "winapi/posix/threads_internal.h"

namespace winapi {
namespace {

using internal::Utf16FromUtf8;

// A system module; several area files may each register exports under the
// same name, which then form one module.
struct Builtin {
  std::u16string name;  // lower case, without ".dll"
  std::vector<std::pair<const BuiltinExport*, size_t>> tables;

  const BuiltinExport* Find(const char* export_name) const {
    for (const auto& [exports, count] : tables) {
      for (size_t i = 0; i < count; ++i) {
        if (std::strcmp(exports[i].name, export_name) == 0) return &exports[i];
      }
    }
    return nullptr;
  }
  bool Exports(const void* address) const {
    for (const auto& [exports, count] : tables) {
      for (size_t i = 0; i < count; ++i) {
        if (reinterpret_cast<const void*>(exports[i].proc) == address) return true;
      }
    }
    return false;
  }
};

// A shared object opened through LoadLibrary: its dlopen handle, how many
// references (LoadLibrary, GetModuleHandleExW) it has not yet seen a
// FreeLibrary for, and whether it is pinned (GET_MODULE_HANDLE_EX_FLAG_PIN:
// never unloaded).
struct Opened {
  void* handle;
  int count;
  bool pinned = false;
};

struct ModuleState {
  std::mutex lock;
  std::deque<Builtin> builtins;  // grows at the back only: addresses are handles
  std::map<uintptr_t, Opened> opened;
};

ModuleState& State() {
  static auto* state = new ModuleState();
  return *state;
}

// "Kernel32.DLL" -> "kernel32"
std::u16string CanonicalName(std::u16string_view name) {
  std::u16string out = internal::FoldedAsciiCase(name);
  if (out.size() > 4 && out.compare(out.size() - 4, 4, u".dll") == 0) out.resize(out.size() - 4);
  return out;
}

const Builtin* FindBuiltinByName(std::u16string_view name) {
  const std::u16string canonical = CanonicalName(name);
  for (const Builtin& builtin : State().builtins) {
    if (builtin.name == canonical) return &builtin;
  }
  return nullptr;
}

const Builtin* FindBuiltinByHandle(HMODULE module) {
  for (const Builtin& builtin : State().builtins) {
    if (reinterpret_cast<HMODULE>(const_cast<Builtin*>(&builtin)) == module) return &builtin;
  }
  return nullptr;
}

HMODULE BuiltinHandle(const Builtin* builtin) {
  return reinterpret_cast<HMODULE>(const_cast<Builtin*>(builtin));
}

// The address at which the object containing `address` is mapped.
HMODULE ImageBaseOf(const void* address) {
  Dl_info info;
  if (!address || dladdr(address, &info) == 0 || !info.dli_fbase) return nullptr;
  return static_cast<HMODULE>(info.dli_fbase);
}

HMODULE ExecutableBase() {
  static HMODULE base = [] {
    HMODULE found = nullptr;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
          // The first object reported is the executable itself.
          for (int i = 0; i < info->dlpi_phnum; ++i) {
            if (info->dlpi_phdr[i].p_type == PT_LOAD) {
              *static_cast<HMODULE*>(data) = ImageBaseOf(
                  reinterpret_cast<void*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr));
              break;
            }
          }
          return 1;
        },
        &found);
    return found;
  }();
  return base;
}

HMODULE BaseOfDlopenHandle(void* handle) {
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) return nullptr;
  return ImageBaseOf(map->l_ld);
}

// The executable's file, in POSIX form; empty when it cannot be read whole.
std::string ExecutablePath() {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0) return std::string();
    // A result that fills the buffer may have been cut short.
    if (static_cast<size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<size_t>(length));
      return buffer;
    }
    if (buffer.size() >= (size_t{1} << 20)) return std::string();
    buffer.resize(buffer.size() * 2);
  }
}

// The file of a mapped object, in POSIX form.
std::string ObjectPath(HMODULE module) {
  if (module == ExecutableBase()) return ExecutablePath();
  Dl_info info;
  if (dladdr(module, &info) == 0 || info.dli_fbase != module || !info.dli_fname) return {};
  return info.dli_fname;
}

bool IsMapped(HMODULE module) { return module && ImageBaseOf(module) == module; }

// A loaded shared object whose file name is `name` without regard to case
// (".dll" added to a name without an extension, as Windows does), the first
// in load order; null when none is.
HMODULE LoadedModuleNamed(const std::string& name) {
  struct Search {
    std::string wanted;
    HMODULE found;
  } search{name.find('.') == std::string::npos ? name + ".dll" : name, nullptr};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        auto* search = static_cast<Search*>(data);
        const char* path = info->dlpi_name;
        if (!path || !*path) return 0;  // the executable
        const char* slash = std::strrchr(path, '/');
        if (!internal::EqualsIgnoringAsciiCase(slash ? slash + 1 : path, search->wanted)) return 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          if (info->dlpi_phdr[i].p_type != PT_LOAD) continue;
          search->found =
              ImageBaseOf(reinterpret_cast<void*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr));
          return 1;
        }
        return 0;
      },
      &search);
  return search.found;
}

// Whether `name` (POSIX form) names the executable: its path, in any case,
// or its file name without regard to ASCII case.
bool NamesTheExecutable(std::string name) {
  const std::string executable = ExecutablePath();
  if (executable.empty()) return false;
  if (name.find('/') == std::string::npos) {
    return internal::EqualsIgnoringAsciiCase(name, executable.substr(executable.rfind('/') + 1));
  }
  if (name == executable) return true;
  char resolved[PATH_MAX];
  if (!realpath(name.c_str(), resolved) &&
      !(internal::FindPathIgnoringCase(&name) && realpath(name.c_str(), resolved))) {
    return false;
  }
  return executable == resolved;
}

// A plain module name as Windows reads it: ".dll" added when the name has
// no extension (a trailing '.' says it has none and is dropped).
std::string PlainModuleName(std::string name) {
  if (!name.empty() && name.back() == '.') {
    name.pop_back();
  } else if (name.find('.') == std::string::npos) {
    name += ".dll";
  }
  return name;
}

// The words of the calling thread's last failed load: the system loader's
// message or the module check's.
thread_local std::string t_load_failure;

void FailLoad(DWORD error, std::string detail) {
  t_load_failure = std::move(detail);
  SetLastError(error);
}

// The error Windows gives for what the system loader's message says: a
// missing function or variable (an import the loaded libraries do not
// offer) ERROR_PROC_NOT_FOUND, a dependency it cannot find
// ERROR_MOD_NOT_FOUND, a file that is no image of this machine
// ERROR_BAD_EXE_FORMAT.
DWORD ErrorOfFailedDlopen(const std::string& message, bool by_path) {
  const auto says = [&message](const char* words) {
    return message.find(words) != std::string::npos;
  };
  if (says("undefined symbol") || (says("version `") && says("not found")))
    return ERROR_PROC_NOT_FOUND;
  if (says("cannot open shared object file")) return ERROR_MOD_NOT_FOUND;
  if (says("ELF") || says("file too short") || says("cannot dynamically load") ||
      says("no dynamic section") || says("no loadable segments"))
    return ERROR_BAD_EXE_FORMAT;
  return by_path ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND;
}

}  // namespace

void RegisterBuiltinModule(const char16_t* name, const BuiltinExport* exports, size_t count) {
  ModuleState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  for (Builtin& builtin : state.builtins) {
    if (builtin.name == CanonicalName(name)) {
      builtin.tables.emplace_back(exports, count);
      return;
    }
  }
  state.builtins.push_back(Builtin{CanonicalName(name), {{exports, count}}});
}

}  // namespace winapi

using namespace winapi;

extern "C" {

DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR filename, DWORD size) {
  if (!module) module = ExecutableBase();
  if (!IsMapped(module)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  const std::u16string path = internal::WindowsPathFromPosix(ObjectPath(module));
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (path.size() >= size) {
    // Truncated, but terminated, as Windows does since XP.
    path.copy(reinterpret_cast<char16_t*>(filename), size - 1);
    filename[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  path.copy(reinterpret_cast<char16_t*>(filename), path.size());
  filename[path.size()] = 0;
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}

HMODULE WINAPI GetModuleHandleW(LPCWSTR module_name) {
  if (!module_name) return ExecutableBase();
  {
    std::lock_guard<std::mutex> hold(State().lock);
    if (const Builtin* builtin = FindBuiltinByName(
            std::u16string_view(module_name, internal::WideLength(module_name)))) {
      return BuiltinHandle(builtin);
    }
  }
  // A shared object already loaded, by its path or its file name.
  std::string path = internal::PosixPathFromWindows(module_name);
  if (NamesTheExecutable(path)) return ExecutableBase();
  void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  // A module loaded by a path in another case was opened under its real name.
  if (!handle && path.find('/') != std::string::npos && internal::FindPathIgnoringCase(&path))
    handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle) {
    HMODULE base = BaseOfDlopenHandle(handle);
    dlclose(handle);
    if (base) return base;
  }
  // A file name alone names a loaded module in any case, as on Windows.
  if (path.find('/') == std::string::npos) {
    if (HMODULE base = LoadedModuleNamed(path)) return base;
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

BOOL WINAPI GetModuleHandleExW(DWORD flags, LPCWSTR module_name, HMODULE* module) {
  if (!module) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *module = nullptr;
  constexpr DWORD kKnown = GET_MODULE_HANDLE_EX_FLAG_PIN |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT |
                           GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
  if ((flags & ~kKnown) != 0 || ((flags & GET_MODULE_HANDLE_EX_FLAG_PIN) &&
                                 (flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  HMODULE found = nullptr;
  if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
    {
      std::lock_guard<std::mutex> hold(State().lock);
      for (const Builtin& builtin : State().builtins) {
        if (builtin.Exports(module_name)) {
          *module = BuiltinHandle(&builtin);
          return TRUE;
        }
      }
    }
    found = ImageBaseOf(module_name);
  } else {
    found = GetModuleHandleW(module_name);
  }
  if (!found) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  // A module LoadLibrary opened gains a reference, or is pinned; the
  // executable, system modules and what the system loader loaded with them
  // are never unloaded.
  if (!(flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) {
    ModuleState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    auto it = state.opened.find(reinterpret_cast<uintptr_t>(found));
    if (it != state.opened.end()) {
      if (flags & GET_MODULE_HANDLE_EX_FLAG_PIN) {
        it->second.pinned = true;
      } else {
        ++it->second.count;
      }
    }
  }
  *module = found;
  return TRUE;
}

HMODULE WINAPI LoadLibraryExW(LPCWSTR filename, HANDLE, DWORD flags) {
  if (!filename || !*filename) {
    FailLoad(ERROR_INVALID_PARAMETER, "no module named");
    return nullptr;
  }
  constexpr DWORD kSearchFlags = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR |
                                 LOAD_LIBRARY_SEARCH_APPLICATION_DIR |
                                 LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_SYSTEM32 |
                                 LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
  // The altered search path and the LOAD_LIBRARY_SEARCH_ flags exclude each
  // other, and the module's own folder needs a full path to have one.
  if (((flags & LOAD_WITH_ALTERED_SEARCH_PATH) && (flags & kSearchFlags)) ||
      ((flags & LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR) && filename[0] != '/' && filename[0] != '\\')) {
    FailLoad(ERROR_INVALID_PARAMETER, "flags that contradict each other or the name");
    return nullptr;
  }
  ModuleState& state = State();
  {
    std::lock_guard<std::mutex> hold(state.lock);
    if (const Builtin* builtin =
            FindBuiltinByName(std::u16string_view(filename, internal::WideLength(filename)))) {
      return BuiltinHandle(builtin);
    }
  }
  std::string path = internal::PosixPathFromWindows(filename);
  // A file named by a path is checked before the loader maps it, and looked
  // up ignoring case when it is missing as given. A plain name is the module
  // already loaded under it, else the file of that name in the executable's
  // folder, else what the system loader finds in the system's library
  // folders, as Windows looks in its system directory; the
  // LOAD_LIBRARY_SEARCH_ flags choose between the last two.
  bool by_path = path.find('/') != std::string::npos;
  if (!by_path) {
    path = PlainModuleName(path);
    if (NamesTheExecutable(path)) return ExecutableBase();
    if (HMODULE loaded = LoadedModuleNamed(path)) {
      if (void* handle = dlopen(ObjectPath(loaded).c_str(), RTLD_NOW | RTLD_NOLOAD)) {
        std::lock_guard<std::mutex> hold(state.lock);
        auto [it, inserted] =
            state.opened.emplace(reinterpret_cast<uintptr_t>(loaded), Opened{handle, 1});
        if (!inserted) {
          ++it->second.count;
          dlclose(handle);
        }
        return loaded;
      }
    }
    const DWORD search = flags & kSearchFlags;
    const bool application_folder =
        search == 0 || search == LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR ||
        (search & (LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS));
    const bool system_folders =
        search == 0 || search == LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR ||
        (search & (LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS));
    const std::string executable = ExecutablePath();
    std::string beside = executable.substr(0, executable.rfind('/') + 1) + path;
    if (application_folder && !executable.empty() &&
        (access(beside.c_str(), F_OK) == 0 || internal::FindPathIgnoringCase(&beside))) {
      path = beside;
      by_path = true;
    } else if (!system_folders) {
      FailLoad(ERROR_MOD_NOT_FOUND, path + ": not in the folders the flags name");
      return nullptr;
    }
  }
  if (by_path) {
    std::string detail;
    DWORD checked = internal::CheckModuleFile(path, &detail);
    if (checked == ERROR_MOD_NOT_FOUND && internal::FindPathIgnoringCase(&path))
      checked = internal::CheckModuleFile(path, &detail);
    if (checked != ERROR_SUCCESS) {
      FailLoad(checked, std::move(detail));
      return nullptr;
    }
  }
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* message = dlerror();
    const std::string text = message ? message : path + ": cannot be loaded";
    FailLoad(ErrorOfFailedDlopen(text, by_path), text);
    return nullptr;
  }
  HMODULE base = BaseOfDlopenHandle(handle);
  if (!base) {
    dlclose(handle);
    FailLoad(ERROR_BAD_EXE_FORMAT, path + ": no image");
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(state.lock);
  auto [it, inserted] = state.opened.emplace(reinterpret_cast<uintptr_t>(base), Opened{handle, 1});
  if (!inserted) {
    ++it->second.count;
    dlclose(handle);  // keep the one dlopen reference we already hold
  }
  return base;
}

HMODULE WINAPI LoadLibraryW(LPCWSTR filename) { return LoadLibraryExW(filename, nullptr, 0); }

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR proc_name) {
  if (reinterpret_cast<uintptr_t>(proc_name) < 0x10000) {
    // Lookups by ordinal: no module of this layer exports any.
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  if (!module) module = ExecutableBase();
  ModuleState& state = State();
  void* handle = nullptr;
  {
    std::lock_guard<std::mutex> hold(state.lock);
    if (const Builtin* builtin = FindBuiltinByHandle(module)) {
      if (const BuiltinExport* found = builtin->Find(proc_name)) return found->proc;
      SetLastError(ERROR_PROC_NOT_FOUND);
      return nullptr;
    }
    auto it = state.opened.find(reinterpret_cast<uintptr_t>(module));
    if (it != state.opened.end()) handle = it->second.handle;
  }
  bool close = false;
  if (!handle) {
    if (!IsMapped(module)) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    const std::string path = ObjectPath(module);
    handle = module == ExecutableBase() ? dlopen(nullptr, RTLD_LAZY)
                                        : dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    close = handle != nullptr;
  }
  void* symbol = handle ? dlsym(handle, proc_name) : nullptr;
  // Only the module's own definition counts, not one it merely sees.
  if (symbol && ImageBaseOf(symbol) != module) symbol = nullptr;
  if (close) dlclose(handle);
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL WINAPI FreeLibrary(HMODULE module) {
  ModuleState& state = State();
  void* to_close = nullptr;
  {
    std::lock_guard<std::mutex> hold(state.lock);
    if (FindBuiltinByHandle(module)) return TRUE;
    auto it = state.opened.find(reinterpret_cast<uintptr_t>(module));
    if (it == state.opened.end()) {
      // Not loaded through LoadLibrary (the executable, or a stale handle).
      if (IsMapped(module)) return TRUE;
      SetLastError(ERROR_MOD_NOT_FOUND);
      return FALSE;
    }
    if (it->second.count > 0) --it->second.count;
    // A pinned module stays until the process ends.
    if (it->second.count == 0 && !it->second.pinned) {
      to_close = it->second.handle;
      state.opened.erase(it);
    }
  }
  if (to_close) {
    // Its thread-exit callbacks are the layer's now, and must not outlive
    // its code.
    internal::ForgetThreadExitCallbacks(module);
    dlclose(to_close);
  }
  return TRUE;
}

}  // extern "C"

namespace winapi {

WideString LastModuleLoadFailureDetail() { return Utf16FromUtf8(t_load_failure); }

}  // namespace winapi
