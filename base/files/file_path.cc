#include "base/files/file_path.h"

#include <algorithm>

#include "base/logging.h"
#include "base/strings/string_util.h"
#include "base/strings/utf_string_conversions.h"

namespace base {

namespace {

typedef FilePath::StringType StringType;

// Where the root of `path` starts, counted as in DriveLetterIndex: -1 for a
// path without a drive letter, so that positions derived from it (L + 1 ...)
// put such a root at position 0.
int DriveIndex(WideStringView path) { return FilePath::DriveLetterIndex(path); }

// Position of the last separator of either kind, or -1.
int LastSeparator(WideStringView path) {
  const size_t found = path.find_last_of(FilePath::kSeparators);
  return found == WideStringView::npos ? -1 : static_cast<int>(found);
}

bool IsSeparatorAt(WideStringView path, int position) {
  return position >= 0 && static_cast<size_t>(position) < path.size() &&
         FilePath::IsSeparator(path[static_cast<size_t>(position)]);
}

// The length `path` keeps once its trailing separators are stripped.
size_t StrippedLength(WideStringView path) {
  // S is where the root ends: 1 without a drive letter, 3 with one.
  const int start = DriveIndex(path) + 2;
  int last_cut = -1;  // the length at which a unit was last removed
  int length = static_cast<int>(path.size());
  for (int pos = length; pos > start && FilePath::IsSeparator(path[static_cast<size_t>(pos - 1)]);
       --pos) {
    // A pair of separators at the root ('\\server', 'C:\\') is kept, unless a
    // third one right after it has just gone, in which case all but one go.
    if (pos == start + 1 && last_cut != start + 2 && IsSeparatorAt(path, start - 1)) continue;
    length = pos - 1;
    last_cut = pos;
  }
  return static_cast<size_t>(length);
}

void StripTrailingSeparators(StringType* path) { path->resize(StrippedLength(*path)); }

// DirName and BaseName on views: the directory is a prefix of `path` (or
// "."), the base name a part of it, so that walking up a path copies nothing.
WideStringView DirNameOf(WideStringView path) {
  WideStringView text = path.substr(0, StrippedLength(path));
  const int letter = DriveIndex(text);
  const int last = LastSeparator(text);
  size_t keep;
  if (last == -1) {
    keep = static_cast<size_t>(letter + 1);
  } else if (last == letter + 1) {
    keep = static_cast<size_t>(letter + 2);
  } else if (last == letter + 2 && IsSeparatorAt(text, letter + 1)) {
    keep = static_cast<size_t>(letter + 3);
  } else {
    keep = static_cast<size_t>(last);
  }
  text = text.substr(0, keep);
  text = text.substr(0, StrippedLength(text));
  return text.empty() ? WideStringView(FilePath::kCurrentDirectory) : text;
}

WideStringView BaseNameOf(WideStringView path) {
  WideStringView text = path.substr(0, StrippedLength(path));
  if (DriveIndex(text) != FilePath::kNoDriveLetter) text.remove_prefix(2);
  const int last = LastSeparator(text);
  if (last != -1 && static_cast<size_t>(last) != text.size() - 1)
    text.remove_prefix(static_cast<size_t>(last) + 1);
  return text;
}

// Paths are equal when their texts are, except that drive letters match in
// either case.
bool SamePath(WideStringView a, WideStringView b) {
  if (DriveIndex(a) == FilePath::kNoDriveLetter || DriveIndex(b) == FilePath::kNoDriveLetter)
    return a == b;
  return BeginsWith(a, b.substr(0, 2), false) && a.substr(2) == b.substr(2);
}

}  // namespace

const FilePath::CharType FilePath::kSeparators[] = WIDE("\\/");
const FilePath::CharType FilePath::kCurrentDirectory[] = WIDE(".");
const FilePath::CharType FilePath::kParentDirectory[] = WIDE("..");

FilePath::FilePath(WideStringView path) : path_(path.substr(0, path.find(CharType(0)))) {}

bool FilePath::operator==(const FilePath& that) const { return SamePath(path_, that.path_); }

FilePath FilePath::DirName() const { return FilePath(DirNameOf(path_)); }

FilePath FilePath::BaseName() const { return FilePath(BaseNameOf(path_)); }

FilePath FilePath::Append(WideStringView component) const {
  const WideStringView appended = component.substr(0, component.find(CharType(0)));
  CHECK_TEXT_AT("files\\file_path", 462, !IsPathAbsolute(appended), "!IsPathAbsolute(*appended)");

  if (path_ == kCurrentDirectory) return FilePath(appended);

  FilePath result(*this);
  StringType& text = result.path_;
  StripTrailingSeparators(&text);
  // No separator after a bare drive letter: 'C:' + 'b' is 'C:b', on the
  // drive's current directory, not 'C:\b'.
  if (!appended.empty() && !text.empty() && !IsSeparator(text.back()) &&
      static_cast<int>(text.size()) != DriveIndex(text) + 1) {
    text.push_back(kSeparators[0]);
  }
  text.append(appended.data(), appended.size());
  return result;
}

FilePath FilePath::AppendASCII(std::string_view component) const {
  CHECK_TEXT_AT("files\\file_path", 501, IsStringASCII(component), "IsStringASCII(component)");
  return Append(WideFromAscii(component));
}

FilePath FilePath::TrimTrailingSeparators() const {
  FilePath result(*this);
  StripTrailingSeparators(&result.path_);
  return result;
}

void FilePath::SplitComponents(std::vector<StringType>* components) const {
  CHECK_TEXT_AT("files\\file_path", 219, components, "components");
  if (!components) return;
  components->clear();
  if (path_.empty()) return;

  std::vector<StringType> found;
  WideStringView current(path_);
  for (WideStringView parent = DirNameOf(current); !SamePath(current, parent);
       current = parent, parent = DirNameOf(current)) {
    const WideStringView base = BaseNameOf(current);
    if (!IsAllSeparators(base)) found.emplace_back(base);
  }
  // What is left is the root: a separator or two, a drive letter, or ".".
  const WideStringView root = BaseNameOf(current);
  if (!root.empty() && root != kCurrentDirectory) found.emplace_back(root);
  const WideStringView top = DirNameOf(current);
  if (DriveIndex(top) != kNoDriveLetter) found.emplace_back(top.substr(0, 2));

  components->assign(found.rbegin(), found.rend());
}

bool FilePath::HasParentReference() const {
  std::vector<StringType> components;
  SplitComponents(&components);
  static const CharType kDotsAndBlanks[] = WIDE(". \n\r\t");
  for (const StringType& component : components) {
    if (component.find_first_not_of(kDotsAndBlanks) == StringType::npos &&
        component.find(kParentDirectory) != StringType::npos) {
      return true;
    }
  }
  return false;
}

bool FilePath::IsSeparator(CharType unit) {
  return unit == kSeparators[0] || unit == kSeparators[1];
}

int FilePath::DriveLetterIndex(WideStringView path) {
  if (path.size() < 2 || path[1] != kDriveLetterDelimiter) return kNoDriveLetter;
  const CharType letter = path[0];
  const bool ascii_letter = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
  return ascii_letter ? 1 : kNoDriveLetter;
}

bool FilePath::IsPathAbsolute(WideStringView path) {
  if (DriveLetterIndex(path) != kNoDriveLetter) return path.size() > 2 && IsSeparator(path[2]);
  return path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
}

bool FilePath::IsAllSeparators(WideStringView path) {
  return std::all_of(path.begin(), path.end(), IsSeparator);
}

}  // namespace base
