// FilePath: a Windows file-system path as a value.
//
// Purely textual: nothing here touches the file system, and the results are
// the same on every platform. Both the backslash and the slash separate
// components; the backslash is the one operations insert. A drive letter
// ('C:') and a leading pair of separators ('\\server') are kept as roots.
//
// The text never holds a NUL unit: every way of building a FilePath keeps
// only what precedes the first one. Operations never change their operand.
#ifndef BASE_FILES_FILE_PATH_H_
#define BASE_FILES_FILE_PATH_H_

#include <string>
#include <string_view>
#include <vector>

#include "text/wide.h"

namespace base {

class FilePath {
 public:
  typedef WideString StringType;
  typedef WideChar CharType;

  // "\\/": the backslash first, as it is the one that gets inserted.
  static const CharType kSeparators[];
  static const CharType kCurrentDirectory[];  // "."
  static const CharType kParentDirectory[];   // ".."
  static constexpr CharType kDriveLetterDelimiter = ':';
  // What DriveLetterIndex returns for a path without a drive letter.
  static constexpr int kNoDriveLetter = -1;

  FilePath() = default;
  // Keeps the text up to, not including, its first NUL unit.
  explicit FilePath(WideStringView path);

  const StringType& value() const { return path_; }
  bool empty() const { return path_.empty(); }

  // Drive letters compare without regard to ASCII case, everything else unit
  // for unit: 'C:\a' == 'c:\a', 'C:\a' != 'C:\A', 'ab' != 'AB'.
  bool operator==(const FilePath& that) const;
  bool operator!=(const FilePath& that) const { return !(*this == that); }

  // The directory part: 'C:\a\b' -> 'C:\a', 'C:\a' -> 'C:\', 'C:a' -> 'C:',
  // '\\server' -> '\\'. A path with no directory part ('a', '') gives ".".
  FilePath DirName() const;
  // The last component: 'C:\a\b' -> 'b', 'a\b\' -> 'b', 'C:' -> '',
  // 'C:\' -> '\', '\\' -> '\\'.
  FilePath BaseName() const;
  // The path with `component` (cut at its first NUL) added after one
  // backslash where one is needed: 'C:\a' + 'b' -> 'C:\a\b', 'C:' + 'b' ->
  // 'C:b', "." + 'b' -> 'b'. An absolute component is a programming error
  // (reported by a check) and is appended as text all the same.
  FilePath Append(WideStringView component) const;
  // Append of 8-bit text widened one unit per byte; meant for ASCII, and
  // other bytes are reported by a check.
  FilePath AppendASCII(std::string_view component) const;
  // Without trailing separators, roots kept: 'a\\' -> 'a', 'C:\' and '\\'
  // stay, '\\\' -> '\', 'C:\\\' -> 'C:\'.
  FilePath TrimTrailingSeparators() const;
  // Fills `components` from the drive letter and root to the last component:
  // 'C:\a\b' -> 'C:', '\', 'a', 'b'; '\\server\share' -> '\\', 'server',
  // 'share'. A null pointer is a programming error and does nothing.
  void SplitComponents(std::vector<StringType>* components) const;
  // Whether some component is made only of ". \n\r\t" and holds "..", as
  // 'a\..\b' and 'a\ ..\b' do and 'a\..b\c' does not.
  bool HasParentReference() const;

  static bool IsSeparator(CharType unit);
  // 1 when `path` starts with an ASCII letter and ':', else kNoDriveLetter.
  static int DriveLetterIndex(WideStringView path);
  // 'C:\x' and '\\server' are absolute; 'C:', 'C:x' and '\x' are not.
  static bool IsPathAbsolute(WideStringView path);
  // True when every unit is a separator, so also for the empty text.
  static bool IsAllSeparators(WideStringView path);

 private:
  StringType path_;
};

}  // namespace base

#endif  // BASE_FILES_FILE_PATH_H_
