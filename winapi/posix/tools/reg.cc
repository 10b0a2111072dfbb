// reg: sets, shows, deletes and imports registry values on POSIX, with the
// command lines installers use with "reg" on Windows:
//
//   reg add    <key> [/v <name> | /ve] [/t REG_SZ|REG_EXPAND_SZ|REG_DWORD|REG_BINARY] [/d <data>]
//   [/f] reg query  <key> [/v <name> | /ve] reg delete <key> [/v <name> | /ve | /va] [/f] reg
//   import <file.reg>
//
// <key> is HKCU, HKLM, HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE, optionally
// followed by \<path>. Example: reg add HKCU /v pv /d 2.0 /f
// The registry files are those of the Windows API layer (see registry.h;
// QAVORIN_REGISTRY_DIR moves them); the program reaches them through the
// layer's registry calls only (an import file is read with the layer's
// parser of registry-file text). Exit status 0 on success, 1 otherwise.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "text/utf_codec.h"
#include "winapi/posix/registry.h"
#include "winapi/posix/registry_format/parser.h"
#include "winapi/posix/registry_format/tree.h"
#include "winapi/windows_api.h"

namespace {

using winapi::registry::Root;

// Returns the exit status, so a caller can report and leave in one statement.
int Fail(const std::string& message) {
  std::fprintf(stderr, "ERROR: %s\n", message.c_str());
  return 1;
}

// Statuses outside the switch keep the general reason; the number at the end of the message still
// tells them apart.
int FailWith(LONG status, const std::string& what) {
  const char* reason = "the registry refused";
  switch (status) {
    case ERROR_FILE_NOT_FOUND:
      reason = "the key or value does not exist";
      break;
    case ERROR_ACCESS_DENIED:
      reason = "access is denied";
      break;
    case ERROR_REGISTRY_CORRUPT:
      reason = "the registry file does not parse";
      break;
  }
  return Fail(what + ": " + reason + " (error " + std::to_string(status) + ")");
}

// `text` keeps the key as the user typed it, for messages and for the headings Query prints, while
// `root` and `path` are what the registry calls take.
struct KeyName {
  HKEY root;
  std::u16string path;
  std::string text;
};

bool ParseKey(const std::string& text, KeyName* key) {
  const size_t separator = text.find('\\');
  std::string root = text.substr(0, separator);
  for (char& c : root) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (root == "HKCU" || root == "HKEY_CURRENT_USER") {
    key->root = HKEY_CURRENT_USER;
  } else if (root == "HKLM" || root == "HKEY_LOCAL_MACHINE") {
    key->root = HKEY_LOCAL_MACHINE;
  } else {
    return false;
  }
  key->path = separator == std::string::npos ? u"" : text::WideFromUtf8(text.substr(separator + 1));
  key->text = text;
  return true;
}

// `has_name` is separate from `name` because /ve selects the default value, whose name is empty.
// An empty name alone could not tell that from no selection at all.
struct Options {
  bool has_name = false;  // /v or /ve
  std::u16string name;
  bool all_values = false;  // /va
  std::string type = "REG_SZ";
  bool has_data = false;
  std::string data;
};

bool ParseOptions(int argc, char** argv, int first, Options* options, std::string* error) {
  for (int i = first; i < argc; ++i) {
    std::string option = argv[i];
    for (char& c : option) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool has_next = i + 1 < argc;
    if (option == "/v" && has_next) {
      options->has_name = true;
      options->name = text::WideFromUtf8(argv[++i]);
    } else if (option == "/ve") {
      options->has_name = true;
      options->name.clear();
    } else if (option == "/va") {
      options->all_values = true;
    } else if (option == "/t" && has_next) {
      options->type = argv[++i];
      for (char& c : options->type)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else if (option == "/d" && has_next) {
      options->has_data = true;
      options->data = argv[++i];
    } else if (option == "/f") {
      // Nothing is ever asked.
    } else {
      *error = std::string("unknown or incomplete option ") + argv[i];
      return false;
    }
  }
  return true;
}

bool EncodeData(const Options& options, DWORD* type, std::string* bytes, std::string* error) {
  if (options.type == "REG_SZ" || options.type == "REG_EXPAND_SZ") {
    *type = options.type == "REG_SZ" ? REG_SZ : REG_EXPAND_SZ;
    std::u16string text = text::WideFromUtf8(options.data);
    text.push_back(0);
    for (char16_t unit : text) {
      bytes->push_back(static_cast<char>(unit & 0xFF));
      bytes->push_back(static_cast<char>(unit >> 8));
    }
    return true;
  }
  if (options.type == "REG_DWORD") {
    char* end = nullptr;
    const unsigned long long number = std::strtoull(options.data.c_str(), &end, 0);
    if (options.data.empty() || *end || number > 0xFFFFFFFFull) {
      *error = "REG_DWORD data must be a number of 32 bits";
      return false;
    }
    *type = REG_DWORD;
    for (int k = 0; k < 4; ++k) bytes->push_back(static_cast<char>(number >> (8 * k)));
    return true;
  }
  if (options.type == "REG_BINARY") {
    if (options.data.size() % 2 != 0) {
      *error = "REG_BINARY data must be pairs of hex digits";
      return false;
    }
    for (size_t i = 0; i < options.data.size(); i += 2) {
      char* end = nullptr;
      const std::string pair = options.data.substr(i, 2);
      const long byte = std::strtol(pair.c_str(), &end, 16);
      if (*end || !std::isxdigit(static_cast<unsigned char>(pair[0]))) {
        *error = "REG_BINARY data must be pairs of hex digits";
        return false;
      }
      bytes->push_back(static_cast<char>(byte));
    }
    *type = REG_BINARY;
    return true;
  }
  *error = "unsupported type " + options.type;
  return false;
}

int Add(const KeyName& key, const Options& options) {
  HKEY handle = nullptr;
  LONG status = RegCreateKeyExW(key.root, key.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                &handle, nullptr);
  if (status != ERROR_SUCCESS) return FailWith(status, key.text);
  if (options.has_name || options.has_data) {
    DWORD type = REG_SZ;
    std::string bytes;
    std::string error;
    if (!EncodeData(options, &type, &bytes, &error)) {
      RegCloseKey(handle);
      return Fail(error);
    }
    status = RegSetValueExW(handle, options.name.c_str(), 0, type,
                            reinterpret_cast<const BYTE*>(bytes.data()),
                            static_cast<DWORD>(bytes.size()));
  }
  RegCloseKey(handle);
  if (status != ERROR_SUCCESS) return FailWith(status, key.text);
  std::puts("The operation completed successfully.");
  return 0;
}

std::string TypeName(DWORD type) {
  switch (type) {
    case REG_SZ:
      return "REG_SZ";
    case REG_EXPAND_SZ:
      return "REG_EXPAND_SZ";
    case REG_DWORD:
      return "REG_DWORD";
    case REG_BINARY:
      return "REG_BINARY";
    case REG_MULTI_SZ:
      return "REG_MULTI_SZ";
    default:
      // Types without a name here are shown by number, for example REG_11.
      return "REG_" + std::to_string(type);
  }
}

std::string DataText(DWORD type, const std::string& data) {
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    std::u16string text;
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
      const char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(data[i]) |
                                                  static_cast<unsigned char>(data[i + 1]) << 8);
      if (!unit) break;
      text.push_back(unit);
    }
    return text::Utf8FromWide(text);
  }
  if (type == REG_DWORD && data.size() == 4) {
    uint32_t number = 0;
    for (int i = 3; i >= 0; --i) number = number << 8 | static_cast<unsigned char>(data[i]);
    char text[16];
    std::snprintf(text, sizeof(text), "0x%x", number);
    return text;
  }
  std::string text;
  for (char c : data) {
    char pair[3];
    std::snprintf(pair, sizeof(pair), "%02X", static_cast<unsigned char>(c));
    text += pair;
  }
  return text;
}

