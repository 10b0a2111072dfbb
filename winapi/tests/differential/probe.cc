// One program, built for Linux (with the layer) and for Windows: it makes a
// table of calls and prints one line per row, "<row>\t<answer>", in UTF-8.
// differential_test.py runs both builds (the Windows one under Wine) and
// compares their answers row by row.
//
//   differential_probe             prints the table
//   differential_probe ...         with QDIFF_CHILD_OUTPUT set (the table's
//                                  children): writes its arguments and command
//                                  line, or with "child env <name>" as its
//                                  words that variable, to the file it names;
//                                  "child exit <code>" exits with <code>,
//                                  "child abort" aborts, "child print <word>"
//                                  writes <word> to its standard output
//
// Answers hold nothing that differs between the systems by nature: the
// scratch folder's path is written as <dir>, registry keys live under a key
// of the run's own, and sizes that follow the pointer size are compared with
// the Windows size for that pointer size.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "text/test/wide_text.h"
#include "winapi/testing/scoped_temp_dir.h"
#include "winapi/windows_api.h"

namespace {

using Text = std::basic_string<WideChar>;

// UTF-8 of UTF-16 text; a unit that is not ASCII is written as \uXXXX, which
// is all the table needs and keeps the answers byte-comparable.
std::string Narrow(const Text& text) {
  // Works unit by unit, so a character outside the basic plane becomes two escapes, one for each
  // surrogate. Tabs and line feeds are escaped too, which keeps an answer on its one line of the
  // table.
  std::string out;
  for (WideChar c : text) {
    if (c >= 0x20 && c < 0x7f) {
      out.push_back(static_cast<char>(c));
    } else {
      // The longest escape is a backslash, the letter u and four digits, which with the terminator
      // makes seven characters.
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    }
  }
  return out;
}

using text::test::Widen;

// A path of the API in the form std::filesystem takes on both systems.
std::filesystem::path FsPath(Text path) {
  // A backslash is an ordinary character in a Linux file name, while a forward slash separates
  // folders on both systems.
  for (WideChar& c : path) {
    if (c == WIDE('\\')) c = WIDE('/');
  }
  return std::filesystem::path(path);
}

// Set by main before the first row is made. Placed searches for it in answers, so it must be spelt
// the way the API reports the folder.
Text g_dir;  // the scratch folder, without a trailing separator

// `text` with the scratch folder written as <dir>.
std::string Placed(Text text) {
  // The search starts again from the front after each replacement. An empty folder name would be
  // found at position 0 for ever, hence the test for it in the loop's condition.
  for (size_t at = text.find(g_dir); !g_dir.empty() && at != Text::npos; at = text.find(g_dir)) {
    text.replace(at, g_dir.size(), WIDE("<dir>"));
  }
  return Narrow(text);
}

// The tab separates the name from the answer and the line feed ends the row, so an answer must
// hold neither of them unescaped.
void Row(const std::string& name, const std::string& answer) {
  std::printf("%s\t%s\n", name.c_str(), answer.c_str());
}

std::string Error(DWORD code) { return "error " + std::to_string(code); }

// The call written as the argument has finished when this body runs, so the last error is still
// that call's own. Code placed between the call and this function could replace it.
std::string Ok(BOOL ok) { return ok ? std::string("ok") : Error(GetLastError()); }

// ---- Environment ----

std::string Variable(const WideChar* name) {
  WideChar buffer[256];
  // A length of 0 means either an empty value or a missing variable. Clearing the last error first
  // tells them apart: an empty value is printed as two quotes, a missing one with its error.
  SetLastError(0);
  const DWORD length = GetEnvironmentVariableW(name, buffer, 256);
  if (length == 0 && GetLastError() != 0) return "missing, " + Error(GetLastError());
  if (length >= 256) return "too long";
  return "\"" + Narrow(Text(buffer, length)) + "\"";
}

// The size counts the terminator, so a result of "ab" is printed with a 3 before it. A size above
// 256 says that the buffer was too small, and then its text is not used.
std::string Expanded(const WideChar* source) {
  WideChar buffer[256];
  const DWORD size = ExpandEnvironmentStringsW(source, buffer, 256);
  if (size == 0 || size > 256) return Error(GetLastError());
  return std::to_string(size) + " \"" + Narrow(buffer) + "\"";
}

// Declared early because an environment row starts a child too; the definitions stand with the
// command-line rows.
std::string ChildRun(const Text& command_line);
Text SelfPath();

// The rows share one variable and depend on their order: it is made under one spelling, read and
// overwritten under others, expanded, seen from a child and then deleted. Moving a row changes the
// answers of those after it.
void EnvironmentRows() {
  // Removes a variable inherited from the parent, so that the next row really creates it.
  SetEnvironmentVariableW(WIDE("QDIFF_A"), nullptr);
  Row("env.set.first", Ok(SetEnvironmentVariableW(WIDE("QDiff_A"), WIDE("one"))));
  Row("env.get.upper", Variable(WIDE("QDIFF_A")));
  Row("env.get.lower", Variable(WIDE("qdiff_a")));
  Row("env.set.other-case", Ok(SetEnvironmentVariableW(WIDE("QDIFF_A"), WIDE("two"))));
  Row("env.get.after-set", Variable(WIDE("QDiff_A")));
  Row("env.expand.cases", Expanded(WIDE("<%qdiff_a%|%QDIFF_A%|%QDiff_missing%>")));
  Row("env.expand.dangling", Expanded(WIDE("%qdiff_a%%")));
  // The child inherits the environment and looks the variable up under yet another spelling, which
  // shows whether names ignore case across a process start as well.
  Row("env.child.sees", ChildRun(WIDE("p child env qdiff_A")));
  Row("env.delete.other-case", Ok(SetEnvironmentVariableW(WIDE("qDIFF_a"), nullptr)));
  Row("env.get.after-delete", Variable(WIDE("QDIFF_A")));
  Row("env.child.after-delete", ChildRun(WIDE("p child env QDIFF_A")));
  Row("env.delete.missing", Ok(SetEnvironmentVariableW(WIDE("QDIFF_A"), nullptr)));
  // Windows lets a name begin with an equals sign, as the per-drive entries such as "=C:" do, but
  // not hold one further on. The rows below try both places.
  Row("env.set.equals-first", Ok(SetEnvironmentVariableW(WIDE("=QDIFF"), WIDE("eq"))));
  Row("env.get.equals-first", Variable(WIDE("=qdiff")));
  SetEnvironmentVariableW(WIDE("=QDIFF"), nullptr);
  Row("env.get.equals-after-delete", Variable(WIDE("=QDIFF")));
  Row("env.set.equals-inside", Ok(SetEnvironmentVariableW(WIDE("QDIFF=B"), WIDE("x"))));
  Row("env.set.empty-name", Ok(SetEnvironmentVariableW(WIDE(""), WIDE("x"))));
  Row("env.get.empty-name", Variable(WIDE("")));
  SetEnvironmentVariableW(WIDE("QDIFF_EMPTY"), WIDE(""));
  Row("env.get.empty-value", Variable(WIDE("QDIFF_EMPTY")));
  // Without a buffer the call returns the size needed with the terminator, so an empty but
  // existing value gives 1 where a missing one gives 0.
  Row("env.size.empty-value",
      std::to_string(GetEnvironmentVariableW(WIDE("QDIFF_EMPTY"), nullptr, 0)));
  SetEnvironmentVariableW(WIDE("QDIFF_EMPTY"), nullptr);
  // The two letters are the upper and lower case of one another outside ASCII, so the second of
  // the next two rows shows how far the folding of case reaches.
  SetEnvironmentVariableW(WIDE("QDIFF_\u00dc"), WIDE("u"));
  Row("env.get.non-ascii-exact", Variable(WIDE("QDIFF_\u00dc")));
  Row("env.get.non-ascii-other-case", Variable(WIDE("qdiff_\u00fc")));
  SetEnvironmentVariableW(WIDE("QDIFF_\u00dc"), nullptr);
  WideChar small[4];
  SetLastError(0);
  // Six letters and the terminator need seven units, and the buffer has four.
  const DWORD needed = ExpandEnvironmentStringsW(WIDE("abcdef"), small, 4);
  Row("env.expand.too-small",
      std::to_string(needed) + " " + Error(GetLastError()) + " \"" + Narrow(small) + "\"");
}

// ---- Paths and files ----

std::string FullPath(const Text& name) {
  // On success the length leaves out the terminator; when the buffer is too small it is the size
  // needed, so MAX_PATH or more means that there is no text to read. The file part points into
  // this buffer. With the scratch folder current, "a\b\..\c" gives "<dir>\a\c" and the part "c".
  WideChar buffer[MAX_PATH];
  WideChar* file_part = nullptr;
  SetLastError(0);
  const DWORD length = GetFullPathNameW(name.c_str(), MAX_PATH, buffer, &file_part);
  if (length == 0) return Error(GetLastError());
  if (length >= MAX_PATH) return "too long";
  const std::string part =
      file_part ? "part \"" + Narrow(file_part) + "\"" : std::string("no part");
  return Placed(Text(buffer, length)) + ", " + part;
}

// Only the file part of GetFullPathNameW, for names whose root differs
// between the systems (the current drive).
std::string FilePart(const Text& name) {
  // The full path is dropped on purpose: a name that begins with a separator takes its root from
  // the current drive. The part stays null when the path ends in a separator.
  WideChar buffer[MAX_PATH];
  WideChar* file_part = nullptr;
  if (GetFullPathNameW(name.c_str(), MAX_PATH, buffer, &file_part) == 0)
    return Error(GetLastError());
  return file_part ? "part \"" + Narrow(file_part) + "\"" : std::string("no part");
}

// Prints just two of the bits, so that others, such as the archive bit, cannot make the systems'
// answers differ. Each word brings a blank with it and the last blank is cut off: "directory
// read-only " loses its final character.
std::string Attributes(const Text& path) {
  SetLastError(0);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Error(GetLastError());
  std::string out;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) out += "directory ";
  if (attributes & FILE_ATTRIBUTE_READONLY) out += "read-only ";
  return out.empty() ? "file" : out.substr(0, out.size() - 1);
}

