// The registry's tree and its text form (the format of exported registry
// files), without any file access: registry_file.h keeps a tree in a file,
// registry.cc answers the API from it. Not part of the layer's interface.
#ifndef WINAPI_POSIX_REGISTRY_FORMAT_H_
#define WINAPI_POSIX_REGISTRY_FORMAT_H_

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "winapi/posix/types.h"

namespace winapi {
namespace registry {

enum class Root { kCurrentUser, kLocalMachine };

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

// A file whose value lines a tree read in pieces (ParseTextInPieces) left
// where they are, read again when a key's values are first asked for.
class TextSource {
 public:
  virtual ~TextSource() = default;
  // Reads `size` bytes at `offset` into *out; false when the file no longer
  // holds them.
  virtual bool ReadAt(uint64_t offset, size_t size, std::string* out) const = 0;
  // Held while a key of this source is read back or copied: the keys of a
  // shared tree are read back by whichever thread first asks for them.
  std::mutex& read_back_lock() const { return read_back_lock_; }

 private:
  mutable std::mutex read_back_lock_;
};

struct Value {
  std::u16string name;  // as first written; empty for the default value
  DWORD type;
  std::string data;  // the bytes exactly as set
};

// Folded value names -> positions in a key's values, made when the first
// value is set: the keys of a large file keep their values as text and
// never need one.
class ValueIndex {
 public:
  using Map = std::unordered_map<std::u16string, size_t>;
  ValueIndex() = default;
  ValueIndex(const ValueIndex& other) { *this = other; }
  ValueIndex& operator=(const ValueIndex& other) {
    map_ = other.map_ ? std::make_unique<Map>(*other.map_) : nullptr;
    return *this;
  }
  ValueIndex(ValueIndex&&) noexcept = default;
  ValueIndex& operator=(ValueIndex&&) noexcept = default;

  Map::iterator begin() { return map_ ? map_->begin() : Empty().begin(); }
  Map::iterator end() { return map_ ? map_->end() : Empty().end(); }
  Map::const_iterator end() const { return map_ ? map_->cend() : Empty().cend(); }
  Map::iterator find(const std::u16string& name) { return map_ ? map_->find(name) : end(); }
  Map::const_iterator find(const std::u16string& name) const {
    return map_ ? map_->find(name) : end();
  }
  std::pair<Map::iterator, bool> emplace(std::u16string name, size_t position) {
    if (!map_) map_ = std::make_unique<Map>();
    return map_->emplace(std::move(name), position);
  }
  void erase(Map::iterator it) { map_->erase(it); }
  void clear() { map_.reset(); }

 private:
  // What an index without a map iterates: nothing, ever.
  static Map& Empty() {
    static Map* empty = new Map();
    return *empty;
  }

  std::unique_ptr<Map> map_;
};

// Where the value lines of a key read in pieces lie in their file, in
// order: offsets and sizes. Most keys have one piece, kept in place.
class PendingPieces {
 public:
  using Piece = std::pair<uint32_t, uint32_t>;
  PendingPieces() = default;
  PendingPieces(const PendingPieces& other) { *this = other; }
  PendingPieces& operator=(const PendingPieces& other) {
    first_ = other.first_;
    more_ = other.more_ ? std::make_unique<std::vector<Piece>>(*other.more_) : nullptr;
    return *this;
  }
  PendingPieces(PendingPieces&&) noexcept = default;
  PendingPieces& operator=(PendingPieces&&) noexcept = default;

  // A piece holds at least one value line: none is empty.
  bool empty() const { return first_.second == 0; }
  const Piece& front() const { return first_; }
  const Piece& back() const { return more_ ? more_->back() : first_; }
  void push_back(const Piece& piece) {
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
  }

 private:
  Piece first_{0, 0};
  std::unique_ptr<std::vector<Piece>> more_;
};

// One key. Values keep the order they were first set in (the order of the
// file); change them only through SetValue, DeleteValue and ClearValues,
// which keep the index by folded name in step. A key read by
// ParseTextDeferringValues holds its value lines undecoded instead (read
// them with LookUpValue and ValuesOf; CloneTree and the three changes
// decode them).
struct Key {
  Key() = default;
  Key(Key&&) = default;
  // Both release the subtree one key at a time, so that a tree of any depth
  // is freed without deep recursion.
  Key& operator=(Key&& other) noexcept;
  ~Key();

