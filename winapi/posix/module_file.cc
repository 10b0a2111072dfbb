#include "winapi/posix/module_file.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "winapi/posix/errors.h"


namespace winapi {
namespace internal {
namespace {

// Shared objects of this machine's kind, as the system loader would take them.
#if defined(__LP64__)
using ElfHeader = Elf64_Ehdr;
using ProgramHeader = Elf64_Phdr;
using DynamicEntry = Elf64_Dyn;
constexpr unsigned char kElfClass = ELFCLASS64;
#else
using ElfHeader = Elf32_Ehdr;
using ProgramHeader = Elf32_Phdr;
using DynamicEntry = Elf32_Dyn;
constexpr unsigned char kElfClass = ELFCLASS32;
#endif
#if defined(__x86_64__)
constexpr uint16_t kElfMachine = EM_X86_64;
#elif defined(__i386__)
constexpr uint16_t kElfMachine = EM_386;
#elif defined(__aarch64__)
constexpr uint16_t kElfMachine = EM_AARCH64;
#elif defined(__arm__)
constexpr uint16_t kElfMachine = EM_ARM;
#else
#error "the module check needs this machine's ELF machine number"
#endif
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kElfData = ELFDATA2LSB;
#else
constexpr unsigned char kElfData = ELFDATA2MSB;
#endif

// Bounds on what a hostile file can make the check read or follow.
constexpr size_t kMostDynamicEntries = 4096;
constexpr uint64_t kLargestStringTable = 1 << 20;
constexpr size_t kMostObjects = 256;

// The search path the system loader took from the environment when the
// process started; it never reads the variable again.
const std::string g_startup_library_path = [] {
  const char* value = getenv("LD_LIBRARY_PATH");
  return std::string(value ? value : "");
}();

// Reads exactly `size` bytes at `offset`; false on a short read or error.
bool ReadAt(int fd, void* out, size_t size, uint64_t offset) {
  auto* bytes = static_cast<unsigned char*>(out);
  while (size > 0) {
    const ssize_t got = pread(fd, bytes, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

// The bytes of an object's file, its first bytes read at once: the headers,
// and all of a small object, cost one read.
class ObjectBytes {
 public:
  // The head is left uninitialised until read: it is not written over once
  // before the read fills it.
  ObjectBytes(int fd, uint64_t size)
      : fd_(fd),
        head_size_(static_cast<size_t>(std::min<uint64_t>(size, kHeadBytes))),
        head_(new char[head_size_]) {
    if (!ReadAt(fd_, head_.get(), head_size_, 0)) head_size_ = 0;
  }
  // Exactly `size` bytes at `offset`; false on a short read or error.
  bool Read(void* out, size_t size, uint64_t offset) const {
    if (offset <= head_size_ && size <= head_size_ - offset) {
      if (size > 0) std::memcpy(out, head_.get() + offset, size);
      return true;
    }
    return ReadAt(fd_, out, size, offset);
  }

 private:
  static constexpr uint64_t kHeadBytes = 64 << 10;
  const int fd_;
  size_t head_size_;
  const std::unique_ptr<char[]> head_;
};

// What an object's dynamic section says about the objects it needs.
struct Needs {
  std::vector<std::string> names;
  // Folders of DT_RPATH and DT_RUNPATH, ':'-separated, $ORIGIN not yet
  // replaced; the loader reads DT_RPATH only when there is no DT_RUNPATH.
  std::string rpath;
  std::string runpath;
  bool has_rpath = false;
  bool has_runpath = false;
};

// The file offset of the address `address` of the image, or false when no
// segment maps it from the file.
bool FileOffsetOf(const std::vector<ProgramHeader>& segments, uint64_t address, uint64_t* offset) {
  for (const ProgramHeader& segment : segments) {
    if (segment.p_type != PT_LOAD) continue;
    if (address >= segment.p_vaddr && address - segment.p_vaddr < segment.p_filesz) {
      *offset = address - segment.p_vaddr + segment.p_offset;
      return true;
    }
  }
  return false;
}

// Reads the needed objects and run paths of the object open as `fd` (`size`
// bytes, segments already checked to lie inside it). False when its dynamic
// section cannot be read as the loader reads it.
bool ReadNeeds(const ObjectBytes& bytes, uint64_t size, const std::vector<ProgramHeader>& segments,
               Needs* needs) {
  const ProgramHeader* dynamic = nullptr;
  for (const ProgramHeader& segment : segments) {
    if (segment.p_type == PT_DYNAMIC) dynamic = &segment;
  }
  if (!dynamic) return true;  // links nothing
  const size_t count =
      std::min<uint64_t>(dynamic->p_filesz / sizeof(DynamicEntry), kMostDynamicEntries);
  std::vector<DynamicEntry> entries(count);
  if (count > 0 && !bytes.Read(entries.data(), count * sizeof(DynamicEntry), dynamic->p_offset)) {
    return false;
  }
  uint64_t table_address = 0;
  uint64_t table_size = 0;
  std::vector<uint64_t> needed;
  uint64_t rpath = 0;
  uint64_t runpath = 0;
  for (const DynamicEntry& entry : entries) {
    if (entry.d_tag == DT_NULL) break;
    switch (entry.d_tag) {
      case DT_STRTAB:
        table_address = entry.d_un.d_ptr;
        break;
      case DT_STRSZ:
        table_size = entry.d_un.d_val;
        break;
      case DT_NEEDED:
        needed.push_back(entry.d_un.d_val);
        break;
      case DT_RPATH:
        rpath = entry.d_un.d_val;
        needs->has_rpath = true;
        break;
      case DT_RUNPATH:
        runpath = entry.d_un.d_val;
        needs->has_runpath = true;
        break;
      default:
        break;
    }
  }
  if (needed.empty() && !needs->has_rpath && !needs->has_runpath) return true;
  uint64_t table_offset = 0;
  if (table_size == 0 || table_size > kLargestStringTable ||
      !FileOffsetOf(segments, table_address, &table_offset) || table_offset > size ||
      table_size > size - table_offset) {
    return false;
  }
  std::string table(table_size, '\0');
  if (!bytes.Read(&table[0], table.size(), table_offset)) return false;
  const auto string_at = [&table](uint64_t at, std::string* out) {
    if (at >= table.size()) return false;
    const size_t end = table.find('\0', at);
    if (end == std::string::npos) return false;
    *out = table.substr(at, end - at);
    return true;
  };
  for (uint64_t at : needed) {
    std::string name;
    if (!string_at(at, &name) || name.empty()) return false;
    needs->names.push_back(std::move(name));
  }
  if (needs->has_rpath && !string_at(rpath, &needs->rpath)) return false;
  if (needs->has_runpath && !string_at(runpath, &needs->runpath)) return false;
  return true;
}

// The names the loader matches a needed name against without opening a
// file: the file names of the loaded objects, under which the loader opened
// them (a dependency's is the name its needer gave).
std::set<std::string> LoadedNames() {
  std::set<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        const char* path = info->dlpi_name;
        if (path && *path) {
          const char* slash = std::strrchr(path, '/');
          static_cast<std::set<std::string>*>(data)->insert(slash ? slash + 1 : path);
        }
        return 0;
      },
      &names);
  return names;
}

// The folders of a ':'-separated list, with $ORIGIN (or ${ORIGIN}) replaced by
// `origin`. A folder naming another substitution ($LIB, $PLATFORM) is kept
// out: the loader's expansion of those is its own.
void AppendFolders(const std::string& list, const std::string& origin,
                   std::vector<std::string>* folders) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string folder = list.substr(start, end - start);
    start = end + 1;
    for (const char* token : {"${ORIGIN}", "$ORIGIN"}) {
      for (size_t at; (at = folder.find(token)) != std::string::npos;) {
        folder.replace(at, std::strlen(token), origin);
      }
    }
    if (folder.find('$') != std::string::npos) continue;
    // An empty entry is the current folder, for the loader too.
    folders->push_back(folder.empty() ? "." : folder);
  }
}

DWORD CheckObject(const std::string& path, std::set<std::string>* seen,
                  const std::set<std::string>* loaded);

// Checks the objects that `needs` names, as the loader would find them for
// the object in folder `origin`.
DWORD CheckNeeds(const Needs& needs, const std::string& origin, std::set<std::string>* seen,
                 const std::set<std::string>& loaded) {
  std::vector<std::string> folders;
  // An absent run path adds no folder; an empty one is the current folder,
  // for the loader too.
  if (needs.has_rpath && !needs.has_runpath) AppendFolders(needs.rpath, origin, &folders);
  if (!g_startup_library_path.empty()) AppendFolders(g_startup_library_path, origin, &folders);
  if (needs.has_runpath) AppendFolders(needs.runpath, origin, &folders);
  for (const std::string& name : needs.names) {
    std::string found;
    if (name.find('/') != std::string::npos) {
      found = name;
    } else if (loaded.count(name) != 0) {
      continue;
    } else {
      for (const std::string& folder : folders) {
        const std::string candidate = folder + "/" + name;
        struct stat info;
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
          found = candidate;
          break;
        }
      }
    }
    // Not in any of those folders: the system's library folders have it, or
    // the loader fails the load cleanly.
    if (found.empty()) continue;
    // As on Windows, a dependency that cannot be loaded fails the load as
    // a missing one does.
    if (CheckObject(found, seen, &loaded) != ERROR_SUCCESS) return ERROR_MOD_NOT_FOUND;
  }
  return ERROR_SUCCESS;
}

// Checks the object at `path` and what it needs; `loaded` is null for the
// module itself, whose needs are then looked up against what is loaded.
DWORD CheckObject(const std::string& path, std::set<std::string>* seen,
                  const std::set<std::string>* loaded) {
  if (!seen->insert(path).second) return ERROR_SUCCESS;
  if (seen->size() > kMostObjects) return ERROR_BAD_EXE_FORMAT;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG || errno == ELOOP)
      return ERROR_MOD_NOT_FOUND;
    if (errno == EACCES || errno == EPERM || errno == EISDIR) return ERROR_ACCESS_DENIED;
    return ERROR_BAD_EXE_FORMAT;
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat info;
  if (fstat(fd, &info) != 0) return ERROR_BAD_EXE_FORMAT;
  if (S_ISDIR(info.st_mode)) return ERROR_ACCESS_DENIED;
  if (!S_ISREG(info.st_mode)) return ERROR_BAD_EXE_FORMAT;
  const uint64_t size = static_cast<uint64_t>(info.st_size);

