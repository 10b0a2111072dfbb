#include "winapi/posix/internal/elf_image.h"

#include <elf.h>
#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace winapi {
namespace internal {
namespace {

// Shared objects of this machine's kind, as the system loader takes them.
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

// The smallest page the loader maps segments in; their alignment must be a
// multiple of it.
constexpr uint64_t kPage = 4096;

// The image as the loader maps it: each PT_LOAD segment's file bytes at its
// address, zeros from there to the end of its memory size. An address no
// segment covers cannot be read (the loader would fault there).
class ImageMemory {
 public:
  ImageMemory(const FileBytes& bytes, const std::vector<ProgramHeader>& segments)
      : bytes_(bytes), segments_(segments) {}

  // Reads up to `most` bytes at `address`, as many as one segment holds
  // contiguously from it; 0 when no segment covers `address`.
  size_t ReadSome(uint64_t address, char* out, size_t most) const {
    // Of overlapping segments the later one is mapped over the earlier.
    for (auto it = segments_.rbegin(); it != segments_.rend(); ++it) {
      const ProgramHeader& segment = *it;
      if (segment.p_type != PT_LOAD) continue;
      if (address < segment.p_vaddr || address - segment.p_vaddr >= segment.p_memsz) continue;
      const uint64_t into = address - segment.p_vaddr;
      if (into < segment.p_filesz) {
        const size_t size = static_cast<size_t>(std::min<uint64_t>(most, segment.p_filesz - into));
        return bytes_.Read(out, size, segment.p_offset + into) ? size : 0;
      }
      const size_t size = static_cast<size_t>(std::min<uint64_t>(most, segment.p_memsz - into));
      std::memset(out, 0, size);
      return size;
    }
    return 0;
  }

  // Exactly `size` bytes at `address`.
  bool Read(uint64_t address, void* out, size_t size) const {
    char* to = static_cast<char*>(out);
    while (size > 0) {
      const size_t got = ReadSome(address, to, size);
      if (got == 0) return false;
      to += got;
      size -= got;
      address += got;
    }
    return true;
  }

  // The text at `address` up to its terminator, at most `longest` bytes;
  // false when the image ends before the terminator or the text is longer.
  bool ReadString(uint64_t address, size_t longest, std::string* out) const {
    out->clear();
    char chunk[4096];
    for (;;) {
      const size_t got = ReadSome(address, chunk, sizeof(chunk));
      if (got == 0) return false;
      const void* end = std::memchr(chunk, '\0', got);
      const size_t length = end ? static_cast<const char*>(end) - chunk : got;
      if (out->size() + length > longest) return false;
      out->append(chunk, length);
      if (end) return true;
      address += got;
    }
  }

 private:
  const FileBytes& bytes_;
  const std::vector<ProgramHeader>& segments_;
};

// Reads the dynamic array at `address` until DT_NULL.
ElfVerdict ReadDynamic(const ImageMemory& memory, uint64_t address, ElfDynamic* dynamic) {
  uint64_t table = 0;
  bool has_table = false;
  uint64_t soname = 0;
  uint64_t rpath = 0;
  uint64_t runpath = 0;
  std::vector<std::pair<uint64_t, bool>> needed;  // offset, optional
  for (;;) {
    DynamicEntry entry;
    if (!memory.Read(address, &entry, sizeof(entry))) return ElfVerdict::kBadDynamic;
    address += sizeof(entry);
    if (entry.d_tag == DT_NULL) break;
    switch (entry.d_tag) {
      case DT_STRTAB:
        table = entry.d_un.d_ptr;
        has_table = true;
        break;
      case DT_NEEDED:
      case DT_FILTER:
        needed.emplace_back(entry.d_un.d_val, false);
        break;
      case DT_AUXILIARY:
        needed.emplace_back(entry.d_un.d_val, true);
        break;
      case DT_SONAME:
        soname = entry.d_un.d_val;
        dynamic->has_soname = true;
        break;
      case DT_RPATH:
        rpath = entry.d_un.d_val;
        dynamic->has_rpath = true;
        break;
      case DT_RUNPATH:
        runpath = entry.d_un.d_val;
        dynamic->has_runpath = true;
        break;
      case DT_FLAGS_1:
        dynamic->no_default_folders = (entry.d_un.d_val & DF_1_NODEFLIB) != 0;
        break;
      default:
        break;
    }
  }
  // The loader ignores DT_RPATH when DT_RUNPATH is present.
  if (dynamic->has_runpath) dynamic->has_rpath = false;
  const bool names =
      !needed.empty() || dynamic->has_soname || dynamic->has_rpath || dynamic->has_runpath;
  if (!names) return ElfVerdict::kLoadable;
  if (!has_table) return ElfVerdict::kBadDynamic;
  // An offset that wraps around reads where the loader would read.
  const auto read = [&](uint64_t offset, size_t longest, std::string* out) {
    return memory.ReadString(table + offset, longest, out);
  };
  std::set<uint64_t> offsets;
  std::set<std::string> distinct;
  for (const auto& [offset, optional] : needed) {
    if (!offsets.insert(offset).second) continue;
    std::string name;
    if (!read(offset, kLongestNeededName, &name) || name.empty()) return ElfVerdict::kBadDynamic;
    if (!distinct.insert(name).second) continue;
    if (distinct.size() > kMostNeededNames) return ElfVerdict::kBadDynamic;
    dynamic->needed.push_back(std::move(name));
    dynamic->optional.push_back(optional);
  }
  // A run path is as long as its image allows.
  constexpr size_t kAnyLength = ~size_t{0};
  if (dynamic->has_soname && !read(soname, kAnyLength, &dynamic->soname))
    return ElfVerdict::kBadDynamic;
  if (dynamic->has_rpath && !read(rpath, kAnyLength, &dynamic->rpath))
    return ElfVerdict::kBadDynamic;
  if (dynamic->has_runpath && !read(runpath, kAnyLength, &dynamic->runpath))
    return ElfVerdict::kBadDynamic;
  return ElfVerdict::kLoadable;
}

}  // namespace

bool BufferBytes::Read(void* out, size_t size, uint64_t offset) const {
  if (offset > bytes_.size() || size > bytes_.size() - offset) return false;
  if (size > 0) std::memcpy(out, bytes_.data() + offset, size);
  return true;
}

DescriptorBytes::DescriptorBytes(int fd, uint64_t size)
    : fd_(fd),
      size_(size),
      // Left uninitialised until read: it is not written over once before
      // the read fills it.
      head_(new char[static_cast<size_t>(std::min<uint64_t>(size, kHeadBytes))]) {
  const size_t wanted = static_cast<size_t>(std::min<uint64_t>(size, kHeadBytes));
  while (head_size_ < wanted) {
    const ssize_t read =
        pread(fd_, head_.get() + head_size_, wanted - head_size_, static_cast<off_t>(head_size_));
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) break;
    head_size_ += static_cast<size_t>(read);
  }
}