// An open key, closed when it goes.
class OpenedKey {
 public:
  OpenedKey() = default;
  // A copy would hold the same handle, and both destructors would close it.
  OpenedKey(const OpenedKey&) = delete;
  OpenedKey& operator=(const OpenedKey&) = delete;
  ~OpenedKey() {
    if (handle_) RegCloseKey(handle_);
  }
  // Call it once per object: a second call would overwrite `handle_` without closing the first
  // key.
  LONG Open(const KeyName& key, REGSAM access) {
    return RegOpenKeyExW(key.root, key.path.c_str(), 0, access, &handle_);
  }
  HKEY get() const { return handle_; }

 private:
  HKEY handle_ = nullptr;
};

// `data` holds the raw bytes as stored. `name` is an input to QueryValue and an output of
// EnumerateValue.
struct NamedValue {
  std::u16string name;
  DWORD type = REG_NONE;
  std::string data;
};

// The data of the value `value->name`.
LONG QueryValue(HKEY key, NamedValue* value) {
  DWORD size = 0;
  // With no buffer the call reports only the data's size in bytes, which sizes the buffer for the
  // second call.
  LONG status = RegQueryValueExW(key, value->name.c_str(), nullptr, &value->type, nullptr, &size);
  if (status != ERROR_SUCCESS) return status;
  value->data.assign(size, '\0');
  // The value may change between the two calls, so this status is the one returned and the data is
  // then cut to the size this call reports.
  status = RegQueryValueExW(key, value->name.c_str(), nullptr, &value->type,
                            reinterpret_cast<BYTE*>(&value->data[0]), &size);
  value->data.resize(size);
  return status;
}

