/*
 * Reads module files as plain bytes, without loading them, to tell their format, their machine and
 * the names they export. Both entry points open the file, try the ELF header first and the PE
 * headers second, and hand the open file to the parser of that format. Fields are fetched by
 * offset through one bounded read, so a truncated file yields fewer names or none instead of a
 * read past its end.
 */
#include "launcher/image_file.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "winapi/windows_api.h"

namespace {

// Bounds on what a damaged file can make the reader do.
constexpr uint32_t kMostNames = 1u << 20;
// The terminating NUL has to fall within this many bytes, so the longest name accepted has 4095; a
// longer one is refused, not cut.
constexpr size_t kLongestName = 4096;

// A module file opened for reading; every read is bounded by the size taken
// at the open.
class ModuleBytes {
 public:
  explicit ModuleBytes(const WideString& path)
      : file_(CreateFileW(path.c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
    // The size stays 0 when the open or the seek fails, so Read then refuses every request for one
    // byte or more and callers need no separate check for a failed open.
    if (file_ == INVALID_HANDLE_VALUE) return;
    LONG high = 0;
    const DWORD low = SetFilePointer(file_, 0, &high, FILE_END);
    // The low half of a valid size can equal the error value, as in a file of 0xFFFFFFFF bytes;
    // only the last error tells the two apart.
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) return;
    size_ = (uint64_t{static_cast<uint32_t>(high)} << 32) | low;
  }
  ~ModuleBytes() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  }
  // A copy would close the same handle twice.
  ModuleBytes(const ModuleBytes&) = delete;
  ModuleBytes& operator=(const ModuleBytes&) = delete;

  uint64_t size() const { return size_; }

