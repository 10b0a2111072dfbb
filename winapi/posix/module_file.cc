#include "winapi/posix/module_file.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "winapi/posix/errors.h"
#include "winapi/posix/internal/elf_image.h"
#include "winapi/posix/internal/run_path.h"

namespace winapi {
namespace internal {
namespace {

// More objects than any real module pulls in; a file that makes the check
// follow more is refused rather than followed without end.
constexpr size_t kMostObjects = 16384;
// How deep the loader's older per-processor subfolders nest (tls/<platform>/<hwcap>).
constexpr int kDeepestLegacySubfolder = 3;

// The system's library folder below the root, as the loader's $LIB names it:
// where the C library this process runs was loaded from, without "/usr".
std::string LibraryFolderName() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&getpid), &info) == 0 || !info.dli_fname) return "lib";
  std::string folder = info.dli_fname;
  const size_t slash = folder.rfind('/');
  if (slash == std::string::npos || slash == 0) return "lib";
  folder.resize(slash);
  for (const char* prefix : {"/usr/", "/"}) {
    if (folder.compare(0, std::strlen(prefix), prefix) == 0) {
      folder.erase(0, std::strlen(prefix));
      break;
    }
  }
  return folder.empty() ? "lib" : folder;
}

// The search path the system loader took from the environment when the
// process started; it never reads the variable again, and ignores it in a
// program started with more rights than its user's.
const std::string g_startup_library_path = [] {
  const char* value = getenv("LD_LIBRARY_PATH");
  return std::string(value && !getauxval(AT_SECURE) ? value : "");
}();

// What a loaded object's dynamic array in memory says of its names.
struct LoadedDynamic {
  std::string soname;
  bool has_rpath = false;  // false when it has a DT_RUNPATH, which the loader then reads instead
  bool has_runpath = false;
  std::string rpath;
};

LoadedDynamic ReadLoadedDynamic(const dl_phdr_info* info) {
  LoadedDynamic result;
  const ElfW(Dyn)* dynamic = nullptr;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    if (info->dlpi_phdr[i].p_type == PT_DYNAMIC) {
      dynamic = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
    }
  }
  if (!dynamic) return result;
  uintptr_t table = 0;
  uintptr_t soname = 0;
  uintptr_t rpath = 0;
  bool has_soname = false;
  for (const ElfW(Dyn)* entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
    switch (entry->d_tag) {
      case DT_STRTAB:
        table = entry->d_un.d_ptr;
        break;
      case DT_SONAME:
        soname = entry->d_un.d_val;
        has_soname = true;
        break;
      case DT_RPATH:
        rpath = entry->d_un.d_val;
        result.has_rpath = true;
        break;
      case DT_RUNPATH:
        result.has_runpath = true;
        break;
      default:
        break;
    }
  }
  if (result.has_runpath) result.has_rpath = false;
  if (!table) return result;
  // The loader relocates the addresses of a writable dynamic array; a
  // read-only one (the vDSO's) still holds the link-time address.
  if (table < info->dlpi_addr) table += info->dlpi_addr;
  if (has_soname) result.soname = reinterpret_cast<const char*>(table + soname);
  if (result.has_rpath) result.rpath = reinterpret_cast<const char*>(table + rpath);
  return result;
}

// The executable's file as the loader names it for $ORIGIN; empty when it
// cannot be read.
std::string ExecutableFile() {
  char buffer[4096];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer));
  return length > 0 && static_cast<size_t>(length) < sizeof(buffer)
             ? std::string(buffer, static_cast<size_t>(length))
             : std::string();
}

// What the process's loader holds that a new load is looked up against.
struct LoaderView {
  // The names loaded objects answer to: the paths they were opened as and
  // their DT_SONAMEs. (The loader also matches the names they were first
  // needed under; missing those only makes the check look at more files.)
  std::unordered_set<std::string> loaded_names;
  DynamicStringValues values;  // origin left empty
  // The DT_RPATHs of the object that calls dlopen (the one holding this
  // check, which the loader counts as the module's loader) and of the
  // executable, with their origins: the end of every chain of DT_RPATHs.
  struct RunPath {
    std::string list;
    std::string origin;  // the executable's is found when first needed
    bool of_executable;
  };
  std::vector<RunPath> chain;
};