// The value at `index`: ERROR_NO_MORE_ITEMS past the last.
LONG EnumerateValue(HKEY key, DWORD index, NamedValue* value) {
  std::u16string name(16384, u'\0');  // the longest value name and its NUL
  // Counts characters, including room for the NUL, on the way in; on return it is the name's
  // length without the NUL, hence the substr below.
  DWORD name_size = static_cast<DWORD>(name.size());
  const LONG status =
      RegEnumValueW(key, index, &name[0], &name_size, nullptr, nullptr, nullptr, nullptr);
  if (status != ERROR_SUCCESS) return status;
  value->name = name.substr(0, name_size);
  // The enumeration asked for the name alone, so type and data are fetched by that name.
  return QueryValue(key, value);
}

void PrintValue(const NamedValue& value) {
  const std::string name = value.name.empty() ? "(Default)" : text::Utf8FromWide(value.name);
  std::printf("    %s    %s    %s\n", name.c_str(), TypeName(value.type).c_str(),
              DataText(value.type, value.data).c_str());
}

int Query(const KeyName& key, const Options& options) {
  OpenedKey opened;
  LONG status = opened.Open(key, KEY_READ);
  if (status != ERROR_SUCCESS) return FailWith(status, key.text);
  NamedValue value;
  if (options.has_name) {
    value.name = options.name;
    status = QueryValue(opened.get(), &value);
    if (status != ERROR_SUCCESS) return FailWith(status, key.text);
    std::printf("\n%s\n", key.text.c_str());
    PrintValue(value);
    std::printf("\n");
    return 0;
  }
  // As Wine's reg prints it: a blank line; when the key has values, the key,
  // its values and a blank line; then each subkey.
  std::printf("\n");
  DWORD index = 0;
  for (; (status = EnumerateValue(opened.get(), index, &value)) == ERROR_SUCCESS; ++index) {
    if (index == 0) std::printf("%s\n", key.text.c_str());
    PrintValue(value);
  }
  if (status != ERROR_NO_MORE_ITEMS) return FailWith(status, key.text);
  if (index > 0) std::printf("\n");
  std::u16string name(257, u'\0');  // the longest key name and its NUL
  for (DWORD index = 0;; ++index) {
    DWORD size = static_cast<DWORD>(name.size());
    status =
        RegEnumKeyExW(opened.get(), index, &name[0], &size, nullptr, nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS) break;
    std::printf("%s\\%s\n", key.text.c_str(), text::Utf8FromWide(name.substr(0, size)).c_str());
  }
  if (status != ERROR_NO_MORE_ITEMS) return FailWith(status, key.text);
  return 0;
}

// True for an empty path and for one made only of backslashes, so "HKCU" and "HKCU\" both count as
// the root.
bool NamesARoot(const std::u16string& path) {
  return path.find_first_not_of(u'\\') == std::u16string::npos;
}

// Deletes one value, all values of the key, or the key with everything below it. A name takes
// precedence when /va is given too. /f makes no difference, as there is no confirmation prompt.
int Delete(const KeyName& key, const Options& options) {
  LONG status;
  if (options.has_name || options.all_values) {
    OpenedKey opened;
    status = opened.Open(key, KEY_ALL_ACCESS);
    if (status != ERROR_SUCCESS) return FailWith(status, key.text);
    if (options.has_name) {
      status = RegDeleteValueW(opened.get(), options.name.c_str());
    } else {
      // Deleting the first value moves the next one to index 0.
      NamedValue value;
      // Each pass removes one value, so a key with three values takes three deletions and a fourth
      // lookup that ends with ERROR_NO_MORE_ITEMS.
      while ((status = EnumerateValue(opened.get(), 0, &value)) == ERROR_SUCCESS) {
        status = RegDeleteValueW(opened.get(), value.name.c_str());
        // Without this break the loop condition would overwrite the error, and a value that cannot
        // be deleted would be tried forever.
        if (status != ERROR_SUCCESS) break;
      }
      if (status == ERROR_NO_MORE_ITEMS) status = ERROR_SUCCESS;
    }
  } else {
    // RegDeleteTreeW on a root with an empty path would aim at the root's whole contents, so this
    // test must come first.
    if (NamesARoot(key.path)) return Fail("a root key cannot be deleted");
    status = RegDeleteTreeW(key.root, key.path.c_str());
  }
  if (status != ERROR_SUCCESS) return FailWith(status, key.text);
  std::puts("The operation completed successfully.");
  return 0;
}

// Applies what an import file says through the registry calls; the first
// failure stops it.
class ImportSink : public winapi::registry::TextSink {
 public:
  explicit ImportSink(HKEY root) : root_(root) {}
  ~ImportSink() override { CloseCurrent(); }

