// The registry-file text parser and writer: whatever text parses, written
// out and parsed again, gives the same tree, and writing that tree gives the
// same text. Reading with the values kept as text accepts the same texts
// and gives the same values; so does reading in pieces of sizes drawn from
// the text, with the value lines read back from the file, and a file
// rewritten in place in the meantime gives a key its values or none, never
// others. The fast check of store-written lines, from any line on, takes
// only lines that the grammar accepts, each one value.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "winapi/posix/registry_format/deferred_text.h"
#include "winapi/posix/registry_format/deferred_values.h"
#include "winapi/posix/registry_format/internal/store_lines.h"
#include "winapi/posix/registry_format/parser.h"
#include "winapi/posix/registry_format/tree.h"
#include "winapi/posix/registry_format/writer.h"

namespace {

using winapi::registry::Key;
using winapi::registry::Root;
using winapi::registry::Value;

// Every value of `eager`, and the key's values in order, read from
// `deferred` (the same text read with its values kept as text).
bool SameValues(const Key& eager, const Key& deferred) {
  if (eager.children.size() != deferred.children.size()) return false;
  for (const Value& value : eager.values) {
    const auto found = winapi::registry::LookUpValue(deferred, value.name);
    if (!found || found->type != value.type || found->data != value.data) return false;
    // A name that starts alike is found, or not, as the decoded key has it.
    const std::u16string longer = value.name + u"x";
    if (winapi::registry::LookUpValue(deferred, longer).has_value() !=
        (winapi::registry::FindValue(&eager, longer) != nullptr)) {
      return false;
    }
  }
  const std::vector<Value> listed = winapi::registry::ValuesOf(deferred);
  if (listed.size() != eager.values.size()) return false;
  auto left = eager.children.begin();
  auto right = deferred.children.begin();
  for (; left != eager.children.end(); ++left, ++right) {
    if (left->first != right->first || !SameValues(*left->second, *right->second)) return false;
  }
  return true;
}

bool SameTree(const Key& a, const Key& b) {
  if (a.name != b.name || a.values.size() != b.values.size() ||
      a.children.size() != b.children.size()) {
    return false;
  }
  for (size_t i = 0; i < a.values.size(); ++i) {
    const Value& x = a.values[i];
    const Value& y = b.values[i];
    if (x.name != y.name || x.type != y.type || x.data != y.data) return false;
  }
  auto left = a.children.begin();
  auto right = b.children.begin();
  for (; left != a.children.end(); ++left, ++right) {
    if (left->first != right->first || !SameTree(*left->second, *right->second)) return false;
  }
  return true;
}

// A file's bytes held in memory.
class TextInMemory : public winapi::registry::TextSource {
 public:
  explicit TextInMemory(std::string text) : text_(std::move(text)) {}
  bool ReadAt(uint64_t offset, size_t size, std::string* out) const override {
    if (offset > text_.size() || size > text_.size() - offset) return false;
    out->assign(text_, offset, size);
    return true;
  }

 private:
  const std::string text_;
};

// Sizes of pieces, drawn from a seed that the text gives (so that a
// reproducer reads the same way): mostly a few bytes, now and then more.
class PieceSizes {
 public:
  explicit PieceSizes(std::string_view text) {
    for (const char c : text) state_ = (state_ ^ static_cast<unsigned char>(c)) * 0x100000001B3u;
  }
  size_t Next() {
    state_ = state_ * 6364136223846793005u + 1442695040888963407u;
    const auto drawn = static_cast<size_t>(state_ >> 33);
    return drawn % 8 == 0 ? 1 + drawn % 512 : 1 + drawn % 24;
  }

 private:
  uint64_t state_ = 0xCBF29CE484222325u;
};

// Where the first line that is not blank ends (its line feed included), or
// the end of the text: the store's first piece always holds the header.
size_t HeaderEnd(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    size_t feed = text.find('\n', at);
    if (feed == std::string_view::npos) return text.size();
    if (text.find_first_not_of(" \t\r", at) < feed) return feed + 1;
    at = feed + 1;
  }
  return text.size();
}

// Reads `text` piece by piece as the store reads a large file, the pieces'
// sizes drawn by PieceSizes, its value lines left in `source`; false when
// the text is not one read so. A piece that holds no whole line is given
// again with more.
bool ReadInPieces(std::string_view text, const winapi::registry::TextSource* source, Key* tree) {
  winapi::registry::PieceParser parser(Root::kCurrentUser, tree, source);
  PieceSizes sizes(text);
  size_t offset = 0;
  size_t size = HeaderEnd(text) + sizes.Next();
  while (true) {
    const bool last = size >= text.size() - offset;
    size_t used = 0;
    if (!parser.Feed(text.substr(offset, size), offset, last, &used)) return false;
    FUZZ_CHECK(used <= text.size() - offset);
    if (last) {
      FUZZ_CHECK(offset + used == text.size());
      return true;
    }
    if (used == 0) {
      size += sizes.Next();
      continue;
    }
    offset += used;
    size = sizes.Next();
  }
}

// Counts the values that registry-file text sets.
class ValueCount : public winapi::registry::TextSink {
 public:
  void OpenKey(const std::vector<std::u16string>& /*names*/) override {}
  void DeleteKey(const std::vector<std::u16string>& /*names*/) override {}
  void SetValue(std::u16string_view /*name*/, DWORD /*type*/, std::string /*data*/) override {
    ++set;
  }
  void DeleteValue(std::u16string_view /*name*/) override { ++deleted; }
  size_t set = 0;
  size_t deleted = 0;
};