// Closes the handle at once, so a row leaves behind a file at most and no open handle that could
// block the next one. With OPEN_EXISTING it only tests whether the name can be opened for writing.
std::string Create(const Text& path, DWORD disposition, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
  SetLastError(0);
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition, attributes, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Error(GetLastError());
  CloseHandle(file);
  return "ok";
}

std::string CurrentDirectory() {
  WideChar buffer[MAX_PATH];
  const DWORD length = GetCurrentDirectoryW(MAX_PATH, buffer);
  return length == 0 || length >= MAX_PATH ? Error(GetLastError()) : Placed(Text(buffer, length));
}

// Relative names resolve against the scratch folder, which main has made current. The later rows
// build on each other: the file made as CaseFile.txt is then looked for under other spellings and
// through wildcards.
void PathRows() {
  const Text d = g_dir;
  Row("path.full.relative", FullPath(WIDE("a\\b\\..\\c")));
  Row("path.full.dots-and-blanks", FullPath(WIDE("a. . ")));
  Row("path.full.folder-dot", FullPath(WIDE("a.\\b")));
  Row("path.full.device", FullPath(WIDE("sub\\COM1.txt")));
  Row("path.full.server", FullPath(WIDE("\\\\server")));
  Row("path.full.share", FullPath(WIDE("\\\\server\\share\\x\\..\\y")));
  Row("path.full.empty", FullPath(WIDE("")));
  Row("path.full.trailing-separator", FullPath(WIDE("a\\")));
  Row("path.full.long-prefix", FullPath(WIDE("\\\\?\\") + d + WIDE("\\x")));
  Row("path.full.rooted-one-component", FilePart(WIDE("\\x")));
  Row("path.full.rooted-forward-slash", FilePart(WIDE("/etc")));
  Row("path.create.file", Create(d + WIDE("\\CaseFile.txt"), CREATE_NEW));
  Row("path.create.exists", Create(d + WIDE("\\casefile.txt"), CREATE_NEW));
  Row("path.attributes.other-case", Attributes(d + WIDE("\\CASEFILE.TXT")));
  Row("path.attributes.trailing-dot", Attributes(d + WIDE("\\CaseFile.txt.")));
  Row("path.attributes.missing", Attributes(d + WIDE("\\missing")));
  Row("path.attributes.missing-folder", Attributes(d + WIDE("\\missing\\x")));
  // Linux allows * and ? in file names and Windows does not. The next rows show that such a name
  // is neither taken literally nor matched as a pattern, which for the delete would remove
  // CaseFile.txt.
  Row("path.wildcard.attributes", Attributes(d + WIDE("\\*.txt")));
  Row("path.wildcard.open", Create(d + WIDE("\\Case?ile.txt"), OPEN_EXISTING));
  Row("path.wildcard.create", Create(d + WIDE("\\new*.txt"), CREATE_ALWAYS));
  SetLastError(0);
  Row("path.wildcard.delete", Ok(DeleteFileW((d + WIDE("\\*.txt")).c_str())));
  // The file is made and deleted with the long-path prefix but also looked up without it, so both
  // forms must lead to the same file.
  const Text prefixed = WIDE("\\\\?\\") + d + WIDE("\\prefixed.txt");
  Row("path.long-prefix.create", Create(prefixed, CREATE_NEW));
  Row("path.long-prefix.attributes", Attributes(prefixed));
  Row("path.long-prefix.plain", Attributes(d + WIDE("\\prefixed.txt")));
  Row("path.long-prefix.delete", Ok(DeleteFileW(prefixed.c_str())));
  // Made in a statement of its own, so that the file exists before its attributes are asked for.
  const std::string created = Create(d + WIDE("\\ro.txt"), CREATE_NEW, FILE_ATTRIBUTE_READONLY);
  Row("path.read-only.file", created + ", " + Attributes(d + WIDE("\\ro.txt")));
  // Writable again, so that the folder can be removed on Windows too.
  std::filesystem::permissions(FsPath(d + WIDE("\\ro.txt")), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  // Created through std::filesystem under this exact spelling, so the API has to find it as "sub"
  // and "SUB" by itself.
  const std::filesystem::path folder = FsPath(d + WIDE("\\Sub"));
  std::filesystem::create_directory(folder);
  Row("path.folder", Attributes(d + WIDE("\\sub")));
  // A folder no one may write: the kernel's /proc (Z:\proc under Wine).
  // Windows programs cannot take the write permission away from a folder
  // under Wine, which ignores the read-only attribute set on one.
  Text proc = WIDE("Z:\\proc");
  // Without a Z: drive the path is tried from the root of the current drive instead.
  if (GetFileAttributesW(proc.c_str()) == INVALID_FILE_ATTRIBUTES) proc = WIDE("\\proc");
  Row("path.read-only.folder", Attributes(proc));
  Row("path.delete.folder", Ok(DeleteFileW((d + WIDE("\\Sub")).c_str())));
  // Enters the folder under another spelling; the next row then records which spelling is reported
  // back.
  Row("path.cd.other-case", Ok(SetCurrentDirectoryW((d + WIDE("\\SUB")).c_str())));
  Row("path.cd.reported", CurrentDirectory());
  // Later rows use relative names and expect the scratch folder to be current again.
  SetCurrentDirectoryW(d.c_str());
}

// ---- Files: share modes, deletes, names, attributes, pointers ----

// Opens `path` and keeps the handle in *kept (closed by the caller), or
// closes it at once.
std::string Open(const Text& path, DWORD access, DWORD share, DWORD disposition,
                 DWORD attributes = FILE_ATTRIBUTE_NORMAL, HANDLE* kept = nullptr) {
  // Clears the last error, so that the error printed cannot be left over from an earlier call.
  // When the open fails, *kept is not written to.
  SetLastError(0);
  const HANDLE file =
      CreateFileW(path.c_str(), access, share, nullptr, disposition, attributes, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Error(GetLastError());
  if (kept) {
    *kept = file;
  } else {
    CloseHandle(file);
  }
  return "ok";
}

// The attribute bits that say something beyond "file" or "directory".
std::string AttributeBits(const Text& path) {
  // The same method as in Attributes, with the hidden and system bits added: a file with both
  // gives "hidden system".
  SetLastError(0);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Error(GetLastError());
  std::string out;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) out += "directory ";
  if (attributes & FILE_ATTRIBUTE_READONLY) out += "read-only ";
  if (attributes & FILE_ATTRIBUTE_HIDDEN) out += "hidden ";
  if (attributes & FILE_ATTRIBUTE_SYSTEM) out += "system ";
  return out.empty() ? "file" : out.substr(0, out.size() - 1);
}

// The answers joined by ", ", made in their order (the elements of a braced
// list are evaluated from left to right; the operands of + are not).
std::string Join(std::initializer_list<std::string> answers) {
  // Puts the separator before each answer but the first, so "ok" and "error 5" become "ok, error
  // 5". A step that must happen before another simply stands before it in the list.
  std::string out;
  for (const std::string& answer : answers) out += (out.empty() ? "" : ", ") + answer;
  return out;
}

// The path is the caller's to make; used inside Join, it also serves as the clean-up of the file
// that the same row created.
std::string Deleted(const Text& path) {
  SetLastError(0);
  return Ok(DeleteFileW(path.c_str()));
}

// Each group works on a file of its own in the scratch folder and deletes it at the end, so that
// groups do not disturb each other. Handles kept open between rows are what those rows test and
// must not be closed earlier.
void FileRows() {
  const Text d = g_dir;
  // An open without data access is held to no share mode and holds no other
  // open to its own.
  const Text bare = d + WIDE("\\bare.txt");
  // Stays open until the end of this group. The rows in between are only worth asking while it is.
  HANDLE without_access = nullptr;
  Row("file.access-none.create",
      Open(bare, 0, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, &without_access));
  Row("file.access-none.then-read", Open(bare, GENERIC_READ, 0, OPEN_EXISTING));
  Row("file.access-none.then-write", Open(bare, GENERIC_WRITE, 0, OPEN_EXISTING));
  // Opened without sharing anything, so the write open two rows further on meets a conflict,
  // although it offers to share reading itself.
  HANDLE reader = nullptr;
  Row("file.access-none.reader",
      Open(bare, GENERIC_READ, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, &reader));
  Row("file.access-none.beside-reader", Open(bare, 0, 0, OPEN_EXISTING));
  Row("file.access-none.write-beside-reader",
      Open(bare, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING));
  if (reader) CloseHandle(reader);
  if (without_access) CloseHandle(without_access);
  Row("file.access-none.delete", Deleted(bare));

  const Text read_only = d + WIDE("\\read-only.txt");
  // The third answer shows whether the refused delete has left the file in place with its
  // attribute.
  Row("file.delete.read-only",
      Join({Open(read_only, GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_READONLY),
            Deleted(read_only), AttributeBits(read_only)}));
  // With an error code the call does not throw if the file is already gone. The write permission
  // has to come back before the clean-up below can delete the file on Windows.
  std::error_code ignored;
  std::filesystem::permissions(FsPath(read_only), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add, ignored);
  DeleteFileW(read_only.c_str());

  // A delete while a handle that shares deletion is open: the name stays
  // until the last handle closes.
  const Text pending = d + WIDE("\\pending.txt");
  // This handle shares deletion, so the delete is accepted but cannot be completed while it is
  // open. The three rows after the delete ask about the name in that state.
  HANDLE holder = nullptr;
  Row("file.delete-pending.open", Open(pending, GENERIC_WRITE, FILE_SHARE_DELETE | FILE_SHARE_READ,
                                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, &holder));
  Row("file.delete-pending.delete", Deleted(pending));
  Row("file.delete-pending.name-stays", AttributeBits(pending));
  Row("file.delete-pending.create-new", Open(pending, GENERIC_WRITE, 7, CREATE_NEW));
  Row("file.delete-pending.reopen", Open(pending, GENERIC_READ, 7, OPEN_EXISTING));
  // Closing the last handle completes the delete; only then can the next group make a file of the
  // same name.
  if (holder) CloseHandle(holder);
  Row("file.delete-pending.after-close", AttributeBits(pending));
  // This holder shares reading but not deletion, so the delete in the same row has to be refused
  // and the file is removed after the handle is closed.
  Row("file.delete.share-no-delete", Join({Open(pending, GENERIC_WRITE, FILE_SHARE_READ,
                                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, &holder),
                                           Deleted(pending)}));
  if (holder) CloseHandle(holder);
  DeleteFileW(pending.c_str());

  // Names Windows refuses.
  const struct {
    const char* row;
    // The control entry is written as two literals because a hexadecimal escape takes all the
    // digits that follow it: in "\x01b" the b would count as one and give the single unit 0x1b.
    const WideChar* name;
  } refused[] = {
      {"less", WIDE("a<b")},
      {"greater", WIDE("a>b")},
      {"bar", WIDE("a|b")},
      {"quote", WIDE("a\"b")},
      {"tab", WIDE("a\tb")},
      {"control", WIDE("a\x01"
                       "b")},
  };
  // Linux file systems accept all of these names, so a refusal there must come from the layer. The
  // delete is tested as the third answer and also removes the file should the open have made one.
  for (const auto& name : refused) {
    const Text path = d + WIDE("\\") + name.name;
    Row(std::string("file.name.") + name.row,
        Join({Open(path, GENERIC_WRITE, 0, CREATE_NEW), AttributeBits(path), Deleted(path)}));
  }

  const Text marked = d + WIDE("\\marked.txt");
  Row("file.attributes.hidden-system", Join({Open(marked, GENERIC_WRITE, 0, CREATE_NEW,
                                                  FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
                                             AttributeBits(marked)}));
  // Attributes passed to an open count only when it creates the file, so reopening with the normal
  // attribute must not clear the two bits.
  Row("file.attributes.hidden-kept-on-open",
      Join({Open(marked, GENERIC_WRITE, 0, OPEN_EXISTING), AttributeBits(marked)}));
  DeleteFileW(marked.c_str());
  const Text plain = d + WIDE("\\plain.txt");
  Row("file.attributes.normal",
      Join({Open(plain, GENERIC_WRITE, 0, CREATE_NEW), AttributeBits(plain)}));
  DeleteFileW(plain.c_str());

  Row("file.root.drive", AttributeBits(WIDE("C:\\")));
  Row("file.root.drive-forward-slash", AttributeBits(WIDE("c:/")));

  // A component longer than 255 units.
  const Text long255 = d + WIDE("\\") + Text(255, WIDE('a'));
  // 255 units is the longest component that NTFS takes, and usual Linux file systems stop at 255
  // bytes. The rows ask about the overlong name as the last component and as a folder in the
  // middle of a path, since the two may fail with different errors.
  const Text long256 = d + WIDE("\\") + Text(256, WIDE('a'));
  Row("file.long-component.255",
      Join({Open(long255, GENERIC_WRITE, 0, CREATE_NEW), Deleted(long255)}));
  Row("file.long-component.create", Open(long256, GENERIC_WRITE, 0, CREATE_NEW));
  Row("file.long-component.open", Open(long256, GENERIC_READ, 0, OPEN_EXISTING));
  Row("file.long-component.open-below",
      Open(long256 + WIDE("\\x"), GENERIC_READ, 0, OPEN_EXISTING));
  Row("file.long-component.create-below",
      Open(long256 + WIDE("\\x"), GENERIC_WRITE, 0, CREATE_NEW));
  Row("file.long-component.attributes", AttributeBits(long256));
  Row("file.long-component.attributes-below", AttributeBits(long256 + WIDE("\\x")));
  Row("file.long-component.delete", Deleted(long256));
  SetLastError(0);
  Row("file.long-component.cd", Ok(SetCurrentDirectoryW(long256.c_str())));
  // Restores the current directory even if the call above was accepted.
  SetCurrentDirectoryW(d.c_str());

  // SetFilePointer and the last error.
  const Text seek = d + WIDE("\\seek.txt");
  HANDLE file = nullptr;
  Open(seek, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, &file);
  if (file) {
    // 1234 is a marker: if it comes back, the call left the last error alone. With a high part the
    // distance is a 64-bit number, so -1 with a high part of 0 means position 4294967295. Its low
    // half equals the value that reports failure, and only the last error tells the two apart.
    // Without a high part, -1 is a place before the start of the file, and the move fails.
    const auto moved = [file](LONG distance, bool high) {
      LONG distance_high = 0;
      SetLastError(1234);
      const DWORD at = SetFilePointer(file, distance, high ? &distance_high : nullptr, FILE_BEGIN);
      return std::to_string(at) + ", last error " + std::to_string(GetLastError());
    };
    Row("file.pointer.success-keeps-error", moved(5, false));
    Row("file.pointer.all-ones-with-high", moved(-1, true));
    Row("file.pointer.negative", moved(-1, false));
    DWORD written = 0;
    WriteFile(file, "abc", 3, &written, nullptr);
    CloseHandle(file);
  }
  // Opens the file anew, so no handle that refuses sharing may be open at this point; a failed
  // open gives "?".
  const auto size_of = [&seek]() {
    HANDLE f = nullptr;
    if (Open(seek, GENERIC_READ, 7, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, &f) != "ok")
      return std::string("?");
    const DWORD size = SetFilePointer(f, 0, nullptr, FILE_END);
    CloseHandle(f);
    return std::to_string(size) + " bytes";
  };
  // Join opens first and measures afterwards, so the second answer shows whether an open with only
  // read access has cut the file.
  Row("file.truncate.read-access",
      Join({Open(seek, GENERIC_READ, 0, TRUNCATE_EXISTING), size_of()}));
  // Makes sure that the file exists whatever the row before did to it, so that the next row tests
  // the missing access and not a missing file.
  Open(seek, GENERIC_WRITE, 0, CREATE_ALWAYS);
  Row("file.truncate.no-access", Open(seek, 0, 0, TRUNCATE_EXISTING));
  Row("file.truncate.missing", Open(d + WIDE("\\missing.txt"), GENERIC_READ, 0, TRUNCATE_EXISTING));
  DeleteFileW(seek.c_str());
}

// ---- Processes and waits ----

std::string WaitAnswer(DWORD result) {
  // Reads the last error only for a failed wait, the one result that sets it. No other API call
  // may come between the wait and this function.
  switch (result) {
    case WAIT_OBJECT_0:
      return "signalled";
    case WAIT_TIMEOUT:
      return "timeout";
    case WAIT_FAILED:
      return "failed, " + Error(GetLastError());
    default:
      return std::to_string(result);
  }
}

// Prints the value without padding, so 42 becomes 0x2a; the longest text is 0x and eight digits.
std::string Hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%lx", static_cast<unsigned long>(value));
  return text;
}

// Starts `command_line` (with `application` when given) and returns its
// exit code, or why it did not start.
std::string ExitCodeOf(const WideChar* application, const Text& command_line,
                       STARTUPINFOW* startup = nullptr, BOOL inherit = FALSE) {
  STARTUPINFOW plain = {};
  plain.cb = sizeof(plain);
  // CreateProcessW may write into the command line it is given, so it gets a copy and not the
  // caller's text.
  Text writable = command_line;
  PROCESS_INFORMATION process = {};
  // The variable alone makes the started program act as a child instead of printing a table of its
  // own. The exit, abort and print commands never open the file it names, so "-" is enough.
  SetEnvironmentVariableW(WIDE("QDIFF_CHILD_OUTPUT"), WIDE("-"));
  const BOOL started = CreateProcessW(application, &writable[0], nullptr, nullptr, inherit, 0,
                                      nullptr, nullptr, startup ? startup : &plain, &process);
  // Saved before the variable is removed, because that call may change the last error.
  const DWORD error = GetLastError();
  SetEnvironmentVariableW(WIDE("QDIFF_CHILD_OUTPUT"), nullptr);
  if (!started) return "not started, " + Error(error);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  // On Linux the first thread of a process has the process id as its thread id, on Windows the two
  // differ. The answer mentions it only when they are equal.
  const bool ids_differ = process.dwThreadId != process.dwProcessId;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return "exit " + Hex(code) + (ids_differ ? "" : ", thread id is the process id");
}

void ProcessRows() {
  const Text self = SelfPath();
  const Text quoted = WIDE("\"") + self + WIDE("\"");
  // Linux keeps the low eight bits of an exit status, which would turn 259 into 3 and 0xC0000005
  // into 5. These rows show whether the full 32 bits come through. 259 is also the value that
  // GetExitCodeProcess gives for a process still running, so here it must be reported after the
  // wait as a real exit code.
  Row("proc.exit.small", ExitCodeOf(self.c_str(), quoted + WIDE(" child exit 42")));
  Row("proc.exit.still-active-value", ExitCodeOf(self.c_str(), quoted + WIDE(" child exit 259")));
  Row("proc.exit.exception-code",
      ExitCodeOf(self.c_str(), quoted + WIDE(" child exit 0xC0000005")));
  Row("proc.exit.all-ones", ExitCodeOf(self.c_str(), quoted + WIDE(" child exit 0xFFFFFFFF")));
  Row("proc.exit.abort", ExitCodeOf(self.c_str(), quoted + WIDE(" child abort")));

  // The program found by name: the parent's folder first, ".exe" added.
  Text name = self.substr(self.rfind(WIDE('\\')) + 1);
  // Cuts off the suffix where the build has one, so that both systems search for the same bare
  // name; a later row adds ".exe" back.
  const size_t dot = name.rfind(WIDE('.'));
  if (dot != Text::npos) name.resize(dot);
  Row("proc.search.own-folder", ExitCodeOf(nullptr, name + WIDE(" child exit 7")));
  Row("proc.search.own-folder-with-exe", ExitCodeOf(nullptr, name + WIDE(".exe child exit 7")));
  Row("proc.search.missing", ExitCodeOf(nullptr, WIDE("qdiff_no_such_program child exit 7")));

  // The child's standard output goes to the file given.
  const Text output = g_dir + WIDE("\\stdout.txt");
  // The child gets the handle only if it is marked inheritable here and CreateProcessW is told to
  // inherit, which is the TRUE passed to ExitCodeOf below.
  SECURITY_ATTRIBUTES inheritable = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE file = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    // The flag makes the three handles below count, so all of them are set, though the child
    // writes only to its output.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = file;
    startup.hStdError = file;
    startup.hStdInput = file;
    const std::string ran =
        ExitCodeOf(self.c_str(), quoted + WIDE(" child print redirected"), &startup, TRUE);
    // Closed before the file is read back: the open below shares only reading and would be refused
    // while a handle with write access exists.
    CloseHandle(file);
    const HANDLE in = CreateFileW(output.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    char buffer[64];
    // Stays 0 when the file cannot be opened, so the row then shows an empty text instead of
    // unread bytes of the buffer.
    DWORD read = 0;
    if (in != INVALID_HANDLE_VALUE) {
      ReadFile(in, buffer, sizeof(buffer), &read, nullptr);
      CloseHandle(in);
    }
    Row("proc.std-handles.output", Join({ran, "file holds \"" + std::string(buffer, read) + "\""}));
    DeleteFileW(output.c_str());
  }

  // The process cannot have ended while it asks, so the wait has to run out after its 20
  // milliseconds.
  Row("proc.self.wait", WaitAnswer(WaitForSingleObject(GetCurrentProcess(), 20)));
  DWORD code = 0;
  // The call stands in its own statement because the next line reads the code it stores. For a
  // running process that is 259, printed as 0x103.
  const std::string got = Ok(GetExitCodeProcess(GetCurrentProcess(), &code));
  Row("proc.self.exit-code", got + " " + Hex(code));
  SetLastError(0);
  // The handle of the current process is a constant and not an entry that can be used up. Closing
  // it should change nothing, which the wait in the next row checks.
  Row("proc.self.close", Ok(CloseHandle(GetCurrentProcess())));
  Row("proc.self.wait-after-close", WaitAnswer(WaitForSingleObject(GetCurrentProcess(), 0)));
  Row("proc.ids.main-thread",
      GetCurrentThreadId() == GetCurrentProcessId() ? "thread id is the process id" : "differ");
  SetLastError(0);
  Row("wait.null-handle", WaitAnswer(WaitForSingleObject(nullptr, 0)));
  const Text waited = g_dir + WIDE("\\waited.txt");
  HANDLE wait_file = nullptr;
  Open(waited, GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, &wait_file);
  Row("wait.file", wait_file ? WaitAnswer(WaitForSingleObject(wait_file, 0)) : "no file");
  if (wait_file) CloseHandle(wait_file);
  DeleteFileW(waited.c_str());
}

// ---- Thread-local storage ----

void TlsRows() {
  const DWORD index = TlsAlloc();
  Row("tls.alloc", index == TLS_OUT_OF_INDEXES ? Error(GetLastError()) : "ok");
  // Null is a valid slot value, so a successful TlsGetValue clears the last error to tell it from
  // a failure. The marker 1234 shows whether that happened.
  SetLastError(1234);
  const void* fresh = TlsGetValue(index);
  const DWORD fresh_error = GetLastError();
  Row("tls.get.fresh",
      std::string(fresh ? "value" : "null") + ", last error " + std::to_string(fresh_error));
  int value = 0;
  Row("tls.set", Ok(TlsSetValue(index, &value)));
  Row("tls.get.set", TlsGetValue(index) == &value ? "the value" : "other");
  Row("tls.free", Ok(TlsFree(index)));
  SetLastError(0);
  // Windows has 1088 slots for each process, 64 and another 1024, so 5000 can never be a valid
  // index.
  const bool out_of_range_value = TlsGetValue(5000) != nullptr;
  Row("tls.get.out-of-range",
      std::string(out_of_range_value ? "value" : "null") + ", " + Error(GetLastError()));
  SetLastError(0);
  Row("tls.set.out-of-range", Ok(TlsSetValue(5000, &value)));
}

// ---- Shell folders ----

void FolderRows() {
  // The paths depend on the user and the system, so a row only says whether the folder is known,
  // and otherwise gives the result code.
  const struct {
    const char* row;
    int csidl;
  } csidls[] = {
      {"desktop", 0x0000},        {"programs", 0x0002},          {"personal", 0x0005},
      {"startup", 0x0007},        {"start-menu", 0x000b},        {"music", 0x000d},
      {"video", 0x000e},          {"desktop-directory", 0x0010}, {"fonts", 0x0014},
      {"templates", 0x0015},      {"common-start-menu", 0x0016}, {"common-programs", 0x0017},
      {"appdata", 0x001a},        {"local-appdata", 0x001c},     {"internet-cache", 0x0020},
      {"common-appdata", 0x0023}, {"windows", 0x0024},           {"system", 0x0025},
      {"program-files", 0x0026},  {"pictures", 0x0027},          {"profile", 0x0028},
  };
  for (const auto& c : csidls) {
    WideChar path[MAX_PATH];
    // Without verification the answer does not depend on whether the folder exists on the machine
    // that runs the table.
    const HRESULT result =
        SHGetFolderPathW(nullptr, c.csidl | CSIDL_FLAG_DONT_VERIFY, nullptr, 0, path);
    Row(std::string("folder.csidl.") + c.row,
        result == S_OK ? "ok" : Hex(static_cast<DWORD>(result)));
  }
  const struct {
    const char* row;
    const GUID* id;
  } known[] = {
      {"local-appdata", &FOLDERID_LocalAppData},
      {"roaming-appdata", &FOLDERID_RoamingAppData},
      {"documents", &FOLDERID_Documents},
      {"program-files", &FOLDERID_ProgramFiles},
      {"programs", &FOLDERID_Programs},
      {"application-shortcuts", &FOLDERID_ApplicationShortcuts},
  };
  for (const auto& k : known) {
    // Null from the start, so that freeing it is harmless when the call fails; CoTaskMemFree
    // accepts null.
    PWSTR path = nullptr;
    const HRESULT result = SHGetKnownFolderPath(*k.id, KF_FLAG_DONT_VERIFY, nullptr, &path);
    CoTaskMemFree(path);
    Row(std::string("folder.known.") + k.row,
        result == S_OK ? "ok" : Hex(static_cast<DWORD>(result)));
  }
}

// ---- Modules ----

std::string Loaded(const WideChar* name) {
  // Clears the error first and releases the module at once, so a row leaves no extra reference
  // behind.
  SetLastError(0);
  const HMODULE module = LoadLibraryW(name);
  if (!module) return Error(GetLastError());
  FreeLibrary(module);
  return "ok";
}

void ModuleRows() {
  const HMODULE kernel32 = LoadLibraryW(WIDE("kernel32.dll"));
  Row("module.load.kernel32", kernel32 ? "ok" : Error(GetLastError()));
  if (kernel32) {
    // Programs look up functions by name at run time, so it is not enough that they can be linked
    // against; each one must also be found through the module's handle.
    for (const char* function :
         {"GetLastError", "CreateFileW", "GetFullPathNameW", "WaitForSingleObject", "TlsAlloc",
          "CreateProcessW", "LoadLibraryExW", "GetModuleHandleExW"}) {
      Row(std::string("module.kernel32.") + function,
          GetProcAddress(kernel32, function) ? "found" : "missing");
    }
    FreeLibrary(kernel32);
  }
  Row("module.load.advapi32", Loaded(WIDE("advapi32.dll")));
  Row("module.load.shlwapi", Loaded(WIDE("shlwapi.dll")));
  Row("module.load.ole32", Loaded(WIDE("ole32.dll")));
  Row("module.load.user32", Loaded(WIDE("user32.dll")));
  const Text self = SelfPath();
  // Handle values differ from run to run, so only their equality is printed. The full path and the
  // bare name must both lead to the handle that null gives for the program.
  Row("module.handle.own-path",
      GetModuleHandleW(self.c_str()) == GetModuleHandleW(nullptr) ? "the program" : "other");
  const Text own_name = self.substr(self.rfind(WIDE('\\')) + 1);
  Row("module.handle.own-name",
      GetModuleHandleW(own_name.c_str()) == GetModuleHandleW(nullptr) ? "the program" : "other");
}

// ---- Registry ----

std::string Status(LONG status) { return status == ERROR_SUCCESS ? "ok" : Error(status); }

std::string ValueOf(HKEY key, const WideChar* name) {
  BYTE data[64];
  // The fill makes it visible which bytes the query wrote. Up to two bytes after the reported
  // size, one UTF-16 unit, are printed behind a bar: "abc" stored as 6 bytes shows 61 00 62 00 63
  // 00, the bar, and then 00 00 if a terminator was added or cc cc if not.
  std::memset(data, 0xCC, sizeof(data));
  DWORD size = sizeof(data);
  DWORD type = 0;
  const LONG status = RegQueryValueExW(key, name, nullptr, &type, data, &size);
  if (status != ERROR_SUCCESS) return Error(status);
  std::string out = "type " + std::to_string(type) + ", " + std::to_string(size) + " bytes:";
  for (DWORD i = 0; i < size + 2 && i < sizeof(data); ++i) {
    char hex[4];
    std::snprintf(hex, sizeof(hex), " %02x", data[i]);
    out += hex;
    if (i + 1 == size) out += " |";
  }
  return out;
}

// Opening with no subkey name asks for the root key itself, so the row needs no key that might be
// missing on one system.
std::string OpenRoot(HKEY root) {
  HKEY key = nullptr;
  const LONG status = RegOpenKeyExW(root, nullptr, 0, KEY_READ, &key);
  if (status == ERROR_SUCCESS) RegCloseKey(key);
  return Status(status);
}

void RegistryRows() {
  const Text path =
      WIDE("Software\\QavorinDifferential-") + Widen(std::to_string(GetCurrentProcessId()));
  HKEY key = nullptr;
  Row("reg.create", Status(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &key, nullptr)));
  // All rows below need this key, so without it the section ends after its first row.
  if (!key) return;
  // The explicit length keeps the terminator as a fourth unit, so 8 bytes include it and 6 bytes
  // stop just before it. In the other text the unit after those 6 bytes is an x, which shows
  // whether the set call looks past the size it was given.
  const Text terminated(WIDE("abc\0"), 4);
  const Text unterminated = WIDE("abcx");
  const BYTE* text = reinterpret_cast<const BYTE*>(terminated.data());
  const BYTE* bare = reinterpret_cast<const BYTE*>(unterminated.data());
  // Sets a value, then reads it back (in that order: the two calls are not
  // arguments of one expression).
  const auto set_and_read = [key](const WideChar* name, DWORD type, const BYTE* data, DWORD size) {
    const std::string set = Status(RegSetValueExW(key, name, 0, type, data, size));
    return set + ", " + ValueOf(key, name);
  };
  Row("reg.sz.size-without-terminator", set_and_read(WIDE("a"), REG_SZ, text, 6));
  Row("reg.sz.size-with-terminator", set_and_read(WIDE("b"), REG_SZ, text, 8));
  Row("reg.expand-sz.size-without-terminator", set_and_read(WIDE("c"), REG_EXPAND_SZ, text, 6));
  Row("reg.multi-sz.size-without-terminator", set_and_read(WIDE("d"), REG_MULTI_SZ, text, 6));
  Row("reg.sz.no-terminator", set_and_read(WIDE("e"), REG_SZ, bare, 6));
  Row("reg.sz.empty", set_and_read(WIDE("f"), REG_SZ, text, 0));
  Row("reg.binary.text", set_and_read(WIDE("g"), REG_BINARY, text, 6));
  // A null pointer with a size of 4 promises data that is not there, while with a size of 0 it is
  // an ordinary empty value. The two rows keep these cases apart.
  Row("reg.set.null-data-with-size",
      Status(RegSetValueExW(key, WIDE("h"), 0, REG_BINARY, nullptr, 4)));
  Row("reg.set.null-data-empty", Status(RegSetValueExW(key, WIDE("h"), 0, REG_BINARY, nullptr, 0)));
  // The reserved parameters must be zero or null. This row and the two after it pass something
  // else to see that each function refuses it.
  Row("reg.set.reserved", Status(RegSetValueExW(key, WIDE("i"), 7, REG_SZ, text, 8)));
  DWORD reserved = 0;
  DWORD size = 0;
  Row("reg.query.reserved",
      Status(RegQueryValueExW(key, WIDE("i"), &reserved, nullptr, nullptr, &size)));
  HKEY sub = nullptr;
  Row("reg.create.reserved", Status(RegCreateKeyExW(key, WIDE("sub"), 1, nullptr, 0, KEY_ALL_ACCESS,
                                                    nullptr, &sub, nullptr)));
  if (sub) RegCloseKey(sub);
  // The value was set as "b" above, so finding it shows that value names ignore case.
  Row("reg.query.other-case", ValueOf(key, WIDE("B")));
  Row("reg.query.missing", ValueOf(key, WIDE("missing")));
  Row("reg.open.leading-separator",
      Status(RegOpenKeyExW(HKEY_CURRENT_USER, WIDE("\\Software"), 0, KEY_READ, &sub)));
  Row("reg.root.classes", OpenRoot(HKEY_CLASSES_ROOT));
  Row("reg.root.users", OpenRoot(HKEY_USERS));
  Row("reg.root.current-config", OpenRoot(HKEY_CURRENT_CONFIG));
  Row("reg.root.current-user", OpenRoot(HKEY_CURRENT_USER));
  // Names: case folds for ASCII letters (and on Windows for all of
  // Unicode); a line feed in a name; the order of enumeration.
  HKEY named = nullptr;
  Row("reg.name.non-ascii.create",
      Status(RegCreateKeyExW(key, WIDE("\u00c4rger"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             &named, nullptr)));
  if (named) RegCloseKey(named);
  // Reset after the close, so that a failing call cannot leave the old handle here to be closed a
  // second time.
  named = nullptr;
  Row("reg.name.non-ascii-other-case",
      Status(RegOpenKeyExW(key, WIDE("\u00e4rger"), 0, KEY_READ, &named)));
  if (named) RegCloseKey(named);
  named = nullptr;
  Row("reg.name.line-feed.key", Status(RegCreateKeyExW(key, WIDE("a\nb"), 0, nullptr, 0,
                                                       KEY_ALL_ACCESS, nullptr, &named, nullptr)));
  if (named) RegCloseKey(named);
  Row("reg.name.line-feed.value", Status(RegSetValueExW(key, WIDE("a\nb"), 0, REG_SZ, text, 8)));
  // Removes the key with the line feed again, so that it does not turn up in the enumeration
  // below.
  RegDeleteKeyW(key, WIDE("a\nb"));
  // The keys are made in an order that is not sorted, so the enumeration tells sorting by name
  // from order of creation. Upper case, an underscore and letters outside ASCII show which
  // comparison is used.
  for (const WideChar* name :
       {WIDE("b"), WIDE("Z"), WIDE("\u00e4"), WIDE("\u00d6"), WIDE("a"), WIDE("_")}) {
    HKEY child = nullptr;
    RegCreateKeyExW(key, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr);
    if (child) RegCloseKey(child);
  }
  std::string order;
  for (DWORD index = 0;; ++index) {
    WideChar name[64];
    // The call takes the buffer's size here and replaces it with the name's length, so it must be
    // set again for each key; otherwise a short name would leave too little room for the next.
    DWORD length = 64;
    if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    order += "[" + Narrow(Text(name, length)) + "]";
  }
  Row("reg.enum.order", order);
  RegCloseKey(key);
  // The whole tree has to go, because RegDeleteKeyW refuses a key that still has subkeys. Deleting
  // the same key again afterwards shows that it is gone. The first result is stored so that the
  // two calls happen in this order.
  const std::string tree_deleted = Status(RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str()));
  Row("reg.delete", tree_deleted + ", " + Status(RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str())));
}

