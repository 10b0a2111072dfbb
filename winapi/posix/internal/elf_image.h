// Reads a shared object's file as the system loader reads it: the ELF
// header, the program headers, and the dynamic array with the names it
// holds, found through the addresses the loaded image would have (the loader
// reads the dynamic array at the address of PT_DYNAMIC until DT_NULL, and
// every string at the address DT_STRTAB gives, up to its terminator; it
// reads neither by file offset nor by the sizes the headers claim).
//
// Private to the layer's module check; also built into its fuzz target.
#ifndef WINAPI_POSIX_INTERNAL_ELF_IMAGE_H_
#define WINAPI_POSIX_INTERNAL_ELF_IMAGE_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

namespace winapi {
namespace internal {

// The bytes of a file: read exactly `size` bytes at `offset`, false when the
// file has fewer.
class FileBytes {
 public:
  virtual ~FileBytes() = default;
  virtual uint64_t Size() const = 0;
  virtual bool Read(void* out, size_t size, uint64_t offset) const = 0;
};

// A file in memory (tests, the fuzz target).
class BufferBytes : public FileBytes {
 public:
  explicit BufferBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  uint64_t Size() const override { return bytes_.size(); }
  bool Read(void* out, size_t size, uint64_t offset) const override;

 private:
  const std::string bytes_;
};

// An open file, its first 64 KiB read at once: the headers and all of a
// small object cost one read.
class DescriptorBytes : public FileBytes {
 public:
  DescriptorBytes(int fd, uint64_t size);
  uint64_t Size() const override { return size_; }
  bool Read(void* out, size_t size, uint64_t offset) const override;

 private:
  static constexpr uint64_t kHeadBytes = 64 << 10;
  const int fd_;
  const uint64_t size_;
  const std::unique_ptr<char[]> head_;
  size_t head_size_ = 0;
};

// What the loader makes of a file.
enum class ElfVerdict {
  kLoadable,      // an object of this machine whose mapped bytes all lie in the file
  kOtherMachine,  // an object of another class or machine: the loader passes over it
  kNotAnImage,    // no object the loader maps (it fails the load)
  kCutShort,      // the headers promise bytes past the end of the file
  kBadDynamic,    // the dynamic array or a name in it lies outside the image
};

// Names for the verdicts in messages: "not an image", "cut short", ...
const char* ElfVerdictText(ElfVerdict verdict);

// What the dynamic array says, as the loader reads it.
struct ElfDynamic {
  // DT_NEEDED, DT_AUXILIARY and DT_FILTER names, in the array's order,
  // each once; `optional[i]` is true for an auxiliary filtee, which may be
  // missing.
  std::vector<std::string> needed;
  std::vector<bool> optional;
  bool has_soname = false;
  bool has_rpath = false;  // false as well when DT_RUNPATH is present: the loader ignores it then
  bool has_runpath = false;
  bool no_default_folders = false;  // DF_1_NODEFLIB
  std::string soname;
  std::string rpath;
  std::string runpath;
};

// The loader opens names no longer than this; a longer needed name fails.
constexpr size_t kLongestNeededName = 4095;
// Distinct needed names an object may have; more is no real object.
constexpr size_t kMostNeededNames = 65536;

// Reads `bytes` as the loader would. On kLoadable `dynamic` holds the
// object's dynamic information.
ElfVerdict ReadElfImage(const FileBytes& bytes, ElfDynamic* dynamic);

}  // namespace internal
}  // namespace winapi

#endif  // WINAPI_POSIX_INTERNAL_ELF_IMAGE_H_
