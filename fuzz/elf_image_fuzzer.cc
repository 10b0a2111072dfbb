// The module check's reader of shared objects: whatever the bytes, it gives
// the same answer from a buffer and from a file (whose first 64 KiB it
// reads at once), its names are what the loader could open, and an image it
// takes whose mapped bytes end with the file is refused once one byte is
// cut off.
#include <elf.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "fuzz/fuzz_check.h"
#include "winapi/posix/internal/elf_image.h"

namespace {

using winapi::internal::BufferBytes;
using winapi::internal::DescriptorBytes;
using winapi::internal::ElfDynamic;
using winapi::internal::ElfVerdict;
using winapi::internal::ReadElfImage;

#if defined(__LP64__)
using Header = Elf64_Ehdr;
using Segment = Elf64_Phdr;
#else
using Header = Elf32_Ehdr;
using Segment = Elf32_Phdr;
#endif

bool SameDynamic(const ElfDynamic& a, const ElfDynamic& b) {
  return a.needed == b.needed && a.optional == b.optional && a.has_soname == b.has_soname &&
         a.has_rpath == b.has_rpath && a.has_runpath == b.has_runpath &&
         a.no_default_folders == b.no_default_folders && a.soname == b.soname &&
         a.rpath == b.rpath && a.runpath == b.runpath;
}

// Where the file bytes of the PT_LOAD segments end, read on its own; 0 when
// the program headers cannot be read.
uint64_t MappedEnd(const std::string& bytes) {
  Header header;
  if (bytes.size() < sizeof(header)) return 0;
  std::memcpy(&header, bytes.data(), sizeof(header));
  uint64_t end = 0;
  for (uint64_t i = 0; i < header.e_phnum; ++i) {
    const uint64_t at = header.e_phoff + i * sizeof(Segment);
    if (at > bytes.size() || bytes.size() - at < sizeof(Segment)) return 0;
    Segment segment;
    std::memcpy(&segment, bytes.data() + at, sizeof(segment));
    if (segment.p_type == PT_LOAD && segment.p_offset + segment.p_filesz > end)
      end = segment.p_offset + segment.p_filesz;
  }
  return end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  ElfDynamic from_buffer;
  const ElfVerdict verdict = ReadElfImage(BufferBytes(bytes), &from_buffer);

  static const int fd = memfd_create("elf_image_fuzzer", 0);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(ftruncate(fd, 0) == 0);
  FUZZ_CHECK(pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
  ElfDynamic from_file;
  FUZZ_CHECK(ReadElfImage(DescriptorBytes(fd, size), &from_file) == verdict);
  FUZZ_CHECK(SameDynamic(from_buffer, from_file));

  if (verdict != ElfVerdict::kLoadable) return 0;
  FUZZ_CHECK(from_buffer.needed.size() == from_buffer.optional.size());
  FUZZ_CHECK(from_buffer.needed.size() <= winapi::internal::kMostNeededNames);
  FUZZ_CHECK(!(from_buffer.has_rpath && from_buffer.has_runpath));
  const std::set<std::string> distinct(from_buffer.needed.begin(), from_buffer.needed.end());
  FUZZ_CHECK(distinct.size() == from_buffer.needed.size());
  for (const std::string& name : from_buffer.needed) {
    FUZZ_CHECK(!name.empty() && name.size() <= winapi::internal::kLongestNeededName);
    FUZZ_CHECK(name.find('\0') == std::string::npos);
  }
  for (const std::string* text : {&from_buffer.soname, &from_buffer.rpath, &from_buffer.runpath})
    FUZZ_CHECK(text->find('\0') == std::string::npos);
  if (size > 0 && MappedEnd(bytes) == size) {
    ElfDynamic cut;
    FUZZ_CHECK(ReadElfImage(BufferBytes(bytes.substr(0, size - 1)), &cut) == ElfVerdict::kCutShort);
  }
  return 0;
}
