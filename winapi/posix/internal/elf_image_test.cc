#include "winapi/posix/internal/elf_image.h"

#include <elf.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace winapi {
namespace internal {
namespace {

#if defined(__LP64__)
using Header = Elf64_Ehdr;
using Segment = Elf64_Phdr;
using Dynamic = Elf64_Dyn;
#else
using Header = Elf32_Ehdr;
using Segment = Elf32_Phdr;
using Dynamic = Elf32_Dyn;
#endif

// A small image of this machine, laid out as a linker lays out a shared
// object's dynamic part: the header, two program headers (one PT_LOAD over
// the whole file, PT_DYNAMIC), the dynamic array, then its strings. Entries
// whose tag takes a name hold an offset into `strings`.
struct ImageParts {
  std::vector<std::pair<int64_t, uint64_t>> entries;
  std::string strings = std::string(1, '\0');
};

constexpr uint64_t kTableAt = sizeof(Header) + 2 * sizeof(Segment);

std::string MakeImage(const ImageParts& parts) {
  Header header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_DYN;
#if defined(__x86_64__)
  header.e_machine = EM_X86_64;
#elif defined(__i386__)
  header.e_machine = EM_386;
#elif defined(__aarch64__)
  header.e_machine = EM_AARCH64;
#else
  header.e_machine = EM_ARM;
#endif
  header.e_version = EV_CURRENT;
  header.e_phoff = sizeof(Header);
  header.e_phentsize = sizeof(Segment);
  header.e_phnum = 2;
  std::vector<Dynamic> dynamic;
  const uint64_t strings_at = kTableAt + (parts.entries.size() + 2) * sizeof(Dynamic);
  dynamic.push_back(Dynamic{DT_STRTAB, {strings_at}});
  for (const auto& [tag, value] : parts.entries) dynamic.push_back(Dynamic{tag, {value}});
  dynamic.push_back(Dynamic{DT_NULL, {0}});
  const uint64_t size = strings_at + parts.strings.size();
  Segment load{};
  load.p_type = PT_LOAD;
  load.p_filesz = load.p_memsz = size;
  load.p_align = 4096;
  Segment dynamic_segment{};
  dynamic_segment.p_type = PT_DYNAMIC;
  dynamic_segment.p_offset = dynamic_segment.p_vaddr = kTableAt;
  dynamic_segment.p_filesz = dynamic_segment.p_memsz = dynamic.size() * sizeof(Dynamic);
  std::string image(reinterpret_cast<const char*>(&header), sizeof(header));
  image.append(reinterpret_cast<const char*>(&load), sizeof(load));
  image.append(reinterpret_cast<const char*>(&dynamic_segment), sizeof(dynamic_segment));
  image.append(reinterpret_cast<const char*>(dynamic.data()), dynamic.size() * sizeof(Dynamic));
  image += parts.strings;
  return image;
}

// The program header `index` of `image`, to change.
Segment* SegmentOf(std::string* image, int index) {
  return reinterpret_cast<Segment*>(&(*image)[sizeof(Header) + index * sizeof(Segment)]);
}

// Adds a name to `parts.strings` and returns its offset.
uint64_t Name(ImageParts* parts, const std::string& name) {
  const uint64_t at = parts->strings.size();
  parts->strings += name;
  parts->strings.push_back('\0');
  return at;
}

ElfVerdict Read(const std::string& image, ElfDynamic* dynamic) {
  return ReadElfImage(BufferBytes(image), dynamic);
}

TEST(ReadElfImage, ReadsNamesAndRunPaths) {
  ImageParts parts;
  parts.entries = {{DT_NEEDED, Name(&parts, "liba.so")},
                   {DT_SONAME, Name(&parts, "self.so")},
                   {DT_RPATH, Name(&parts, "$ORIGIN/r")},
                   {DT_NEEDED, Name(&parts, "libb.so")},
                   {DT_AUXILIARY, Name(&parts, "libc_aux.so")},
                   {DT_NEEDED, 1}};  // "liba.so" again, by the same offset
  ElfDynamic dynamic;
  ASSERT_EQ(ElfVerdict::kLoadable, Read(MakeImage(parts), &dynamic));
  EXPECT_EQ(std::vector<std::string>({"liba.so", "libb.so", "libc_aux.so"}), dynamic.needed);
  EXPECT_EQ(std::vector<bool>({false, false, true}), dynamic.optional);
  EXPECT_EQ("self.so", dynamic.soname);
  EXPECT_TRUE(dynamic.has_rpath);
  EXPECT_EQ("$ORIGIN/r", dynamic.rpath);
  EXPECT_FALSE(dynamic.has_runpath);

  // With DT_RUNPATH the loader ignores DT_RPATH.
  parts.entries.push_back({DT_RUNPATH, Name(&parts, "/run")});
  ASSERT_EQ(ElfVerdict::kLoadable, Read(MakeImage(parts), &dynamic));
  EXPECT_FALSE(dynamic.has_rpath);
  EXPECT_TRUE(dynamic.has_runpath);
  EXPECT_EQ("/run", dynamic.runpath);
}

// The loader reads the dynamic array at PT_DYNAMIC's address until DT_NULL,
// whatever the program header says of its size or file offset, and the
// names up to their terminators, past DT_STRSZ.
TEST(ReadElfImage, ReadsTheDynamicArrayAsTheLoaderDoes) {
  ImageParts parts;
  parts.entries = {{DT_STRSZ, 1}, {DT_NEEDED, Name(&parts, "libhidden.so")}};
  const std::string whole = MakeImage(parts);
  const struct {
    const char* name;
    uint64_t offset;
    uint64_t size;
  } kLies[] = {
      {"one entry long", kTableAt, sizeof(Dynamic)},
      {"at another offset", 0, 2 * sizeof(Dynamic)},
      {"past the end of the file", 1 << 30, 1 << 30},
  };
  for (const auto& lie : kLies) {
    SCOPED_TRACE(lie.name);
    std::string image = whole;
    SegmentOf(&image, 1)->p_offset = lie.offset;
    SegmentOf(&image, 1)->p_filesz = lie.size;
    ElfDynamic dynamic;
    ASSERT_EQ(ElfVerdict::kLoadable, Read(image, &dynamic));
    EXPECT_EQ(std::vector<std::string>({"libhidden.so"}), dynamic.needed);
  }
  // Without file bytes the loader refuses it.
  std::string image = whole;
  SegmentOf(&image, 1)->p_filesz = 0;
  ElfDynamic dynamic;
  EXPECT_EQ(ElfVerdict::kNotAnImage, Read(image, &dynamic));
}

TEST(ReadElfImage, TakesLargeTablesAndLongRunPaths) {
  ImageParts parts;
  // A string table of 3 MiB, as in a copy of a large system library.
  parts.strings += std::string(3 << 20, 'x');
  parts.strings.push_back('\0');
  parts.entries = {{DT_NEEDED, Name(&parts, "libfar.so")},
                   {DT_RUNPATH, Name(&parts, std::string(1000000, ':'))}};
  ElfDynamic dynamic;
  ASSERT_EQ(ElfVerdict::kLoadable, Read(MakeImage(parts), &dynamic));
  EXPECT_EQ(std::vector<std::string>({"libfar.so"}), dynamic.needed);
  EXPECT_EQ(1000000u, dynamic.runpath.size());
}

TEST(ReadElfImage, Refusals) {
  ImageParts parts;
  parts.entries = {{DT_NEEDED, Name(&parts, "liba.so")}};
  const std::string whole = MakeImage(parts);
  const struct {
    const char* name;
    void (*change)(std::string*);
    ElfVerdict verdict;
  } kCases[] = {
      {"empty", [](std::string* image) { image->clear(); }, ElfVerdict::kNotAnImage},
      {"text", [](std::string* image) { *image = std::string(200, 'a'); }, ElfVerdict::kNotAnImage},
      {"another class",
       [](std::string* image) {
         (*image)[EI_CLASS] = sizeof(void*) == 8 ? ELFCLASS32 : ELFCLASS64;
       },
       ElfVerdict::kOtherMachine},
      {"another machine",
       [](std::string* image) { reinterpret_cast<Header*>(&(*image)[0])->e_machine = EM_S390; },
       ElfVerdict::kOtherMachine},
      {"an executable",
       [](std::string* image) { reinterpret_cast<Header*>(&(*image)[0])->e_type = ET_EXEC; },
       ElfVerdict::kNotAnImage},
      {"cut inside the program headers",
       [](std::string* image) { image->resize(sizeof(Header) + 10); }, ElfVerdict::kCutShort},
      {"cut inside the mapped bytes", [](std::string* image) { image->pop_back(); },
       ElfVerdict::kCutShort},
      {"no PT_DYNAMIC", [](std::string* image) { SegmentOf(image, 1)->p_type = PT_NOTE; },
       ElfVerdict::kNotAnImage},
      {"the dynamic array outside every segment",
       [](std::string* image) { SegmentOf(image, 1)->p_vaddr = 1 << 20; }, ElfVerdict::kBadDynamic},
      {"the array running off the image without DT_NULL",
       [](std::string* image) {
         // The strings and the DT_NULL become entries that never end.
         const size_t at = image->size() - 32;
         for (size_t i = kTableAt + sizeof(Dynamic); i < at; ++i) (*image)[i] = 0x7f;
         image->resize(at);
         SegmentOf(image, 0)->p_filesz = SegmentOf(image, 0)->p_memsz = at;
       },
       ElfVerdict::kBadDynamic},
      {"a name without its terminator", [](std::string* image) { image->back() = 'x'; },
       ElfVerdict::kBadDynamic},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string image = whole;
    c.change(&image);
    ElfDynamic dynamic;
    EXPECT_EQ(c.verdict, Read(image, &dynamic));
  }

  ImageParts long_name;
  long_name.entries = {{DT_NEEDED, Name(&long_name, std::string(kLongestNeededName + 1, 'n'))}};
  ElfDynamic dynamic;
  EXPECT_EQ(ElfVerdict::kBadDynamic, Read(MakeImage(long_name), &dynamic));
  ImageParts no_table;
  no_table.entries = {{DT_NEEDED, 0}};
  std::string image = MakeImage(no_table);
  // The DT_STRTAB entry becomes one the loader ignores.
  reinterpret_cast<Dynamic*>(&image[kTableAt])->d_tag = DT_DEBUG;
  EXPECT_EQ(ElfVerdict::kBadDynamic, Read(image, &dynamic));
}

// Bytes the loader zero-fills (p_memsz beyond p_filesz) read as zero: a
// dynamic array there ends at once.
TEST(ReadElfImage, ZeroFilledBytesEndTheArray) {
  ImageParts parts;
  parts.entries = {{DT_NEEDED, Name(&parts, "liba.so")}};
  std::string image = MakeImage(parts);
  Segment* load = SegmentOf(&image, 0);
  load->p_memsz = load->p_filesz + 8192;
  SegmentOf(&image, 1)->p_vaddr = load->p_filesz + 64;
  ElfDynamic dynamic;
  ASSERT_EQ(ElfVerdict::kLoadable, Read(image, &dynamic));
  EXPECT_TRUE(dynamic.needed.empty());
}

}  // namespace
}  // namespace internal
}  // namespace winapi