bool DescriptorBytes::Read(void* out, size_t size, uint64_t offset) const {
  if (offset <= head_size_ && size <= head_size_ - offset) {
    if (size > 0) std::memcpy(out, head_.get() + offset, size);
    return true;
  }
  auto* to = static_cast<char*>(out);
  while (size > 0) {
    const ssize_t got = pread(fd_, to, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    to += got;
    size -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

const char* ElfVerdictText(ElfVerdict verdict) {
  switch (verdict) {
    case ElfVerdict::kLoadable:
      return "loadable";
    case ElfVerdict::kOtherMachine:
      return "an image of another machine";
    case ElfVerdict::kNotAnImage:
      return "not an image";
    case ElfVerdict::kCutShort:
      return "cut short";
    case ElfVerdict::kBadDynamic:
      return "its dynamic section lies outside the image";
  }
  return "not an image";
}

ElfVerdict ReadElfImage(const FileBytes& bytes, ElfDynamic* dynamic) {
  *dynamic = ElfDynamic();
  const uint64_t size = bytes.Size();
  ElfHeader header;
  if (size < sizeof(header) || !bytes.Read(&header, sizeof(header), 0))
    return ElfVerdict::kNotAnImage;
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return ElfVerdict::kNotAnImage;
  // The loader passes over another class or machine and looks on; any other
  // mismatch fails the load.
  if (header.e_ident[EI_CLASS] != kElfClass) return ElfVerdict::kOtherMachine;
  if (header.e_ident[EI_DATA] != kElfData) return ElfVerdict::kNotAnImage;
  if (header.e_machine != kElfMachine) return ElfVerdict::kOtherMachine;
  if (header.e_ident[EI_VERSION] != EV_CURRENT || header.e_version != EV_CURRENT ||
      header.e_type != ET_DYN || header.e_phentsize != sizeof(ProgramHeader) ||
      header.e_phnum == 0 || header.e_phnum == PN_XNUM) {
    return ElfVerdict::kNotAnImage;
  }
  const uint64_t table_end =
      uint64_t{header.e_phoff} + uint64_t{header.e_phnum} * sizeof(ProgramHeader);
  if (table_end > size) return ElfVerdict::kCutShort;
  std::vector<ProgramHeader> segments(header.e_phnum);
  if (!bytes.Read(segments.data(), segments.size() * sizeof(ProgramHeader), header.e_phoff))
    return ElfVerdict::kCutShort;

  const ProgramHeader* dynamic_segment = nullptr;
  bool loadable = false;
  for (const ProgramHeader& segment : segments) {
    if (segment.p_type == PT_DYNAMIC) {
      // The last one counts, as for the loader; one without file bytes is
      // refused by it.
      dynamic_segment = &segment;
      continue;
    }
    if (segment.p_type != PT_LOAD) continue;
    loadable = true;
    if (segment.p_align % kPage != 0 ||
        (segment.p_align > 0 && (segment.p_vaddr - segment.p_offset) % segment.p_align != 0) ||
        segment.p_memsz < segment.p_filesz) {
      return ElfVerdict::kNotAnImage;
    }
    // Every byte the loader maps from the file must lie inside it: a page
    // mapped past the end of the file raises SIGBUS when touched.
    if (segment.p_offset > size || segment.p_filesz > size - segment.p_offset)
      return ElfVerdict::kCutShort;
  }
  if (!loadable || !dynamic_segment || dynamic_segment->p_filesz == 0)
    return ElfVerdict::kNotAnImage;
  const ImageMemory memory(bytes, segments);
  return ReadDynamic(memory, dynamic_segment->p_vaddr, dynamic);
}

}  // namespace internal
}  // namespace winapi