  // Holds the first failure, or ERROR_SUCCESS. The callbacks return nothing to the parser, so
  // Import has to ask here once parsing is over.
  LONG status() const { return status_; }

  void OpenKey(const std::vector<std::u16string>& names) override {
    CloseCurrent();
    if (status_ == ERROR_SUCCESS) {
      status_ = RegCreateKeyExW(root_, Path(names).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                &current_, nullptr);
    }
  }
  void DeleteKey(const std::vector<std::u16string>& names) override {
    CloseCurrent();
    if (status_ != ERROR_SUCCESS) return;
    const LONG status = RegDeleteTreeW(root_, Path(names).c_str());
    if (status != ERROR_FILE_NOT_FOUND) status_ = status;
  }
  void SetValue(std::u16string_view name, DWORD type, std::string data) override {
    if (status_ != ERROR_SUCCESS) return;
    // RegSetValueExW counts a terminator that follows text whose size leaves
    // it out; a unit that is no NUL after the data keeps the file's bytes
    // exactly as written.
    const auto size = static_cast<DWORD>(data.size());
    data.append(2, '\xff');
    status_ = RegSetValueExW(current_, std::u16string(name).c_str(), 0, type,
                             reinterpret_cast<const BYTE*>(data.data()), size);
  }
  void DeleteValue(std::u16string_view name) override {
    if (status_ != ERROR_SUCCESS) return;
    const LONG status = RegDeleteValueW(current_, std::u16string(name).c_str());
    if (status != ERROR_FILE_NOT_FOUND) status_ = status;
  }

 private:
  static std::u16string Path(const std::vector<std::u16string>& names) {
    std::u16string path;
    // The separator goes between names only: "Software" and "App" give Software\App, and an empty
    // list gives an empty path, the root itself.
    for (const std::u16string& name : names) path += (path.empty() ? u"" : u"\\") + name;
    return path;
  }
  void CloseCurrent() {
    if (current_) RegCloseKey(current_);
    // Reset so that a later call or the destructor does not close the same handle twice.
    current_ = nullptr;
  }

  const HKEY root_;
  HKEY current_ = nullptr;
  // Once it holds an error, the callbacks above make no further registry changes.
  LONG status_ = ERROR_SUCCESS;
};

int Import(const char* file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail(std::string("cannot read ") + file);
  std::stringstream text;
  text << in.rdbuf();
  const std::string contents = text.str();
  for (Root root : {Root::kCurrentUser, Root::kLocalMachine}) {
    // Check the file first, so that a bad one changes nothing; leave a root
    // it does not name alone (its file may not be writable).
    winapi::registry::Key scratch;
    std::string error;
    bool touched = false;
    if (!winapi::registry::ParseText(contents, root, winapi::registry::OtherRoots::kSkip, &scratch,
                                     &error, &touched)) {
      return Fail(std::string(file) + ": " + error);
    }
    if (!touched) continue;
    ImportSink sink(root == Root::kCurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE);
    winapi::registry::ParseTextInto(contents, root, winapi::registry::OtherRoots::kSkip, &sink,
                                    nullptr);
    if (sink.status() != ERROR_SUCCESS) {
      return FailWith(sink.status(), winapi::registry::RootName(root));
    }
  }
  std::puts("The operation completed successfully.");
  return 0;
}

int Usage() {
  std::fputs(
      "usage: reg add <key> [/v <name> | /ve] [/t REG_SZ|REG_EXPAND_SZ|REG_DWORD|REG_BINARY] "
      "[/d <data>] [/f]\n"
      "       reg query <key> [/v <name> | /ve]\n"
      "       reg delete <key> [/v <name> | /ve | /va] [/f]\n"
      "       reg import <file.reg>\n"
      "<key>: HKCU or HKLM (or HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE), then \\<path> if any\n",
      stderr);
  // Wrong usage exits with the same status as a failed operation.
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Each command needs at least one argument, so argv[2] can be read below without another check.
  if (argc < 3) return Usage();
  std::string command = argv[1];
  for (char& c : command) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Handled before ParseKey because its argument is a file name, not a key; extra words are
  // refused, as import takes no options.
  if (command == "import") return argc == 3 ? Import(argv[2]) : Usage();

  KeyName key;
  if (!ParseKey(argv[2], &key)) return Fail(std::string("unknown root key in ") + argv[2]);
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, 3, &options, &error)) return Fail(error);
  if (command == "add") return Add(key, options);
  if (command == "query") return Query(key, options);
  if (command == "delete") return Delete(key, options);
  // An unknown command is noticed only here, after its key and options have parsed, so a bad key
  // is reported first.
  return Usage();
}