  const ObjectBytes bytes(fd, size);
  ElfHeader header;
  if (size < sizeof(header) || !bytes.Read(&header, sizeof(header), 0)) return ERROR_BAD_EXE_FORMAT;
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != kElfClass ||
      header.e_ident[EI_DATA] != kElfData || header.e_ident[EI_VERSION] != EV_CURRENT ||
      header.e_type != ET_DYN || header.e_machine != kElfMachine ||
      header.e_phentsize != sizeof(ProgramHeader) || header.e_phnum == 0 ||
      header.e_phnum == PN_XNUM) {
    return ERROR_BAD_EXE_FORMAT;
  }
  const uint64_t table_end =
      uint64_t{header.e_phoff} + uint64_t{header.e_phnum} * sizeof(ProgramHeader);
  if (header.e_phoff < sizeof(header) || table_end > size) return ERROR_BAD_EXE_FORMAT;

  std::vector<ProgramHeader> segments(header.e_phnum);
  if (!bytes.Read(segments.data(), segments.size() * sizeof(ProgramHeader), header.e_phoff)) {
    return ERROR_BAD_EXE_FORMAT;
  }
  bool loadable = false;
  for (const ProgramHeader& segment : segments) {
    if (segment.p_type != PT_LOAD && segment.p_type != PT_DYNAMIC) continue;
    loadable |= segment.p_type == PT_LOAD;
    // Every byte the loader maps from the file must lie inside it.
    if (segment.p_offset > size || segment.p_filesz > size - segment.p_offset)
      return ERROR_BAD_EXE_FORMAT;
  }
  if (!loadable) return ERROR_BAD_EXE_FORMAT;

  Needs needs;
  if (!ReadNeeds(bytes, size, segments, &needs)) return ERROR_BAD_EXE_FORMAT;
  if (needs.names.empty()) return ERROR_SUCCESS;
  const size_t slash = path.rfind('/');
  const std::string origin = slash == std::string::npos ? "." : path.substr(0, slash);
  if (loaded) return CheckNeeds(needs, origin, seen, *loaded);
  return CheckNeeds(needs, origin, seen, LoadedNames());
}

}  // namespace

DWORD CheckModuleFile(const std::string& path) {
  std::set<std::string> seen;
  return CheckObject(path, &seen, nullptr);
}

}  // namespace internal
}  // namespace winapi
