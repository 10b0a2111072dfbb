// What a module file says of itself, read from its bytes: the image format,
// the machine it was built for, and the names it exports.
//
// Every field of the file is checked against the file's size before it is
// used, so a file that is cut short, damaged or changed while it is read
// gives less, never a fault. Only regular files are opened (a FIFO or a
// directory reads as nothing).
#ifndef LAUNCHER_IMAGE_FILE_H_
#define LAUNCHER_IMAGE_FILE_H_

#include <string>
#include <vector>

#include "text/wide.h"

enum class ImageFormat { kNone, kPe, kElf };

struct ImageHeader {
  ImageFormat format = ImageFormat::kNone;
  // The machine as people name it ("x86 (32-bit)", "x86-64", "ARM64", ...;
  // "machine 0x1234" for one without a name); empty without a header.
  std::string machine;
};

// The header of the file at `path`; format kNone when it cannot be read or
// starts with neither a PE nor an ELF header.
ImageHeader ReadImageHeader(const WideString& path);

// The names the module at `path` exports: the PE export table's names, or
// the defined global symbols of an ELF image's dynamic symbol table. Empty
// when the file cannot be read or has none.
std::vector<std::string> ReadExportNames(const WideString& path);

#endif  // LAUNCHER_IMAGE_FILE_H_