  // Reads exactly `length` bytes at `offset`; false when they are not all
  // inside the file or cannot be read.
  bool Read(uint64_t offset, void* buffer, size_t length) const {
    // Subtracting after the first test cannot wrap, whereas offset + length could for a huge
    // offset taken from the file.
    if (offset > size_ || length > size_ - offset) return false;
    LONG high = static_cast<LONG>(offset >> 32);
    // Each read seeks first, so reads do not depend on the order they are made in.
    if (SetFilePointer(file_, static_cast<LONG>(offset & 0xFFFFFFFFu), &high, FILE_BEGIN) ==
            INVALID_SET_FILE_POINTER &&
        GetLastError() != ERROR_SUCCESS) {
      return false;
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (length > 0) {
      DWORD read = 0;
      const DWORD chunk = length > (1u << 20) ? (1u << 20) : static_cast<DWORD>(length);
      // Zero bytes read means the file ended early, for example because it shrank after the open;
      // without this test the loop would never finish.
      if (!ReadFile(file_, bytes, chunk, &read, nullptr) || read == 0) return false;
      bytes += read;
      length -= read;
    }
    return true;
  }

  // A NUL-terminated name at `offset`, at most kLongestName bytes.
  bool ReadName(uint64_t offset, std::string* name) const {
    name->clear();
    char chunk[64];
    while (name->size() < kLongestName) {
      // Near the end of the file only the remaining bytes are asked for, so a name in the last few
      // bytes can still be read. If they hold no NUL, the next round has nothing left and fails.
      const uint64_t left = offset < size_ ? size_ - offset : 0;
      const size_t length = left < sizeof(chunk) ? static_cast<size_t>(left) : sizeof(chunk);
      if (length == 0 || !Read(offset, chunk, length)) return false;
      const void* end = std::memchr(chunk, 0, length);
      if (end) {
        name->append(chunk, static_cast<const char*>(end) - chunk);
        return true;
      }
      name->append(chunk, length);
      offset += length;
    }
    return false;
  }

 private:
  HANDLE file_;
  uint64_t size_ = 0;
};

// Little-endian fields, as both formats store them on every machine the
// launcher runs on.
uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The upper half is widened before the shift, since a 16-bit value promotes to int and a set top
// bit would overflow it.
uint32_t U32(const unsigned char* p) { return U16(p) | uint32_t{U16(p + 2)} << 16; }
uint64_t U64(const unsigned char* p) { return U32(p) | uint64_t{U32(p + 4)} << 32; }

std::string MachineNumber(unsigned number) {
  char text[32];
  std::snprintf(text, sizeof(text), "machine 0x%x", number);
  return text;
}

std::string PeMachine(uint16_t machine) {
  switch (machine) {
    case 0x014c:
      return "x86 (32-bit)";
    case 0x8664:
      return "x86-64";
    case 0xaa64:
      return "ARM64";
    case 0x01c4:
      return "ARM (32-bit)";
    case 0x0200:
      return "Itanium";
  }
  return MachineNumber(machine);
}

std::string ElfMachine(uint16_t machine, unsigned char elf_class) {
  switch (machine) {
    case 3:
      return "x86 (32-bit)";
    case 62:
      return "x86-64";
    case 183:
      return "ARM64";
    case 40:
      return "ARM (32-bit)";
    case 243:
      // RISC-V has one machine number for both widths, so the class byte decides.
      return elf_class == 2 ? "RISC-V (64-bit)" : "RISC-V (32-bit)";
  }
  return MachineNumber(machine);
}

// Where the PE headers start ("PE\0\0"), or 0.
uint32_t PeHeaderOffset(const ModuleBytes& bytes) {
  unsigned char dos[64];
  if (!bytes.Read(0, dos, sizeof(dos)) || dos[0] != 'M' || dos[1] != 'Z') return 0;
  const uint32_t offset = U32(dos + 0x3c);
  unsigned char signature[4];
  // Offset 0 is refused because 0 is this function's answer for "not PE".
  if (offset == 0 || !bytes.Read(offset, signature, 4) ||
      std::memcmp(signature, "PE\0\0", 4) != 0) {
    return 0;
  }
  return offset;
}

// The file offset of a PE relative virtual address, through the section
// table; false when no section holds it.
bool PeOffsetOf(const ModuleBytes& bytes, uint32_t pe, uint32_t rva, uint64_t* offset) {
  unsigned char file_header[20];
  if (!bytes.Read(pe + 4, file_header, sizeof(file_header))) return false;
  const uint16_t sections = U16(file_header + 2);
  // The section table follows the 4-byte signature, the 20-byte file header and an optional header
  // of the size stored there. With headers at 0x80 and an optional header of 0xF0 bytes it starts
  // at 0x80 + 0x18 + 0xF0 = 0x188.
  const uint64_t table = uint64_t{pe} + 24 + U16(file_header + 16);
  for (uint16_t i = 0; i < sections; ++i) {
    unsigned char section[40];
    if (!bytes.Read(table + uint64_t{i} * 40, section, sizeof(section))) return false;
    const uint32_t virtual_size = U32(section + 8);
    const uint32_t address = U32(section + 12);
    const uint32_t raw_size = U32(section + 16);
    const uint32_t raw = U32(section + 20);
    // Either size may be the larger, so the wider one decides what the section holds. With address
    // 0x1000 and raw offset 0x400, the relative address 0x1234 maps to 0x400 + 0x234 = 0x634.
    const uint32_t extent = virtual_size > raw_size ? virtual_size : raw_size;
    if (rva >= address && rva - address < extent) {
      *offset = uint64_t{raw} + (rva - address);
      return true;
    }
  }
  return false;
}

std::vector<std::string> PeExportNames(const ModuleBytes& bytes, uint32_t pe) {
  std::vector<std::string> names;
  // Sized for the 64-bit layout, whose directories start at 112; the 32-bit ones start at 96 and
  // fit as well. The directory count sits in the four bytes just before them, at 108 or 92.
  unsigned char optional[112 + 8];
  if (!bytes.Read(pe + 24, optional, sizeof(optional))) return names;
  const uint16_t magic = U16(optional);
  // The export directory is the first data directory.
  const size_t count_at = magic == 0x20b ? 108 : magic == 0x10b ? 92 : 0;
  if (count_at == 0 || U32(optional + count_at) == 0) return names;
  const uint32_t directory_rva = U32(optional + count_at + 4);
  uint64_t directory = 0;
  unsigned char exports[40];
  if (directory_rva == 0 || !PeOffsetOf(bytes, pe, directory_rva, &directory) ||
      !bytes.Read(directory, exports, sizeof(exports))) {
    return names;
  }
  const uint32_t count = U32(exports + 24);
  uint64_t table = 0;
  // A count above the cap gives no names at all, as it points to a damaged directory. The name
  // table holds 4-byte relative addresses, so each entry needs a translation of its own.
  if (count > kMostNames || !PeOffsetOf(bytes, pe, U32(exports + 32), &table)) return names;
  for (uint32_t i = 0; i < count; ++i) {
    unsigned char name_rva[4];
    uint64_t name_offset = 0;
    std::string name;
    if (!bytes.Read(table + uint64_t{i} * 4, name_rva, sizeof(name_rva)) ||
        !PeOffsetOf(bytes, pe, U32(name_rva), &name_offset) ||
        !bytes.ReadName(name_offset, &name)) {
      // The names read before a broken entry are kept.
      break;
    }
    names.push_back(name);
  }
  return names;
}

// Section header fields widened to 64 bits, so that one symbol loop serves both ELF classes.
struct ElfSection {
  uint32_t type;
  uint64_t offset;
  uint64_t size;
  // For a symbol table, the index of the section holding its names.
  uint32_t link;
  uint64_t entry_size;
};

bool ReadElfSection(const ModuleBytes& bytes, bool is64, uint64_t at, ElfSection* section) {
  unsigned char raw[64];
  if (!bytes.Read(at, raw, is64 ? 64 : 40)) return false;
  section->type = U32(raw + 4);
  if (is64) {
    section->offset = U64(raw + 24);
    section->size = U64(raw + 32);
    section->link = U32(raw + 40);
    section->entry_size = U64(raw + 56);
  } else {
    section->offset = U32(raw + 16);
    section->size = U32(raw + 20);
    section->link = U32(raw + 24);
    section->entry_size = U32(raw + 36);
  }
  return true;
}

std::vector<std::string> ElfExportNames(const ModuleBytes& bytes, const unsigned char* header) {
  std::vector<std::string> names;
  const bool is64 = header[4] == 2;
  const uint64_t table = is64 ? U64(header + 40) : U32(header + 32);
  const uint16_t entry = U16(header + (is64 ? 58 : 46));
  const uint16_t count = U16(header + (is64 ? 60 : 48));
  // Entries may be larger than the known header, since the stored size is the stride, but not
  // smaller.
  if (table == 0 || entry < (is64 ? 64 : 40)) return names;
  constexpr uint32_t kDynamicSymbols = 11;
  for (uint16_t i = 0; i < count; ++i) {
    ElfSection symbols;
    if (!ReadElfSection(bytes, is64, table + uint64_t{i} * entry, &symbols)) return names;
    if (symbols.type != kDynamicSymbols) continue;
    ElfSection strings;
    const size_t symbol_size = is64 ? 24 : 16;
    // Requiring a full symbol's size also keeps the division below from dividing by zero.
    if (symbols.link >= count || symbols.entry_size < symbol_size ||
        !ReadElfSection(bytes, is64, table + uint64_t{symbols.link} * entry, &strings)) {
      return names;
    }
    const uint64_t total = symbols.size / symbols.entry_size;
    // Symbol 0 is the reserved null entry. A table of 240 bytes with 24-byte entries has total 10
    // and yields symbols 1 to 9. Past the cap the loop just stops and keeps what it found.
    for (uint64_t s = 1; s < total && s <= kMostNames; ++s) {
      unsigned char symbol[24];
      if (!bytes.Read(symbols.offset + s * symbols.entry_size, symbol, symbol_size)) break;
      const uint32_t name_at = U32(symbol);
      const unsigned char info = symbol[is64 ? 4 : 12];
      const unsigned char other = symbol[is64 ? 5 : 13];
      const uint16_t section_index = U16(symbol + (is64 ? 6 : 14));
      // The high four bits hold the binding: info 0x12 gives 1, a global symbol.
      const unsigned binding = info >> 4;
      // Defined, global or weak, and of default or protected visibility.
      if (section_index == 0 || (binding != 1 && binding != 2) || (other & 3) == 1 ||
          (other & 3) == 2 || name_at >= strings.size) {
        continue;
      }
      std::string name;
      // An unreadable or empty name drops only this symbol, unlike a failed symbol read, which
      // ends the loop.
      if (bytes.ReadName(strings.offset + name_at, &name) && !name.empty()) names.push_back(name);
    }
    return names;
  }
  return names;
}

// The ELF identification and header fields the reader uses (the 64-bit
// header is the longer).
bool ReadElfHeader(const ModuleBytes& bytes, unsigned char (&header)[64]) {
  // 52 bytes is the whole 32-bit header, so a short 32-bit file is not refused for lacking 64. In
  // that case the rest of the buffer stays unset and must not be used.
  if (!bytes.Read(0, header, 52)) return false;
  // The literal is split because the E would otherwise be read as another hex digit of the escape.
  if (std::memcmp(header,
                  "\x7f"
                  "ELF",
                  4) != 0 ||
      header[5] != 1)
    return false;
  if (header[4] == 2) return bytes.Read(0, header, 64);
  return header[4] == 1;
}

}  // namespace

ImageHeader ReadImageHeader(const WideString& path) {
  ImageHeader result;
  const ModuleBytes bytes(path);
  unsigned char elf[64];
  if (ReadElfHeader(bytes, elf)) {
    result.format = ImageFormat::kElf;
    result.machine = ElfMachine(U16(elf + 18), elf[4]);
  } else if (const uint32_t pe = PeHeaderOffset(bytes)) {
    unsigned char machine[2];
    // The format is set only once the machine field has been read, so a file cut off there keeps
    // the default result.
    if (bytes.Read(pe + 4, machine, sizeof(machine))) {
      result.format = ImageFormat::kPe;
      result.machine = PeMachine(U16(machine));
    }
  }
  return result;
}

// An empty list can mean a file that cannot be opened, an unknown format, damaged tables or simply
// no exports; callers cannot tell these apart from the list alone.
std::vector<std::string> ReadExportNames(const WideString& path) {
  const ModuleBytes bytes(path);
  unsigned char elf[64];
  if (ReadElfHeader(bytes, elf)) return ElfExportNames(bytes, elf);
  if (const uint32_t pe = PeHeaderOffset(bytes)) return PeExportNames(bytes, pe);
  return {};
}
