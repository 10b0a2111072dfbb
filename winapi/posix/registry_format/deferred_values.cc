#include "winapi/posix/registry_format/deferred_values.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "winapi/posix/core/text.h"
#include "winapi/posix/registry_format/internal/decode.h"
#include "winapi/posix/registry_format/internal/quoted.h"
#include "winapi/posix/registry_format/internal/read_back.h"
#include "winapi/posix/registry_format/internal/syntax.h"

namespace winapi {
namespace registry {

namespace {

// Where the values of checked value text start (offsets from `base`): at
// the first character of each line that is neither blank, nor a comment,
// nor the continuation of a hex list (the line before ends in a backslash).
void FindValueLines(std::string_view text, const char* base, LineStarts* lines) {
  bool continued = false;
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  while (at < end) {
    const auto* feed =
        static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
    if (!feed) feed = end;
    const char* first = at;
    while (first < feed && IsSpace(*first)) ++first;
    const char* last = feed;
    while (last > first && IsSpace(last[-1])) --last;
    if (continued) {
      continued = last > first && last[-1] == '\\';
    } else if (last > first && *first != ';') {
      // Within a text of at most kMaxTextBytes.
      lines->push_back(static_cast<uint32_t>(first - base));
      continued = last[-1] == '\\';
    }
    at = feed + 1;
  }
}

}  // namespace

bool ReadBack(const Key& key) {
  // Its lazy part is filled under the source's lock, through the const key
  // that threads share.
  const UndecodedValues& undecoded = key.undecoded;
  if (!undecoded.source) return true;
  std::lock_guard<std::mutex> hold(undecoded.source->read_back_lock());
  if (undecoded.pending.empty()) return true;
  // Once one key found the file changed, no other key trusts it either: the
  // keys already read back and those not yet would mix two files.
  if (undecoded.source->stale()) return false;
  const uint64_t begin = undecoded.pending.front().first;
  const uint64_t end = uint64_t{undecoded.pending.back().first} + undecoded.pending.back().second;
  auto text = std::make_unique<std::string>();
  uint64_t check = 0;
  const bool read = undecoded.source->ReadAt(begin, static_cast<size_t>(end - begin), text.get());
  if (read) {
    undecoded.pending.ForEach([&](const PendingPieces::Piece& at) {
      check = CheckText(std::string_view(text->data() + (at.first - begin), at.second), check);
    });
  }
  if (!read || check != undecoded.pending.check()) {
    // Other bytes lie where the key's lines were: the file was rewritten in
    // place. The key keeps its pieces and gets no values.
    undecoded.source->MarkStale();
    return false;
  }
  undecoded.pending.ForEach([&](const PendingPieces::Piece& at) {
    const std::string_view piece(text->data() + (at.first - begin), at.second);
    undecoded.pieces.push_back(piece);
    FindValueLines(piece, text->data(), &undecoded.lines);
  });
  undecoded.read_back = std::move(text);
  undecoded.pending.clear();
  return true;
}

bool ReadBackFailed(const Key& key) {
  return key.undecoded.source && key.undecoded.source->stale();
}

std::vector<Value> ValuesOf(const Key& key) {
  ReadBack(key);
  if (key.undecoded.pieces.empty()) return key.values;
  Key decoded;
  DecodeInto(key.undecoded.pieces, &decoded);
  return std::move(decoded.values);
}

std::optional<Value> LookUpValue(const Key& key, std::u16string_view name) {
  ReadBack(key);
  if (key.undecoded.pieces.empty()) {
    const Value* value = FindValue(&key, name);
    return value ? std::optional<Value>(*value) : std::nullopt;
  }
  // A name the layer would not store (with a CR, say) can still be in a
  // file written by hand, and is found there as the decoded tree finds it.
  const std::u16string folded = internal::FoldedAsciiCase(name);
  const std::string folded_utf8 = internal::Utf8FromUtf16(folded);
  // A name of plain ASCII without quotes or backslashes is compared with the
  // line as it stands; others are decoded first.
  const bool plain = std::all_of(folded_utf8.begin(), folded_utf8.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80 && c != '"' && c != '\\';
  });
  const size_t length = folded_utf8.size();
  // Setting bit 5 turns 'A'..'Z' into 'a'..'z': a plain name's first byte
  // rules out most lines at a glance (every value line has a second byte).
  // The default value is written "" or @.
  const char first = length ? static_cast<char>(folded_utf8[0] | 0x20) : '"';
  const bool default_value = plain && length == 0;
  const LineStarts& lines = key.undecoded.lines;
  const char* const base = key.undecoded.pieces.front().data();
  auto piece = key.undecoded.pieces.end() - 1;
  std::string written;
  // The last line that names the value decides: it sets or deletes it.
  for (size_t i = lines.size(); i-- > 0;) {
    const char* begin = base + lines[i];
    if (plain && (begin[1] | 0x20) != first && !(default_value && *begin == '@')) continue;
    while (begin < piece->data()) --piece;
    // The value's lines: up to the next value's, or the end of its piece.
    const char* end = piece->data() + piece->size();
    if (i + 1 < lines.size()) end = std::min(end, base + lines[i + 1]);
    const std::string_view line(begin, static_cast<size_t>(end - begin));
    bool same;
    if (plain) {
      // The default value is written @ or "". A name without escapes is
      // the text between the quotes as it stands.
      same = line.front() == '@'
                 ? length == 0
                 : line.size() > length + 1 && line[length + 1] == '"' &&
                       internal::EqualsIgnoringAsciiCase(line.substr(1, length), folded_utf8);
    } else {
      written.clear();
      size_t at = 0;
      Backslashes backslashes(line);
      if (line.front() == '"' && !ParseQuoted(line, &at, &written, &backslashes)) continue;
      const bool ascii = std::all_of(written.begin(), written.end(),
                                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
      same = ascii ? internal::EqualsIgnoringAsciiCase(written, folded_utf8)
                   : internal::FoldedAsciiCase(internal::Utf16FromUtf8(written)) == folded;
    }
    if (!same) continue;
    Key decoded;
    DecodeFirstValue(line, &decoded);
    if (decoded.values.empty()) return std::nullopt;  // deleted
    return std::move(decoded.values.front());
  }
  return std::nullopt;
}

}  // namespace registry
}  // namespace winapi
