// What a key whose value lines were kept as text holds of them (see Key in
// tree.h): where the lines start, and, for a key read piece by piece, where
// they lie in the file they stay in. Not part of the layer's interface.
#ifndef WINAPI_POSIX_REGISTRY_FORMAT_DEFERRED_TEXT_H_
#define WINAPI_POSIX_REGISTRY_FORMAT_DEFERRED_TEXT_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace winapi {
namespace registry {

// Where value lines kept as text start, one offset for each line of what
// may be a large key: a plain array grown with realloc, which can extend a
// large block or move it by remapping its pages, where a vector would copy
// it into fresh ones.
class LineStarts {
 public:
  LineStarts() = default;
  LineStarts(LineStarts&& other) noexcept { swap(other); }
  LineStarts& operator=(LineStarts&& other) noexcept {
    LineStarts(std::move(other)).swap(*this);
    return *this;
  }
  LineStarts(const LineStarts&) = delete;
  LineStarts& operator=(const LineStarts&) = delete;
  ~LineStarts() { std::free(starts_); }

  size_t size() const { return size_; }
  uint32_t operator[](size_t index) const { return starts_[index]; }
  void push_back(uint32_t start) {
    if (size_ == capacity_) Grow();
    starts_[size_++] = start;
  }
  void clear() { size_ = 0; }
  void swap(LineStarts& other) noexcept {
    std::swap(starts_, other.starts_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

 private:
  void Grow();

  uint32_t* starts_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// A file whose value lines a tree read in pieces (PieceParser) left
// where they are, read again when a key's values are first asked for.
class TextSource {
 public:
  virtual ~TextSource() = default;
  // Reads `size` bytes at `offset` into *out; false when the file no longer
  // holds them, or has changed since the tree was read.
  virtual bool ReadAt(uint64_t offset, size_t size, std::string* out) const = 0;
  // Held while a key of this source is read back or copied: the keys of a
  // shared tree are read back by whichever thread first asks for them.
  std::mutex& read_back_lock() const { return read_back_lock_; }
  // Whether a read-back found the file other than it was when the tree was
  // read (rewritten in place since). From then on every read-back of the
  // source fails: its tree is stale as a whole, and is to be read again.
  bool stale() const { return stale_.load(std::memory_order_acquire); }
  void MarkStale() const { stale_.store(true, std::memory_order_release); }

 private:
  mutable std::mutex read_back_lock_;
  mutable std::atomic<bool> stale_{false};
};

// A check of value text, chained over the pieces of one key in order
// (`previous` is the check of the pieces before, 0 for the first): what a
// key's lines read back are compared with, so that text another process
// wrote in their place since is never taken for them, even where the file
// kept its size and time stamps. Sums of the text's words and of their
// running sums, mixed: cheap beside the parse, and not meant to withstand
// a crafted collision (whoever can write the file can write any value
// into it).
uint64_t CheckText(std::string_view text, uint64_t previous);

// Where the value lines of a key read in pieces lie in their file, in
// order: offsets and sizes, and the check of their text (CheckText). Most
// keys have one piece, kept in place.
class PendingPieces {
 public:
  using Piece = std::pair<uint32_t, uint32_t>;
  PendingPieces() = default;
  PendingPieces(const PendingPieces& other) { *this = other; }
  PendingPieces& operator=(const PendingPieces& other) {
    first_ = other.first_;
    more_ = other.more_ ? std::make_unique<std::vector<Piece>>(*other.more_) : nullptr;
    check_ = other.check_;
    return *this;
  }
  PendingPieces(PendingPieces&&) noexcept = default;
  PendingPieces& operator=(PendingPieces&&) noexcept = default;

  // A piece holds at least one value line: none is empty.
  bool empty() const { return first_.second == 0; }
  const Piece& front() const { return first_; }
  const Piece& back() const { return more_ ? more_->back() : first_; }
  // The check of all pieces' text, in order.
  uint64_t check() const { return check_; }
  // Adds the piece whose text, as read, is `text`.
  void push_back(const Piece& piece, std::string_view text) {
    check_ = CheckText(text, check_);
    if (empty()) {
      first_ = piece;
      return;
    }
    if (!more_) more_ = std::make_unique<std::vector<Piece>>();
    more_->push_back(piece);
  }
  template <typename Visit>
  void ForEach(Visit visit) const {
    if (empty()) return;
    visit(first_);
    if (more_) {
      for (const Piece& piece : *more_) visit(piece);
    }
  }
  void clear() {
    first_ = Piece(0, 0);
    more_.reset();
    check_ = 0;
  }

 private:
  Piece first_{0, 0};
  std::unique_ptr<std::vector<Piece>> more_;
  uint64_t check_ = 0;
};

// What a key read with its value lines kept as text (ParseTextDeferringValues,
// PieceParser) holds of them; all empty for a key whose values are decoded.
// Its lazy part is filled when the key's values are first asked for, also
// through a const key that threads share: it is `mutable`, and changed then
// only under the source's read_back_lock() (ReadBack in
// internal/read_back.h); otherwise only while the key is not shared (the
// reader, and the changes of tree.h, which take a key that is not const).
struct UndecodedValues {
  // A key read by PieceParser: the file its lines stay in; null otherwise.
  const TextSource* source = nullptr;
  // Checked value lines (each a value set or deleted), in the order of the
  // text: the pieces of the text that hold them, one for each section of
  // the key, with any blank and comment lines between them.
  mutable std::vector<std::string_view> pieces;
  // Where each of those value lines starts, in the same order: an offset
  // from the start of the first piece (all pieces lie in one text, in order).
  mutable LineStarts lines;
  // A key read by PieceParser: its pieces are still in `source` only, at
  // these offsets and sizes (`pieces` and `lines` stay empty) until the key
  // is first read; they are then read back into `read_back`, which the views
  // of `pieces` point into, and their lines found again.
  mutable PendingPieces pending;
  mutable std::unique_ptr<std::string> read_back;

  // Drops them all: the key has none.
  void clear() {
    source = nullptr;
    pieces.clear();
    LineStarts().swap(lines);
    pending.clear();
    read_back.reset();
  }
};

}  // namespace registry
}  // namespace winapi

#endif  // WINAPI_POSIX_REGISTRY_FORMAT_DEFERRED_TEXT_H_
