// The reader of registry-file text (the format of exported registry files):
// into a tree, decoded or with its value lines kept as text (whole or piece
// by piece), or line by line into a sink. Not part of the layer's interface.
// The grammar is grammar.cc's, which every entry reads with; reading with
// the value lines kept as text takes the lines the store wrote through its
// fast check (internal/store_lines.h) first; PieceParser is piece_reader.cc's.
#ifndef WINAPI_POSIX_REGISTRY_FORMAT_PARSER_H_
#define WINAPI_POSIX_REGISTRY_FORMAT_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "winapi/posix/registry_format/deferred_text.h"
#include "winapi/posix/registry_format/tree.h"
#include "winapi/posix/types.h"

namespace winapi {
namespace registry {

// What to do with sections of a root other than the one being read: a store
// holds one root only, an import file may hold both.
enum class OtherRoots { kReject, kSkip };

// Applies registry-file text to `tree` (the root key of `root`): sections
// create keys, "[-...]" deletes a key, "name"=- deletes a value. Accepts
// UTF-8 (with or without a byte-order mark) and UTF-16LE with its mark, CR LF
// or LF line ends, ';' comments, and hex lists continued with a trailing '\'.
// Empty text is an empty root. Names and depths beyond the limits of tree.h, and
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

}  // namespace registry
}  // namespace winapi

#endif  // WINAPI_POSIX_REGISTRY_FORMAT_PARSER_H_
