// The sink that applies registry-file text to a tree, line by line: keys
// created and deleted, values set, deleted or kept as text (in memory, or
// where they lie in the file for the piece reader). Private to the
// registry format.
#ifndef WINAPI_POSIX_REGISTRY_FORMAT_INTERNAL_TREE_SINK_H_
#define WINAPI_POSIX_REGISTRY_FORMAT_INTERNAL_TREE_SINK_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "winapi/posix/core/text.h"
#include "winapi/posix/registry_format/deferred_text.h"
#include "winapi/posix/registry_format/parser.h"
#include "winapi/posix/registry_format/tree.h"

namespace winapi {
namespace registry {

// Applies each line to a tree.
class TreeSink : public TextSink {
 public:
  explicit TreeSink(Key* tree) : tree_(tree), current_(tree) {}
  void OpenKey(const std::vector<std::u16string>& names) override {
    // The keys of the path opened last that this one shares are still there
    // (a deletion forgets them): sections in order find most of theirs so.
    size_t kept = 0;
    while (kept < names.size() && kept < path_.size() && SameName(path_[kept].first, names[kept]))
      ++kept;
    path_.resize(kept);
    current_ = kept ? path_.back().second : tree_;
    bool created = false;
    for (size_t k = kept; k < names.size(); ++k) {
      current_ = Child(current_, names[k], &created);
      path_.emplace_back(names[k], current_);
    }
  }
  void DeleteKey(const std::vector<std::u16string>& names) override {
    path_.clear();
    std::vector<std::u16string> parent_path;
    for (size_t k = 0; k + 1 < names.size(); ++k) {
      parent_path.push_back(internal::FoldedAsciiCase(names[k]));
    }
    if (Key* parent = Find(tree_, parent_path)) {
      parent->children.erase(internal::FoldedAsciiCase(names.back()));
    }
  }
  void SetValue(std::u16string_view name, DWORD type, std::string data) override {
    registry::SetValue(current_, name, type, std::move(data));
  }
  void DeleteValue(std::u16string_view name) override { registry::DeleteValue(current_, name); }
  // The piece of a text read piece by piece that the parser reads now: its
  // first byte, and where that lies in the source.
  void ReadingPiece(const TextSource* source, const char* base, uint64_t offset) {
    source_ = source;
    piece_base_ = base;
    piece_offset_ = offset;
  }
  void DeferValue(std::string_view text, LineStarts* lines) override {
    if (source_) {
      // Within a text of at most kMaxTextBytes.
      // The lines are found again when the text is read back, and checked
      // against the text read now.
      const auto offset = static_cast<uint32_t>(piece_offset_ + (text.data() - piece_base_));
      current_->undecoded.source = source_;
      current_->undecoded.pending.push_back({offset, static_cast<uint32_t>(text.size())}, text);
      return;
    }
    LineStarts& kept = current_->undecoded.lines;
    if (current_->undecoded.pieces.empty()) {
      kept.swap(*lines);
    } else {
      // Offsets count from the key's first piece, which lies before this
      // one in the same text.
      const auto shift =
          static_cast<uint32_t>(text.data() - current_->undecoded.pieces.front().data());
      for (size_t k = 0; k < lines->size(); ++k) kept.push_back((*lines)[k] + shift);
    }
    current_->undecoded.pieces.push_back(text);
  }

 private:
  Key* const tree_;
  Key* current_;
  static bool SameName(const std::u16string& a, const std::u16string& b) {
    return a.size() == b.size() &&
           std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
  }

  // The keys along the path opened last, with the names it gave them.
  std::vector<std::pair<std::u16string, Key*>> path_;
  const TextSource* source_ = nullptr;
  const char* piece_base_ = nullptr;
  uint64_t piece_offset_ = 0;
};

}  // namespace registry
}  // namespace winapi

#endif  // WINAPI_POSIX_REGISTRY_FORMAT_INTERNAL_TREE_SINK_H_
