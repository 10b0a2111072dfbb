// FilePath operations on arbitrary text: the invariants that tie DirName,
// BaseName, Append, TrimTrailingSeparators and SplitComponents together.
//
// Input: the path, then optionally '\n' and a component to append (UTF-8).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/files/file_path.h"
#include "base/strings/utf_string_conversions.h"
#include "fuzz/fuzz_check.h"

namespace {

using base::FilePath;

bool IsSeparator(WideChar unit) { return unit == '\\' || unit == '/'; }

bool HasSeparator(const WideString& text) {
  for (WideChar unit : text) {
    if (IsSeparator(unit)) return true;
  }
  return false;
}

// The components between separators, roots left out.
std::vector<WideString> Pieces(const WideString& text) {
  std::vector<WideString> pieces;
  WideString piece;
  for (WideChar unit : text) {
    if (IsSeparator(unit)) {
      if (!piece.empty()) pieces.push_back(piece);
      piece.clear();
    } else {
      piece += unit;
    }
  }
  if (!piece.empty()) pieces.push_back(piece);
  return pieces;
}

bool HasDriveLetter(const WideString& text) {
  return text.size() >= 2 && text[1] == ':' &&
         ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'));
}

// 'C:..' refers to the parent of the current directory on drive C.
bool ModelHasParentReference(const WideString& text) {
  for (const WideString& piece : Pieces(HasDriveLetter(text) ? text.substr(2) : text)) {
    if (piece.find_first_not_of(u". \n\r\t") == WideString::npos &&
        piece.find(u"..") != WideString::npos) {
      return true;
    }
  }
  return false;
}

void CheckPath(const FilePath& path) {
  const WideString& text = path.value();
  FUZZ_CHECK(text.find(WideChar(0)) == WideString::npos);
  FUZZ_CHECK(path == path);
  FUZZ_CHECK(FilePath(text) == path);

  const FilePath base_name = path.BaseName();
  const FilePath dir_name = path.DirName();
  // A last component that reads as a drive ('a\C:') is taken as one again.
  if (!HasDriveLetter(base_name.value())) FUZZ_CHECK(base_name.BaseName() == base_name);
  FUZZ_CHECK(!dir_name.empty());
  // The last component carries no separator unless it is a root.
  if (!FilePath::IsAllSeparators(base_name.value())) FUZZ_CHECK(!HasSeparator(base_name.value()));
  // The text only gets shorter, and DirName reaches a fixed point within as
  // many steps as the path has units.
  FUZZ_CHECK(base_name.value().size() <= text.size());
  FilePath walk = path;
  size_t steps = 0;
  while (walk.DirName() != walk) {
    FUZZ_CHECK(++steps <= text.size() + 2);
    walk = walk.DirName();
  }

  const FilePath trimmed = path.TrimTrailingSeparators();
  FUZZ_CHECK(trimmed.TrimTrailingSeparators() == trimmed);
  FUZZ_CHECK(text.compare(0, trimmed.value().size(), trimmed.value()) == 0);
  FUZZ_CHECK(trimmed.empty() == path.empty());
  FUZZ_CHECK(trimmed.BaseName() == base_name);
  FUZZ_CHECK(trimmed.DirName() == dir_name);

  FUZZ_CHECK(path.HasParentReference() == ModelHasParentReference(text));

  const bool drive = HasDriveLetter(text);
  FUZZ_CHECK((FilePath::DriveLetterIndex(text) == 1) == drive);
  const bool absolute = drive ? text.size() > 2 && IsSeparator(text[2])
                              : text.size() >= 2 && IsSeparator(text[0]) && IsSeparator(text[1]);
  FUZZ_CHECK(FilePath::IsPathAbsolute(text) == absolute);

  std::vector<WideString> components;
  path.SplitComponents(&components);
  // '.' alone gives no component and '.\' gives '.'; neither is checked
  // further.
  if (trimmed.value() == u".") return;
  FUZZ_CHECK(components.empty() == path.empty());
  WideString joined;
  for (size_t i = 0; i < components.size(); ++i) {
    FUZZ_CHECK(!components[i].empty());
    joined += components[i];
  }
  // Components hold every unit of the text but its separators (roots keep
  // theirs) and a leading '.\', which names no directory.
  WideString text_units;
  WideString joined_units;
  const bool dot_start = text.size() >= 2 && text[0] == '.' && IsSeparator(text[1]);
  for (WideChar unit : WideStringView(text).substr(dot_start ? 1 : 0)) {
    if (!IsSeparator(unit)) text_units += unit;
  }
  for (WideChar unit : joined) {
    if (!IsSeparator(unit)) joined_units += unit;
  }
  FUZZ_CHECK(text_units == joined_units);
  if (!components.empty() && !FilePath::IsAllSeparators(base_name.value())) {
    FUZZ_CHECK(components.back() == base_name.value());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const WideString text = base::WideFromUtf8(input.substr(0, newline));

  // Construction keeps what precedes the first NUL.
  const FilePath path(text);
  FUZZ_CHECK(path.value() == text.substr(0, text.find(WideChar(0))));
  CheckPath(path);
  CheckPath(path.DirName());
  CheckPath(path.BaseName());

  if (newline == std::string::npos) return 0;
  const WideString component = base::WideFromUtf8(input.substr(newline + 1));
  // A plain relative name: no separator, no drive, no NUL.
  if (component.empty() || HasSeparator(component) || component.find(':') != WideString::npos ||
      component.find(WideChar(0)) != WideString::npos || path.empty()) {
    return 0;
  }
  const FilePath appended = path.Append(component);
  CheckPath(appended);
  FUZZ_CHECK(appended.BaseName().value() == component);
  FUZZ_CHECK(appended.DirName() == path.TrimTrailingSeparators() ||
             (path.value() == u"." && appended.DirName().value() == u"."));
  return 0;
}
