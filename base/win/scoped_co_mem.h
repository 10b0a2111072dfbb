// Owns one block of COM task memory and frees it with CoTaskMemFree.
//
//   base::win::ScopedCoMem<WCHAR> path;
//   if (SUCCEEDED(SHGetKnownFolderPathW(id, 0, nullptr, path.Receive()))) ...
#ifndef BASE_WIN_SCOPED_CO_MEM_H_
#define BASE_WIN_SCOPED_CO_MEM_H_

#include "base/logging.h"
#include "winapi/windows_api.h"

namespace base {
namespace win {

template <typename T>
class ScopedCoMem {
 public:
  ScopedCoMem() : mem_ptr_(nullptr) {}
  ~ScopedCoMem() { Reset(); }

  ScopedCoMem(const ScopedCoMem&) = delete;
  ScopedCoMem& operator=(const ScopedCoMem&) = delete;

  // The address a system call stores a freshly allocated block into. The
  // owner must be empty: a block it already holds would be leaked (checked).
  T** Receive() {
    CHECK_TEXT_AT("base/win/scoped_co_mem", 31, mem_ptr_ == nullptr, "mem_ptr_ == NULL");
    return &mem_ptr_;
  }

  T* get() const { return mem_ptr_; }
  operator T*() const { return mem_ptr_; }

  // Frees the block, if any, and leaves the owner empty.
  void Reset() {
    if (mem_ptr_) {
      CoTaskMemFree(mem_ptr_);
      mem_ptr_ = nullptr;
    }
  }

 private:
  T* mem_ptr_;
};

}  // namespace win
}  // namespace base

#endif  // BASE_WIN_SCOPED_CO_MEM_H_