LoaderView ViewOfTheLoader() {
  LoaderView view;
  static const std::string library_folder = LibraryFolderName();
  view.values.lib = library_folder;
  if (const char* platform = reinterpret_cast<const char*>(getauxval(AT_PLATFORM)))
    view.values.platform = platform;
  Dl_info self;
  struct Walk {
    LoaderView* view = nullptr;
    const void* self_base = nullptr;
    bool first = true;
    LoadedDynamic executable;
    LoadedDynamic caller;
    std::string caller_name;
    bool caller_is_executable = false;
  } walk;
  walk.view = &view;
  walk.self_base =
      dladdr(reinterpret_cast<void*>(&CheckModuleFile), &self) ? self.dli_fbase : nullptr;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        auto* walk = static_cast<Walk*>(data);
        LoadedDynamic dynamic = ReadLoadedDynamic(info);
        if (!dynamic.soname.empty()) walk->view->loaded_names.insert(dynamic.soname);
        const char* name = info->dlpi_name ? info->dlpi_name : "";
        if (*name) walk->view->loaded_names.insert(name);
        bool holds_self = false;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          if (segment.p_type != PT_LOAD) continue;
          const auto start = reinterpret_cast<const char*>(info->dlpi_addr + segment.p_vaddr);
          const auto base = static_cast<const char*>(walk->self_base);
          holds_self |= base >= start && base < start + segment.p_memsz;
        }
        if (holds_self) {
          walk->caller = dynamic;
          walk->caller_name = name;
          walk->caller_is_executable = walk->first;
        }
        if (walk->first) walk->executable = std::move(dynamic);
        walk->first = false;
        return 0;
      },
      &walk);
  if (walk.caller.has_rpath && !walk.caller_is_executable) {
    view.chain.push_back({walk.caller.rpath, OriginOf(walk.caller_name, "/"), false});
  }
  if (walk.executable.has_rpath) view.chain.push_back({walk.executable.rpath, "", true});
  return view;
}

// What one file the loader would open turns out to be.
enum class Look {
  kAbsent,      // no such file: the loader looks on
  kPassedOver,  // a file the loader cannot open or passes over (another machine's)
  kTaken,       // the object the loader maps, whole
  kRefused,     // what the loader would fail on, hang on or fault in
};

struct Looked {
  Look look = Look::kAbsent;
  int open_error = 0;
  DWORD error = ERROR_SUCCESS;  // for kRefused
  const char* cause = "";
  ElfDynamic dynamic;
  dev_t device = 0;
  ino_t inode = 0;
};

