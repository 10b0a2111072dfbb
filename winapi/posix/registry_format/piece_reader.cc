#include "winapi/posix/registry_format/parser.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "winapi/posix/registry_format/internal/grammar.h"
#include "winapi/posix/registry_format/internal/syntax.h"
#include "winapi/posix/registry_format/internal/tree_sink.h"

namespace winapi {
namespace registry {

class PieceParser::Impl {
 public:
  // The root names the source even without values of its own, so that
  // whoever holds the tree can tell whether it went stale (ReadBackFailed).
  Impl(Root root, Key* tree, const TextSource* source)
      : sink_(tree), grammar_(root, OtherRoots::kReject, &sink_), source_(source) {
    tree->undecoded.source = source;
  }

  bool Feed(std::string_view text, uint64_t offset, bool last, size_t* used) {
    *used = 0;
    std::string_view body = text;
    if (first_) {
      // UTF-16 text is converted whole, by the other way.
      if (text.size() >= 2 && text[0] == '\xFF' && text[1] == '\xFE') return false;
      if (text.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
    }
    size_t cut = body.size();
    if (!last) {
      cut = LineEnd(body);
      if (cut == 0) return true;
    }
    const auto skipped = static_cast<size_t>(body.data() - text.data());
    sink_.ReadingPiece(source_, body.data(), offset + skipped);
    if (!grammar_.KeepTextOfPiece(body.substr(0, cut), first_)) return false;
    first_ = false;
    *used = skipped + cut;
    return true;
  }

 private:
  // The length of `text` up to and including the last line feed that ends
  // a line no later line continues (one that does not end in a backslash,
  // blanks aside), or 0.
  static size_t LineEnd(std::string_view text) {
    size_t feed = text.size();
    while (feed > 0) {
      feed = text.rfind('\n', feed - 1);
      if (feed == std::string_view::npos) return 0;
      size_t end = feed;
      while (end > 0 && IsSpace(text[end - 1])) --end;
      if (end == 0 || text[end - 1] != '\\') return feed + 1;
    }
    return 0;
  }

  TreeSink sink_;
  Grammar grammar_;
  const TextSource* const source_;
  bool first_ = true;
};

PieceParser::PieceParser(Root root, Key* tree, const TextSource* source)
    : impl_(std::make_unique<Impl>(root, tree, source)) {}

PieceParser::~PieceParser() = default;

bool PieceParser::Feed(std::string_view text, uint64_t offset, bool last, size_t* used) {
  return impl_->Feed(text, offset, last, used);
}

}  // namespace registry
}  // namespace winapi