// ---- Command line of a started child ----

Text SelfPath() {
  WideChar self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return self;
}

// Starts this program by its path with `command_line` and returns what the
// child wrote, or why there is nothing.
std::string ChildRun(const Text& command_line) {
  const Text output = g_dir + WIDE("\\child.out");
  // Removes the answer of an earlier child, so that one that writes nothing gives "no answer" and
  // not the old text.
  DeleteFileW(output.c_str());
  SetEnvironmentVariableW(WIDE("QDIFF_CHILD_OUTPUT"), output.c_str());
  // The program is passed apart from the command line, so the first word of that line can be
  // anything, such as "p" or empty quotes, and the right program still starts.
  const Text program = SelfPath();
  Text writable = command_line;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(program.c_str(), &writable[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return "not started, " + Error(GetLastError());
  }
  // The child closes its file before it ends, so after the wait the answer is complete and can be
  // opened.
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  SetEnvironmentVariableW(WIDE("QDIFF_CHILD_OUTPUT"), nullptr);
  const HANDLE file = CreateFileW(output.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "no answer";
  char buffer[4096];
  DWORD read = 0;
  ReadFile(file, buffer, sizeof(buffer), &read, nullptr);
  CloseHandle(file);
  DeleteFileW(output.c_str());
  return std::string(buffer, read);
}

// The words "child args" match no command of Child, so it reports what it received. The line p
// child args "a b" c gives [p][child][args][a b][c], then " from " and the line itself. The first
// rows vary the program word, which follows other quoting rules than the words after it.
void CommandLineRows() {
  const struct {
    const char* row;
    const char* line;
  } cases[] = {
      {"cmd.program.quotes-inside", "p\"q\"r child args x"},
      {"cmd.program.quoted-then-more", "\"p q\"r child args x"},
      {"cmd.program.empty-quotes", "\"\" child args x"},
      {"cmd.program.backslash-quote", "p\\\"q r\" child args x"},
      {"cmd.program.tab", "p\tchild args x"},
      {"cmd.args.plain", "p child args a b"},
      {"cmd.args.quoted", "p child args \"a b\" c"},
      {"cmd.args.empty", "p child args \"\" x"},
      {"cmd.args.three-quotes", "p child args \"\"\""},
      {"cmd.args.four-quotes", "p child args \"\"\"\" x"},
      {"cmd.args.doubled-inside", "p child args \"a\"\"b c\" d"},
      {"cmd.args.doubled-outside", "p child args a\"\"b c"},
      {"cmd.args.backslashes-quote", "p child args a\\\\\\\"b c"},
      {"cmd.args.even-backslashes", "p child args \"a\\\\\" b"},
      {"cmd.args.backslashes-alone", "p child args a\\\\b c\\"},
      {"cmd.args.mixed", "p child args \"a\"b\"c d\" e"},
      {"cmd.args.unterminated", "p child args \"a b"},
      {"cmd.args.blanks", "p child args   a\t\tb  "},
  };
  for (const auto& c : cases) Row(c.row, ChildRun(Widen(c.line)));
}

// The child: its arguments as [word] each and the command line it got, or
// with "env <name>" the variable as it sees it.
int Child(int argc, char** argv) {
  // Each command needs its exact number of words; anything else falls through to the general
  // answer below.
  if (argc == 4 && std::strcmp(argv[1], "child") == 0 && std::strcmp(argv[2], "exit") == 0) {
    // Base 0 reads 42 and 259 as decimal and 0xC0000005 as hexadecimal. Values above the range of
    // int keep their 32 bits and are returned as negative numbers.
    return static_cast<int>(std::strtoul(argv[3], nullptr, 0));
  }
  if (argc == 3 && std::strcmp(argv[1], "child") == 0 && std::strcmp(argv[2], "abort") == 0) {
    std::abort();
  }
  if (argc == 4 && std::strcmp(argv[1], "child") == 0 && std::strcmp(argv[2], "print") == 0) {
    // Writes no line feed, so the parent finds exactly the word in the file.
    std::fputs(argv[3], stdout);
    std::fflush(stdout);
    return 0;
  }
  WideChar output[MAX_PATH];
  // Read only here, after the commands that need no file, which is why ExitCodeOf can set the
  // variable to a mere placeholder.
  const DWORD length = GetEnvironmentVariableW(WIDE("QDIFF_CHILD_OUTPUT"), output, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 2;
  std::string answer;
  if (argc == 4 && std::strcmp(argv[1], "child") == 0 && std::strcmp(argv[2], "env") == 0) {
    // Uses the same function as the parent's rows, so a missing variable is described in the same
    // words in both processes.
    answer = Variable(Widen(argv[3]).c_str());
  } else {
    for (int i = 0; i < argc; ++i) answer += std::string("[") + argv[i] + "]";
    answer += " from " + Narrow(GetCommandLineW());
  }
  const HANDLE file =
      CreateFileW(output, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  WriteFile(file, answer.data(), static_cast<DWORD>(answer.size()), &written, nullptr);
  CloseHandle(file);
  return 0;
}

// ---- Constants ----

template <typename T>
std::string TypeOf(T) {
  // Only the argument's type matters. A constant written as 2L would give "4 signed" on Windows
  // but "8 signed" on 64-bit Linux, where long is wider; such a difference changes comparisons and
  // the choice of overloads.
  return std::to_string(sizeof(T)) + (std::is_signed<T>::value ? " signed" : " unsigned");
}

void ConstantRows() {
  Row("const.error", TypeOf(ERROR_FILE_NOT_FOUND));
  Row("const.error-success", TypeOf(ERROR_SUCCESS));
  Row("const.wait-object", TypeOf(WAIT_OBJECT_0));
  Row("const.wait-timeout", TypeOf(WAIT_TIMEOUT));
  Row("const.wait-failed", TypeOf(WAIT_FAILED));
  Row("const.infinite", TypeOf(INFINITE));
  Row("const.file-attribute", TypeOf(FILE_ATTRIBUTE_DIRECTORY));
  Row("const.generic-read", TypeOf(GENERIC_READ));
  Row("const.reg-sz", TypeOf(REG_SZ));
  // Both pointer sizes give the same words when the size is right, so a 32-bit and a 64-bit build
  // can be compared.
  Row("const.critical-section", sizeof(CRITICAL_SECTION) == (sizeof(void*) == 8 ? 40u : 24u)
                                    ? "the Windows size"
                                    : std::to_string(sizeof(CRITICAL_SECTION)));
}

}  // namespace

// The test for a child comes before everything else. Children inherit the variable from ChildRun
// or ExitCodeOf, and without this test each of them would make its own table and start children in
// turn.
int main(int argc, char** argv) {
  // A child, whatever words its command line gave it.
  if (GetEnvironmentVariableW(WIDE("QDIFF_CHILD_OUTPUT"), nullptr, 0) != 0)
    return Child(argc, argv);
  // The scratch folder, below the temporary folder, and the current
  // directory while the table is made.
  const winapi::testing::ScopedTempDir scratch("qavorin-differential-");
  g_dir = scratch.wide_path();
  // The layer reports the folder's real path; so does Windows for the path
  // it was given, which may use a short or differently spelt form.
  WideChar full[MAX_PATH];
  if (GetFullPathNameW(g_dir.c_str(), MAX_PATH, full, nullptr) < MAX_PATH) g_dir = full;
  // Must come before the rows, since those with relative names expect them to resolve below the
  // scratch folder.
  SetCurrentDirectoryW(g_dir.c_str());

  ConstantRows();
  EnvironmentRows();
  PathRows();
  FileRows();
  ProcessRows();
  TlsRows();
  FolderRows();
  ModuleRows();
  RegistryRows();
  CommandLineRows();

  // Out of the folder, which Windows does not remove while it is current.
  SetCurrentDirectoryW(scratch.Child(WIDE("..")).c_str());
  std::fflush(stdout);
  return 0;
}
