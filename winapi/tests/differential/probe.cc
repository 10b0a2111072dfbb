// One program, built for Linux (with the layer) and for Windows: it makes a
// table of calls and prints one line per row, "<row>\t<answer>", in UTF-8.
// differential_test.py runs both builds (the Windows one under Wine) and
// compares their answers row by row.
//
//   differential_probe             prints the table
//   differential_probe ...         with QDIFF_CHILD_OUTPUT set (the table's
//                                  children): writes its arguments and command
//                                  line, or with "child env <name>" as its
//                                  words that variable, to the file it names
//
// Answers hold nothing that differs between the systems by nature: the
// scratch folder's path is written as <dir>, registry keys live under a key
// of the run's own, and sizes that follow the pointer size are compared with
// the Windows size for that pointer size.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "winapi/testing/scoped_temp_dir.h"
#include "winapi/windows_api.h"

namespace {

using Text = std::basic_string<WideChar>;

// UTF-8 of UTF-16 text; a unit that is not ASCII is written as \uXXXX, which
// is all the table needs and keeps the answers byte-comparable.
std::string Narrow(const Text& text) {
  std::string out;
  for (WideChar c : text) {
    if (c >= 0x20 && c < 0x7f) {
      out.push_back(static_cast<char>(c));
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    }
  }
  return out;
}

Text Widen(const std::string& ascii) { return Text(ascii.begin(), ascii.end()); }

// A path of the API in the form std::filesystem takes on both systems.
std::filesystem::path FsPath(Text path) {
  for (WideChar& c : path) {
    if (c == WIDE('\\')) c = WIDE('/');
  }
  return std::filesystem::path(path);
}

Text g_dir;  // the scratch folder, without a trailing separator

// `text` with the scratch folder written as <dir>.
std::string Placed(Text text) {
  for (size_t at = text.find(g_dir); !g_dir.empty() && at != Text::npos; at = text.find(g_dir)) {
    text.replace(at, g_dir.size(), WIDE("<dir>"));
  }
  return Narrow(text);
}

void Row(const std::string& name, const std::string& answer) {
  std::printf("%s\t%s\n", name.c_str(), answer.c_str());
}

std::string Error(DWORD code) { return "error " + std::to_string(code); }

std::string Ok(BOOL ok) { return ok ? std::string("ok") : Error(GetLastError()); }

// ---- Environment ----

std::string Variable(const WideChar* name) {
  WideChar buffer[256];
  SetLastError(0);
  const DWORD length = GetEnvironmentVariableW(name, buffer, 256);
  if (length == 0 && GetLastError() != 0) return "missing, " + Error(GetLastError());
  if (length >= 256) return "too long";
  return "\"" + Narrow(Text(buffer, length)) + "\"";
}

std::string Expanded(const WideChar* source) {
  WideChar buffer[256];
  const DWORD size = ExpandEnvironmentStringsW(source, buffer, 256);
  if (size == 0 || size > 256) return Error(GetLastError());
  return std::to_string(size) + " \"" + Narrow(buffer) + "\"";
}

std::string ChildRun(const Text& command_line);

void EnvironmentRows() {
  SetEnvironmentVariableW(WIDE("QDIFF_A"), nullptr);
  Row("env.set.first", Ok(SetEnvironmentVariableW(WIDE("QDiff_A"), WIDE("one"))));
  Row("env.get.upper", Variable(WIDE("QDIFF_A")));
  Row("env.get.lower", Variable(WIDE("qdiff_a")));
  Row("env.set.other-case", Ok(SetEnvironmentVariableW(WIDE("QDIFF_A"), WIDE("two"))));
  Row("env.get.after-set", Variable(WIDE("QDiff_A")));
  Row("env.expand.cases", Expanded(WIDE("<%qdiff_a%|%QDIFF_A%|%QDiff_missing%>")));
  Row("env.expand.dangling", Expanded(WIDE("%qdiff_a%%")));
  Row("env.child.sees", ChildRun(WIDE("p child env qdiff_A")));
  Row("env.delete.other-case", Ok(SetEnvironmentVariableW(WIDE("qDIFF_a"), nullptr)));
  Row("env.get.after-delete", Variable(WIDE("QDIFF_A")));
  Row("env.child.after-delete", ChildRun(WIDE("p child env QDIFF_A")));
  Row("env.delete.missing", Ok(SetEnvironmentVariableW(WIDE("QDIFF_A"), nullptr)));
  Row("env.set.equals-first", Ok(SetEnvironmentVariableW(WIDE("=QDIFF"), WIDE("eq"))));
  Row("env.get.equals-first", Variable(WIDE("=qdiff")));
  SetEnvironmentVariableW(WIDE("=QDIFF"), nullptr);
  Row("env.get.equals-after-delete", Variable(WIDE("=QDIFF")));
  Row("env.set.equals-inside", Ok(SetEnvironmentVariableW(WIDE("QDIFF=B"), WIDE("x"))));
  Row("env.set.empty-name", Ok(SetEnvironmentVariableW(WIDE(""), WIDE("x"))));
  Row("env.get.empty-name", Variable(WIDE("")));
  SetEnvironmentVariableW(WIDE("QDIFF_EMPTY"), WIDE(""));
  Row("env.get.empty-value", Variable(WIDE("QDIFF_EMPTY")));
  Row("env.size.empty-value", std::to_string(GetEnvironmentVariableW(WIDE("QDIFF_EMPTY"), nullptr, 0)));
  SetEnvironmentVariableW(WIDE("QDIFF_EMPTY"), nullptr);
  SetEnvironmentVariableW(WIDE("QDIFF_\u00dc"), WIDE("u"));
  Row("env.get.non-ascii-exact", Variable(WIDE("QDIFF_\u00dc")));
  Row("env.get.non-ascii-other-case", Variable(WIDE("qdiff_\u00fc")));
  SetEnvironmentVariableW(WIDE("QDIFF_\u00dc"), nullptr);
  WideChar small[4];
  SetLastError(0);
  const DWORD needed = ExpandEnvironmentStringsW(WIDE("abcdef"), small, 4);
  Row("env.expand.too-small", std::to_string(needed) + " " + Error(GetLastError()) + " \"" +
                                  Narrow(small) + "\"");
}

// ---- Paths and files ----

std::string FullPath(const Text& name) {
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

std::string Attributes(const Text& path) {
  SetLastError(0);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Error(GetLastError());
  std::string out;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) out += "directory ";
  if (attributes & FILE_ATTRIBUTE_READONLY) out += "read-only ";
  return out.empty() ? "file" : out.substr(0, out.size() - 1);
}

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
  Row("path.create.file", Create(d + WIDE("\\CaseFile.txt"), CREATE_NEW));
  Row("path.create.exists", Create(d + WIDE("\\casefile.txt"), CREATE_NEW));
  Row("path.attributes.other-case", Attributes(d + WIDE("\\CASEFILE.TXT")));
  Row("path.attributes.trailing-dot", Attributes(d + WIDE("\\CaseFile.txt.")));
  Row("path.attributes.missing", Attributes(d + WIDE("\\missing")));
  Row("path.attributes.missing-folder", Attributes(d + WIDE("\\missing\\x")));
  Row("path.wildcard.attributes", Attributes(d + WIDE("\\*.txt")));
  Row("path.wildcard.open", Create(d + WIDE("\\Case?ile.txt"), OPEN_EXISTING));
  Row("path.wildcard.create", Create(d + WIDE("\\new*.txt"), CREATE_ALWAYS));
  SetLastError(0);
  Row("path.wildcard.delete", Ok(DeleteFileW((d + WIDE("\\*.txt")).c_str())));
  const Text prefixed = WIDE("\\\\?\\") + d + WIDE("\\prefixed.txt");
  Row("path.long-prefix.create", Create(prefixed, CREATE_NEW));
  Row("path.long-prefix.attributes", Attributes(prefixed));
  Row("path.long-prefix.plain", Attributes(d + WIDE("\\prefixed.txt")));
  Row("path.long-prefix.delete", Ok(DeleteFileW(prefixed.c_str())));
  const std::string created = Create(d + WIDE("\\ro.txt"), CREATE_NEW, FILE_ATTRIBUTE_READONLY);
  Row("path.read-only.file", created + ", " + Attributes(d + WIDE("\\ro.txt")));
  // Writable again, so that the folder can be removed on Windows too.
  std::filesystem::permissions(FsPath(d + WIDE("\\ro.txt")), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  const std::filesystem::path folder = FsPath(d + WIDE("\\Sub"));
  std::filesystem::create_directory(folder);
  Row("path.folder", Attributes(d + WIDE("\\sub")));
  // A folder no one may write: the kernel's /proc (Z:\proc under Wine).
  // Windows programs cannot take the write permission away from a folder
  // under Wine, which ignores the read-only attribute set on one.
  Text proc = WIDE("Z:\\proc");
  if (GetFileAttributesW(proc.c_str()) == INVALID_FILE_ATTRIBUTES) proc = WIDE("\\proc");
  Row("path.read-only.folder", Attributes(proc));
  Row("path.delete.folder", Ok(DeleteFileW((d + WIDE("\\Sub")).c_str())));
  Row("path.cd.other-case", Ok(SetCurrentDirectoryW((d + WIDE("\\SUB")).c_str())));
  Row("path.cd.reported", CurrentDirectory());
  SetCurrentDirectoryW(d.c_str());
}

// ---- Registry ----

std::string Status(LONG status) { return status == ERROR_SUCCESS ? "ok" : Error(status); }

std::string ValueOf(HKEY key, const WideChar* name) {
  BYTE data[64];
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

std::string OpenRoot(HKEY root) {
  HKEY key = nullptr;
  const LONG status = RegOpenKeyExW(root, nullptr, 0, KEY_READ, &key);
  if (status == ERROR_SUCCESS) RegCloseKey(key);
  return Status(status);
}

void RegistryRows() {
  const Text path = WIDE("Software\\QavorinDifferential-") + Widen(std::to_string(GetCurrentProcessId()));
  HKEY key = nullptr;
  Row("reg.create", Status(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &key, nullptr)));
  if (!key) return;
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
  Row("reg.set.null-data-with-size", Status(RegSetValueExW(key, WIDE("h"), 0, REG_BINARY, nullptr, 4)));
  Row("reg.set.null-data-empty", Status(RegSetValueExW(key, WIDE("h"), 0, REG_BINARY, nullptr, 0)));
  Row("reg.set.reserved", Status(RegSetValueExW(key, WIDE("i"), 7, REG_SZ, text, 8)));
  DWORD reserved = 0;
  DWORD size = 0;
  Row("reg.query.reserved", Status(RegQueryValueExW(key, WIDE("i"), &reserved, nullptr, nullptr, &size)));
  HKEY sub = nullptr;
  Row("reg.create.reserved",
      Status(RegCreateKeyExW(key, WIDE("sub"), 1, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr)));
  if (sub) RegCloseKey(sub);
  Row("reg.query.other-case", ValueOf(key, WIDE("B")));
  Row("reg.query.missing", ValueOf(key, WIDE("missing")));
  Row("reg.open.leading-separator",
      Status(RegOpenKeyExW(HKEY_CURRENT_USER, WIDE("\\Software"), 0, KEY_READ, &sub)));
  Row("reg.root.classes", OpenRoot(HKEY_CLASSES_ROOT));
  Row("reg.root.users", OpenRoot(HKEY_USERS));
  Row("reg.root.current-config", OpenRoot(HKEY_CURRENT_CONFIG));
  Row("reg.root.current-user", OpenRoot(HKEY_CURRENT_USER));
  RegCloseKey(key);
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
  DeleteFileW(output.c_str());
  SetEnvironmentVariableW(WIDE("QDIFF_CHILD_OUTPUT"), output.c_str());
  const Text program = SelfPath();
  Text writable = command_line;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(program.c_str(), &writable[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return "not started, " + Error(GetLastError());
  }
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
  WideChar output[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(WIDE("QDIFF_CHILD_OUTPUT"), output, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 2;
  std::string answer;
  if (argc == 4 && std::strcmp(argv[1], "child") == 0 && std::strcmp(argv[2], "env") == 0) {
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
  Row("const.critical-section",
      sizeof(CRITICAL_SECTION) == (sizeof(void*) == 8 ? 40u : 24u) ? "the Windows size"
                                                                   : std::to_string(sizeof(CRITICAL_SECTION)));
}

}  // namespace

int main(int argc, char** argv) {
  // A child, whatever words its command line gave it.
  if (GetEnvironmentVariableW(WIDE("QDIFF_CHILD_OUTPUT"), nullptr, 0) != 0) return Child(argc, argv);
  // The scratch folder, below the temporary folder, and the current
  // directory while the table is made.
  const winapi::testing::ScopedTempDir scratch("qavorin-differential-");
  g_dir = scratch.wide_path();
  // The layer reports the folder's real path; so does Windows for the path
  // it was given, which may use a short or differently spelt form.
  WideChar full[MAX_PATH];
  if (GetFullPathNameW(g_dir.c_str(), MAX_PATH, full, nullptr) < MAX_PATH) g_dir = full;
  SetCurrentDirectoryW(g_dir.c_str());

  ConstantRows();
  EnvironmentRows();
  PathRows();
  RegistryRows();
  CommandLineRows();

  // Out of the folder, which Windows does not remove while it is current.
  SetCurrentDirectoryW(scratch.Child(WIDE("..")).c_str());
  std::fflush(stdout);
  return 0;
}
