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
int DriveIndex(const StringType& path) { return FilePath::DriveLetterIndex(path); }

// Position of the last separator of either kind, or -1.
int LastSeparator(const StringType& path) {
  const size_t found = path.find_last_of(FilePath::kSeparators);
  return found == StringType::npos ? -1 : static_cast<int>(found);
}

bool IsSeparatorAt(const StringType& path, int position) {
  return position >= 0 && static_cast<size_t>(position) < path.size() &&
         FilePath::IsSeparator(path[static_cast<size_t>(position)]);
}

void StripTrailingSeparators(StringType* path) {
  // S is where the root ends: 1 without a drive letter, 3 with one.
  const int start = DriveIndex(*path) + 2;
  int last_cut = -1;  // the length at which a unit was last removed
  for (int pos = static_cast<int>(path->size());
       pos > start && FilePath::IsSeparator((*path)[static_cast<size_t>(pos - 1)]); --pos) {
    // A pair of separators at the root ('\\server', 'C:\\') is kept, unless a
    // third one right after it has just gone, in which case all but one go.
    if (pos == start + 1 && last_cut != start + 2 && IsSeparatorAt(*path, start - 1)) continue;
    path->resize(static_cast<size_t>(pos - 1));
    last_cut = pos;
  }
}

}  // namespace

const FilePath::CharType FilePath::kSeparators[] = WIDE("\\/");
const FilePath::CharType FilePath::kCurrentDirectory[] = WIDE(".");
const FilePath::CharType FilePath::kParentDirectory[] = WIDE("..");

FilePath::FilePath(WideStringView path) : path_(path.substr(0, path.find(CharType(0)))) {}

bool FilePath::operator==(const FilePath& that) const {
  if (DriveLetterIndex(path_) == kNoDriveLetter || DriveLetterIndex(that.path_) == kNoDriveLetter)
    return path_ == that.path_;
  return BeginsWith(path_, that.path_.substr(0, 2), false) &&
         path_.compare(2, StringType::npos, that.path_, 2, StringType::npos) == 0;
}

FilePath FilePath::DirName() const {
  FilePath result(*this);
  StringType& text = result.path_;
  StripTrailingSeparators(&text);
  const int letter = DriveIndex(text);
  const int last = LastSeparator(text);
  if (last == -1) {
    text.resize(static_cast<size_t>(letter + 1));
  } else if (last == letter + 1) {
    text.resize(static_cast<size_t>(letter + 2));
  } else if (last == letter + 2 && IsSeparatorAt(text, letter + 1)) {
    text.resize(static_cast<size_t>(letter + 3));
  } else {
    text.resize(static_cast<size_t>(last));
  }
  StripTrailingSeparators(&text);
  if (text.empty()) return FilePath(kCurrentDirectory);
  return result;
}

FilePath FilePath::BaseName() const {
  FilePath result(*this);
  StringType& text = result.path_;
  StripTrailingSeparators(&text);
  if (DriveIndex(text) != kNoDriveLetter) text.erase(0, 2);
  const int last = LastSeparator(text);
  if (last != -1 && static_cast<size_t>(last) != text.size() - 1)
    text.erase(0, static_cast<size_t>(last) + 1);
  return result;
}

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
  FilePath current(*this);
  for (FilePath parent = current.DirName(); !(current == parent);
       current = parent, parent = current.DirName()) {
    FilePath base = current.BaseName();
    if (!IsAllSeparators(base.path_)) found.push_back(std::move(base.path_));
  }
  // What is left is the root: a separator or two, a drive letter, or ".".
  const FilePath root = current.BaseName();
  if (!root.empty() && root.path_ != kCurrentDirectory) found.push_back(root.path_);
  const FilePath top = current.DirName();
  if (DriveIndex(top.path_) != kNoDriveLetter) found.push_back(top.path_.substr(0, 2));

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

bool FilePath::IsSeparator(CharType unit) { return unit == kSeparators[0] || unit == kSeparators[1]; }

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