Looked LookAt(const std::string& realname) {
  Looked result;
  // An empty folder is the current one; the loader opens the bare name.
  const int fd = open(realname.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    result.open_error = errno;
    result.look = errno == ENOENT || errno == ENOTDIR ? Look::kAbsent : Look::kPassedOver;
    result.cause = errno == ENOENT || errno == ENOTDIR ? "no such file" : "cannot be opened";
    return result;
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat info;
  result.look = Look::kRefused;
  result.error = ERROR_BAD_EXE_FORMAT;
  if (fstat(fd, &info) != 0) {
    result.cause = "cannot be read";
    return result;
  }
  if (S_ISDIR(info.st_mode)) {
    result.error = ERROR_ACCESS_DENIED;
    result.cause = "a folder";
    return result;
  }
  if (!S_ISREG(info.st_mode)) {
    result.cause = "not a regular file";
    return result;
  }
  result.device = info.st_dev;
  result.inode = info.st_ino;
  const DescriptorBytes bytes(fd, static_cast<uint64_t>(info.st_size));
  const ElfVerdict verdict = ReadElfImage(bytes, &result.dynamic);
  result.cause = ElfVerdictText(verdict);
  if (verdict == ElfVerdict::kLoadable) {
    result.look = Look::kTaken;
  } else if (verdict == ElfVerdict::kOtherMachine) {
    result.look = Look::kPassedOver;
  }
  return result;
}

// One run of the check: the objects the loader would map for one module, in
// the order it maps them (breadth first, each needing object's names in
// order).
class Check {
 public:
  explicit Check(LoaderView view) : view_(std::move(view)) {}

  DWORD Run(const std::string& path, std::string* detail) {
    const Looked module = LookAt(path);
    if (module.look != Look::kTaken) {
      *detail = path + ": " + module.cause;
      if (module.look == Look::kRefused) return module.error;
      const int error = module.open_error;
      if (error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG || error == ELOOP)
        return ERROR_MOD_NOT_FOUND;
      if (error == EACCES || error == EPERM || error == EISDIR) return ERROR_ACCESS_DENIED;
      return ERROR_BAD_EXE_FORMAT;
    }
    Add(path, module, kNoLoader);
    for (size_t index = 0; index < objects_.size(); ++index) {
      if (!CheckNeeds(index, detail)) return ERROR_MOD_NOT_FOUND;
    }
    return ERROR_SUCCESS;
  }

 private:
  static constexpr size_t kNoLoader = ~size_t{0};

  struct Object {
    std::string realname;
    std::string origin;
    ElfDynamic dynamic;
    size_t loader;
  };

  // What the loader's listing of a folder shows: whether it is a folder
  // and, when it may be read, its names.
  struct Folder {
    bool exists = false;
    bool listed = false;
    std::unordered_set<std::string> names;
    std::vector<std::string> subfolders;  // per-processor subfolders, filled once asked for
    bool subfolders_known = false;
  };

  DynamicStringValues ValuesFor(const Object& object) const {
    DynamicStringValues values = view_.values;
    values.origin = object.origin;
    return values;
  }

  const std::string& ExecutableOrigin() {
    if (!executable_origin_known_) {
      const std::string file = ExecutableFile();
      if (!file.empty()) executable_origin_ = OriginOf(file, "/");
      executable_origin_known_ = true;
    }
    return executable_origin_;
  }

  const std::string& CurrentFolder() {
    if (current_folder_.empty()) {
      char buffer[4096];
      current_folder_ = getcwd(buffer, sizeof(buffer)) ? buffer : "/";
    }
    return current_folder_;
  }

  void Add(const std::string& realname, const Looked& looked, size_t loader) {
    identities_.emplace(std::make_pair(looked.device, looked.inode), objects_.size());
    names_.insert(realname);
    if (looked.dynamic.has_soname) names_.insert(looked.dynamic.soname);
    // The current folder is asked for only for a name relative to it.
    const std::string origin =
        OriginOf(realname, !realname.empty() && realname[0] == '/' ? "/" : CurrentFolder());
    objects_.push_back(Object{realname, origin, looked.dynamic, loader});
  }

  Folder& FolderAt(const std::string& folder) {
    auto [it, inserted] = folders_.try_emplace(folder);
    Folder& entry = it->second;
    if (!inserted) return entry;
    DIR* listing = opendir(folder.empty() ? "." : folder.c_str());
    if (!listing) {
      // A folder that may be searched but not listed is still searched.
      entry.exists = errno == EACCES;
      return entry;
    }
    entry.exists = true;
    entry.listed = true;
    while (const dirent* item = readdir(listing)) {
      if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0)
        entry.names.insert(item->d_name);
    }
    closedir(listing);
    return entry;
  }

  bool MayHold(Folder& folder, const std::string& name) {
    return !folder.listed || folder.names.count(name) != 0;
  }

  bool IsFolder(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  }

  // The subfolders the loader tries before `folder` itself: those of
  // glibc-hwcaps, and the older per-processor ones (tls, the platform's
  // name, ...) as deep as the loader combines them. Which of them this
  // loader searches, and in which order, is its own: all that exist are
  // looked at.
  const std::vector<std::string>& SubfoldersOf(const std::string& folder) {
    Folder& entry = FolderAt(folder);
    if (entry.subfolders_known) return entry.subfolders;
    entry.subfolders_known = true;
    std::vector<std::string> found;
    if (MayHold(entry, "glibc-hwcaps")) {
      const std::string hwcaps = folder + "glibc-hwcaps/";
      Folder& caps = FolderAt(hwcaps);
      for (const std::string& name : caps.names) found.push_back(hwcaps + name + "/");
    }
    std::vector<std::string> legacy = {"tls"};
    if (!view_.values.platform.empty()) legacy.push_back(view_.values.platform);
#if defined(__x86_64__) || defined(__i386__)
    for (const char* name : {"x86_64", "haswell", "xeon_phi", "avx512_1", "i686", "sse2"})
      legacy.push_back(name);
#endif
    std::vector<std::pair<std::string, int>> pending = {{folder, 0}};
    std::unordered_set<std::string> seen;
    while (!pending.empty()) {
      auto [prefix, depth] = pending.back();
      pending.pop_back();
      Folder& here = FolderAt(prefix);
      for (const std::string& name : legacy) {
        const std::string below = prefix + name + "/";
        if (!MayHold(here, name) || !seen.insert(below).second || !IsFolder(below)) continue;
        found.push_back(below);
        if (depth + 1 < kDeepestLegacySubfolder) pending.emplace_back(below, depth + 1);
      }
    }
    entry.subfolders = std::move(found);
    return entry.subfolders;
  }

  // The folders the loader searches for a name `objects_[index]` needs, in
  // its order: the DT_RPATHs of the needing object and of those that loaded
  // it (unless it has a DT_RUNPATH), LD_LIBRARY_PATH, its DT_RUNPATH.
  std::vector<std::string> SearchFoldersFor(size_t index) {
    const Object& needer = objects_[index];
    std::vector<std::string> folders;
    if (!needer.dynamic.has_runpath) {
      for (size_t at = index; at != kNoLoader; at = objects_[at].loader) {
        const Object& object = objects_[at];
        if (!object.dynamic.has_rpath) continue;
        for (std::string& folder : RunPathFolders(object.dynamic.rpath, ValuesFor(object)))
          folders.push_back(std::move(folder));
      }
      for (const LoaderView::RunPath& run_path : view_.chain) {
        DynamicStringValues values = view_.values;
        values.origin = run_path.of_executable ? ExecutableOrigin() : run_path.origin;
        for (std::string& folder : RunPathFolders(run_path.list, values))
          folders.push_back(std::move(folder));
      }
    }
    {
      // $ORIGIN in LD_LIBRARY_PATH is the executable's folder.
      DynamicStringValues values = view_.values;
      if (g_startup_library_path.find('$') != std::string::npos) values.origin = ExecutableOrigin();
      if (!g_startup_library_path.empty()) {
        for (std::string& folder : RunPathFolders(g_startup_library_path, values, ":;"))
          folders.push_back(std::move(folder));
      }
    }
    if (needer.dynamic.has_runpath) {
      for (std::string& folder : RunPathFolders(needer.dynamic.runpath, ValuesFor(needer)))
        folders.push_back(std::move(folder));
    }
    // A folder met again gives what it gave the first time.
    std::unordered_set<std::string> seen;
    std::vector<std::string> distinct;
    for (std::string& folder : folders) {
      if (seen.insert(folder).second) distinct.push_back(std::move(folder));
    }
    return distinct;
  }

  // Takes the object found as `realname` for `name`, unless it is one
  // already taken; false (with `detail`) when there are too many.
  bool Take(const std::string& name, const std::string& realname, const Looked& looked,
            size_t needer, std::string* detail) {
    names_.insert(name);
    if (identities_.count(std::make_pair(looked.device, looked.inode)) != 0) {
      names_.insert(realname);
      return true;
    }
    if (objects_.size() >= kMostObjects) {
      *detail = realname + " (needed by " + objects_[needer].realname +
                "): more libraries than any module needs";
      return false;
    }
    Add(realname, looked, needer);
    return true;
  }

  std::string Refusal(const std::string& what, size_t needer, const char* cause) const {
    return what + " (needed by " + objects_[needer].realname + "): " + cause;
  }

  bool CheckNeeds(size_t index, std::string* detail) {
    // Copied: taking objects grows `objects_`.
    const std::vector<std::string> needed = objects_[index].dynamic.needed;
    const std::vector<bool> optional = objects_[index].dynamic.optional;
    std::vector<std::string> folders;
    bool folders_known = false;
    for (size_t i = 0; i < needed.size(); ++i) {
      std::string name;
      if (!ExpandDynamicStrings(needed[i], ValuesFor(objects_[index]), &name) || name.empty()) {
        if (optional[i]) continue;
        *detail = Refusal(needed[i], index, "names a substitution without a value");
        return false;
      }
      if (view_.loaded_names.count(name) != 0 || names_.count(name) != 0) continue;
      if (name.find('/') != std::string::npos) {
        const Looked looked = LookAt(name);
        if (looked.look == Look::kTaken) {
          if (!Take(name, name, looked, index, detail)) return false;
          continue;
        }
        if (optional[i] && looked.look != Look::kRefused) continue;
        *detail = Refusal(name, index, looked.cause);
        return false;
      }
      if (!folders_known) {
        folders = SearchFoldersFor(index);
        folders_known = true;
      }
      bool taken = false;
      for (const std::string& folder : folders) {
        Folder& entry = FolderAt(folder);
        if (!entry.exists) continue;
        std::vector<std::string> places = SubfoldersOf(folder);
        places.push_back(folder);
        for (const std::string& place : places) {
          if (!MayHold(FolderAt(place), name)) continue;
          const std::string realname = place + name;
          const Looked looked = LookAt(realname);
          if (looked.look == Look::kAbsent || looked.look == Look::kPassedOver) continue;
          if (looked.look == Look::kRefused) {
            *detail = Refusal(realname, index, looked.cause);
            return false;
          }
          if (!Take(name, realname, looked, index, detail)) return false;
          taken = true;
        }
        if (taken) break;
      }
      // Not in any of those folders: the system's cache or default folders
      // have it, or the loader fails the load with its own words.
    }
    return true;
  }

  LoaderView view_;
  std::string current_folder_;
  std::string executable_origin_;
  bool executable_origin_known_ = false;
  std::vector<Object> objects_;
  std::map<std::pair<dev_t, ino_t>, size_t> identities_;
  std::unordered_set<std::string> names_;
  std::unordered_map<std::string, Folder> folders_;
};

}  // namespace

DWORD CheckModuleFile(const std::string& path, std::string* detail) {
  std::string ignored;
  Check check(ViewOfTheLoader());
  return check.Run(path, detail ? detail : &ignored);
}

}  // namespace internal
}  // namespace winapi