  std::u16string name;  // as created
  std::vector<Value> values;
  ValueIndex value_index;  // folded name -> position in values
  std::map<std::u16string, std::unique_ptr<Key>> children;  // by folded name
  // Checked value lines (each a value set or deleted), in the order of the
  // text: the pieces of the text that hold them, one for each section of
  // the key, with any blank and comment lines between them.
  std::vector<std::string_view> deferred_values;
  // Where each of those value lines starts, in the same order: an offset
  // from the start of the first piece (all pieces lie in one text, in order).
  LineStarts deferred_lines;
  // A key read by PieceParser: the pieces are still in `source` only, at
  // these offsets and sizes (deferred_values and deferred_lines stay empty)
  // until the key is first read; they are then read back into `read_back`,
  // which the views of deferred_values point into, and their lines found
  // again.
  const TextSource* source = nullptr;
  PendingPieces pending;
  std::unique_ptr<std::string> read_back;
};

// Limits of the store, as Wine has them: key names of up to 256 UTF-16 units
// (Windows documents 255), value names of up to 16,383, keys up to 512
// levels below a root.
// The text of a root is at most kMaxTextBytes, when read and when written.
constexpr size_t kMaxKeyNameLength = 256;
constexpr size_t kMaxValueNameLength = 16383;
constexpr size_t kMaxDepth = 512;
constexpr size_t kMaxTextBytes = 64u << 20;

// "HKEY_CURRENT_USER" or "HKEY_LOCAL_MACHINE".
const char* RootName(Root root);

// Names compare with ASCII letters folded to lower case
// (internal::FoldedAsciiCase).
// Whether a key or value name can be written to the file and read back the
// same: no NUL, CR or LF, and no unpaired surrogate (the file is UTF-8).
bool IsStorableName(std::u16string_view name);

// The key at a path of folded names below `root`, or null.
Key* Find(Key* root, const std::vector<std::u16string>& path);
const Key* Find(const Key* root, const std::vector<std::u16string>& path);
// The child named `name`, created when missing (then *created becomes true).
Key* Child(Key* parent, std::u16string_view name, bool* created);
// `folded` is the name already folded.
const Value* FindFoldedValue(const Key* key, const std::u16string& folded);
const Value* FindValue(const Key* key, std::u16string_view name);
void SetValue(Key* key, std::u16string_view name, DWORD type, std::string data);
bool DeleteValue(Key* key, std::u16string_view name);
void ClearValues(Key* key);
// A value of a key read either way, or nullopt.
std::optional<Value> LookUpValue(const Key& key, std::u16string_view name);
// All values of a key read either way, in the order they were first set.
std::vector<Value> ValuesOf(const Key& key);
// A copy of a whole tree (without recursion), its values decoded.
std::unique_ptr<Key> CloneTree(const Key& tree);
// A copy of a whole tree whose keys read with ParseTextDeferringValues keep
// their value lines as text (views into the same text, which must outlive
// the copy): changing a large tree costs its structure, not its values.
// SetValue, DeleteValue and ClearValues decode a key's lines first.
std::unique_ptr<Key> CopyTreeKeepingText(const Key& tree);

// What to do with sections of a root other than the one being read: a store
// holds one root only, an import file may hold both.
enum class OtherRoots { kReject, kSkip };

// Applies registry-file text to `tree` (the root key of `root`): sections
// create keys, "[-...]" deletes a key, "name"=- deletes a value. Accepts
// UTF-8 (with or without a byte-order mark) and UTF-16LE with its mark, CR LF
// or LF line ends, ';' comments, and hex lists continued with a trailing '\'.
// Empty text is an empty root. Names and depths beyond the limits above, and
// text longer than kMaxTextBytes, are errors. On failure `tree` may be half
// changed and *error says where the text went wrong. *touched (when given)
// tells whether the text has any section of `root`.
bool ParseText(std::string_view text, Root root, OtherRoots other, Key* tree, std::string* error,
               bool* touched = nullptr);
// What registry-file text says, line by line, for ParseTextInto: names as
// written (not folded), every section's path from below the root.
class TextSink {
 public:
  virtual ~TextSink() = default;
  // A section: the key, created when missing, takes the values that follow.
  virtual void OpenKey(const std::vector<std::u16string>& names) = 0;
  // "[-...]": the key and everything below it go, when it exists.
  virtual void DeleteKey(const std::vector<std::u16string>& names) = 0;
  virtual void SetValue(std::u16string_view name, DWORD type, std::string data) = 0;
  // "name"=-
  virtual void DeleteValue(std::u16string_view name) = 0;
  // Checked value lines kept as text, all those of one section at once,
  // with where each value's first line starts (offsets from the start of
  // `text`), for ParseTextDeferringValues only. The sink may take `lines`.
  virtual void DeferValue(std::string_view /*text*/, LineStarts* /*lines*/) {}
};
// Parses as ParseText does, telling `sink` what each line says; on failure
// the sink has seen the lines before the one that failed.
bool ParseTextInto(std::string_view text, Root root, OtherRoots other, TextSink* sink,
                   std::string* error, bool* touched = nullptr);

// As ParseText with OtherRoots::kReject, but every value line, once checked,
// is kept as text (a view into `text`, which must outlive the tree) and
// decoded only when asked for: reading a large file costs little more than
// checking it. UTF-16 text is decoded at once.
bool ParseTextDeferringValues(std::string_view text, Root root, Key* tree, std::string* error);

// Reads registry-file text piece by piece, as ParseTextDeferringValues reads
// it whole, keeping none of it: the keys' value lines stay in `source` (the
// file the pieces come from, which must outlive the tree and its copies).
class PieceParser {
 public:
  PieceParser(Root root, Key* tree, const TextSource* source);
  ~PieceParser();
  PieceParser(const PieceParser&) = delete;
  PieceParser& operator=(const PieceParser&) = delete;

  // Parses `text`, the file's bytes from `offset` on, up to where a line
  // ends that no further text can continue; all of it when `last` (the end
  // of the file). *used says how much was parsed: 0 when `text` held no
  // such line (give more at once). False when the text is not one that can
  // be read so (UTF-16, no header) or does not parse: the caller then
  // parses the whole text the other way, which says why.
  bool Feed(std::string_view text, uint64_t offset, bool last, size_t* used);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// The whole tree as registry-file text (UTF-8, LF), every key in its own
// section so that empty keys persist.
std::string FormatText(const Key& tree, Root root);
// The same, but false (and *text incomplete) as soon as the text would grow
// beyond `limit` bytes.
bool FormatTextWithin(const Key& tree, Root root, size_t limit, std::string* text);

}  // namespace registry
}  // namespace winapi

#endif  // WINAPI_POSIX_REGISTRY_FORMAT_H_