// From every line of `text` on that starts with a quote, what the fast check
// of store-written lines takes is value lines that the grammar accepts in a
// key, as many values as the check found.
void CheckStoreLines(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const size_t feed = text.find('\n', at);
    const size_t next = feed == std::string_view::npos ? text.size() : feed + 1;
    if (text[at] != '"') {
      at = next;
      continue;
    }
    winapi::registry::LineStarts starts;
    const size_t length = winapi::registry::StoreLinesLength(text.substr(at), &starts);
    FUZZ_CHECK((length == 0) == (starts.size() == 0));
    for (size_t k = 0; k < starts.size(); ++k) {
      FUZZ_CHECK(starts[k] < length && text[at + starts[k]] == '"');
    }
    if (length != 0) {
      const std::string key =
          std::string("Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER]\n") +
          std::string(text.substr(at, length));
      ValueCount count;
      std::string error;
      FUZZ_CHECK(winapi::registry::ParseTextInto(key, Root::kCurrentUser,
                                                 winapi::registry::OtherRoots::kReject, &count,
                                                 &error));
      FUZZ_CHECK(count.set == starts.size() && count.deleted == 0);
    }
    at = next;
  }
}

// Every value of `eager` is found in `read` as it is, or not at all in a
// tree gone stale; `read` has no value that `eager` lacks.
bool ValuesOrNone(const Key& eager, const Key& read) {
  if (eager.children.size() != read.children.size()) return false;
  for (const Value& value : winapi::registry::ValuesOf(read)) {
    const Value* expected = winapi::registry::FindValue(&eager, value.name);
    if (!expected || expected->type != value.type || expected->data != value.data) return false;
  }
  for (const Value& value : eager.values) {
    const auto found = winapi::registry::LookUpValue(read, value.name);
    if (found ? found->type != value.type || found->data != value.data
              : !winapi::registry::ReadBackFailed(read)) {
      return false;
    }
  }
  auto left = eager.children.begin();
  auto right = read.children.begin();
  for (; left != eager.children.end(); ++left, ++right) {
    if (left->first != right->first || !ValuesOrNone(*left->second, *right->second)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckStoreLines(text);
  for (const winapi::registry::OtherRoots other :
       {winapi::registry::OtherRoots::kReject, winapi::registry::OtherRoots::kSkip}) {
    Key tree;
    std::string error;
    const bool parsed = winapi::registry::ParseText(text, Root::kCurrentUser, other, &tree, &error);
    if (other == winapi::registry::OtherRoots::kReject) {
      Key deferred;
      std::string deferred_error;
      FUZZ_CHECK(winapi::registry::ParseTextDeferringValues(text, Root::kCurrentUser, &deferred,
                                                            &deferred_error) == parsed);
      FUZZ_CHECK(deferred_error == (parsed ? std::string() : error));
      FUZZ_CHECK(!parsed || SameValues(tree, deferred));
      if (parsed) {
        const TextInMemory file{std::string(text)};
        Key pieces;
        // Every text the grammar reads is read in pieces too, but UTF-16
        // and one without a header (empty, or blank only), which the store
        // reads whole.
        const bool utf16 = text.size() >= 2 && text[0] == '\xFF' && text[1] == '\xFE';
        const std::string_view body = text.substr(0, 3) == "\xEF\xBB\xBF" ? text.substr(3) : text;
        const bool header = body.find_first_not_of(" \t\r\n") != std::string_view::npos;
        const bool read = ReadInPieces(text, &file, &pieces);
        FUZZ_CHECK(read == (!utf16 && header));
        if (read) {
          FUZZ_CHECK(SameValues(tree, pieces));
          FUZZ_CHECK(!winapi::registry::ReadBackFailed(pieces));
        }
        // The same file rewritten in place before its lines are read back:
        // its bytes turned round by one, the same size.
        std::string rewritten(text);
        if (!rewritten.empty()) {
          rewritten.push_back(rewritten.front());
          rewritten.erase(0, 1);
        }
        const TextInMemory changed(rewritten);
        Key stale;
        if (ReadInPieces(text, &changed, &stale)) FUZZ_CHECK(ValuesOrNone(tree, stale));
      }
      // A copy that keeps the lines as text writes out as the decoded tree,
      // also after a value of the root is set.
      if (parsed) {
        const std::unique_ptr<Key> kept = winapi::registry::CopyTreeKeepingText(deferred);
        FUZZ_CHECK(winapi::registry::FormatText(*kept, Root::kCurrentUser) ==
                   winapi::registry::FormatText(tree, Root::kCurrentUser));
        const std::unique_ptr<Key> decoded = winapi::registry::CloneTree(tree);
        winapi::registry::SetValue(kept.get(), u"fuzz", 1, "v");
        winapi::registry::SetValue(decoded.get(), u"fuzz", 1, "v");
        FUZZ_CHECK(winapi::registry::FormatText(*kept, Root::kCurrentUser) ==
                   winapi::registry::FormatText(*decoded, Root::kCurrentUser));
      }
    }
    if (!parsed) {
      FUZZ_CHECK(!error.empty());
      continue;
    }
    const std::string written = winapi::registry::FormatText(tree, Root::kCurrentUser);
    Key reread;
    bool touched = false;
    FUZZ_CHECK(winapi::registry::ParseText(written, Root::kCurrentUser,
                                           winapi::registry::OtherRoots::kReject, &reread, &error,
                                           &touched));
    FUZZ_CHECK(touched);
    FUZZ_CHECK(SameTree(tree, reread));
    FUZZ_CHECK(winapi::registry::FormatText(reread, Root::kCurrentUser) == written);
    // The written text is a store of the other root only by its section names.
    Key other_root;
    FUZZ_CHECK(!winapi::registry::ParseText(written, Root::kLocalMachine,
                                            winapi::registry::OtherRoots::kReject, &other_root,
                                            &error));
  }
  return 0;
}
