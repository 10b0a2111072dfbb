// reg: sets, shows, deletes and imports registry values on POSIX, with the
// command lines installers use with "reg" on Windows:
//
//   reg add    <key> [/v <name> | /ve] [/t REG_SZ|REG_EXPAND_SZ|REG_DWORD|REG_BINARY] [/d <data>] [/f]
//   reg query  <key> [/v <name> | /ve]
//   reg delete <key> [/v <name> | /ve | /va] [/f]
//   reg import <file.reg>
//
// <key> is HKCU, HKLM, HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE, optionally
// followed by \<path>. Example: reg add HKCU /v pv /d 2.0 /f
// The registry files are those of the Windows API layer (see registry.h;
// QAVORIN_REGISTRY_DIR moves them). Exit status 0 on success, 1 otherwise.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "winapi/posix/internal.h"
#include "winapi/posix/registry_file.h"

namespace {

using winapi::internal::Utf16FromUtf8;
using winapi::internal::Utf8FromUtf16;
using winapi::registry::Root;

int Fail(const std::string& message) {
  std::fprintf(stderr, "ERROR: %s\n", message.c_str());
  return 1;
}

int FailWith(LONG status, const std::string& what, Root root) {
  if (status == ERROR_REGISTRY_CORRUPT) {
    winapi::registry::Key tree;
    std::string error;
    winapi::registry::Load(root, &tree, &error);
    if (!error.empty()) return Fail(error + " (error " + std::to_string(status) + ")");
  }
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

struct KeyName {
  HKEY root;
  Root root_id;
  std::u16string path;
  std::string text;
};

bool ParseKey(const std::string& text, KeyName* key) {
  const size_t separator = text.find('\\');
  std::string root = text.substr(0, separator);
  for (char& c : root) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (root == "HKCU" || root == "HKEY_CURRENT_USER") {
    key->root = HKEY_CURRENT_USER;
    key->root_id = Root::kCurrentUser;
  } else if (root == "HKLM" || root == "HKEY_LOCAL_MACHINE") {
    key->root = HKEY_LOCAL_MACHINE;
    key->root_id = Root::kLocalMachine;
  } else {
    return false;
  }
  key->path = separator == std::string::npos ? u"" : Utf16FromUtf8(text.substr(separator + 1));
  key->text = text;
  return true;
}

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
      options->name = Utf16FromUtf8(argv[++i]);
    } else if (option == "/ve") {
      options->has_name = true;
      options->name.clear();
    } else if (option == "/va") {
      options->all_values = true;
    } else if (option == "/t" && has_next) {
      options->type = argv[++i];
      for (char& c : options->type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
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
    std::u16string text = Utf16FromUtf8(options.data);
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
  LONG status = RegCreateKeyExW(key.root, key.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &handle, nullptr);
  if (status != ERROR_SUCCESS) return FailWith(status, key.text, key.root_id);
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
  if (status != ERROR_SUCCESS) return FailWith(status, key.text, key.root_id);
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
      return "REG_" + std::to_string(type);
  }
}

std::string DataText(const winapi::registry::Value& value) {
  const std::string& data = value.data;
  if (value.type == REG_SZ || value.type == REG_EXPAND_SZ) {
    std::u16string text;
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
      const char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(data[i]) |
                                                  static_cast<unsigned char>(data[i + 1]) << 8);
      if (!unit) break;
      text.push_back(unit);
    }
    return Utf8FromUtf16(text);
  }
  if (value.type == REG_DWORD && data.size() == 4) {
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

std::vector<std::u16string> FoldedPath(const std::u16string& path) {
  std::vector<std::u16string> names;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string::npos) end = path.size();
    if (end > start) names.push_back(winapi::registry::FoldName(path.substr(start, end - start)));
    start = end + 1;
  }
  return names;
}

int Query(const KeyName& key, const Options& options) {
  winapi::registry::Key tree;
  std::string error;
  const LONG status = winapi::registry::Load(key.root_id, &tree, &error);
  if (status != ERROR_SUCCESS) return FailWith(status, key.text, key.root_id);
  const winapi::registry::Key* found = winapi::registry::Find(&tree, FoldedPath(key.path));
  if (!found) return FailWith(ERROR_FILE_NOT_FOUND, key.text, key.root_id);
  std::printf("\n%s\n", key.text.c_str());
  bool shown = false;
  for (const auto& value : found->values) {
    if (options.has_name &&
        winapi::registry::FoldName(value.name) != winapi::registry::FoldName(options.name)) {
      continue;
    }
    const std::string name = value.name.empty() ? "(Default)" : Utf8FromUtf16(value.name);
    std::printf("    %s    %s    %s\n", name.c_str(), TypeName(value.type).c_str(),
                DataText(value).c_str());
    shown = true;
  }
  if (options.has_name && !shown) return FailWith(ERROR_FILE_NOT_FOUND, key.text, key.root_id);
  if (!options.has_name) {
    for (const auto& [folded, child] : found->children) {
      std::printf("\n%s\\%s\n", key.text.c_str(), Utf8FromUtf16(child->name).c_str());
    }
  }
  std::printf("\n");
  return 0;
}

int Delete(const KeyName& key, const Options& options) {
  LONG status;
  if (options.has_name || options.all_values) {
    HKEY handle = nullptr;
    status = RegOpenKeyExW(key.root, key.path.c_str(), 0, KEY_ALL_ACCESS, &handle);
    if (status != ERROR_SUCCESS) return FailWith(status, key.text, key.root_id);
    if (options.has_name) {
      status = RegDeleteValueW(handle, options.name.c_str());
    } else {
      status = winapi::registry::Update(
          key.root_id, [&](winapi::registry::Key* root, bool* changed) -> LONG {
            winapi::registry::Key* found = winapi::registry::Find(root, FoldedPath(key.path));
            if (!found) return ERROR_FILE_NOT_FOUND;
            *changed = !found->values.empty();
            found->values.clear();
            return ERROR_SUCCESS;
          });
    }
    RegCloseKey(handle);
  } else {
    if (FoldedPath(key.path).empty()) return Fail("a root key cannot be deleted");
    status = RegDeleteTreeW(key.root, key.path.c_str());
  }
  if (status != ERROR_SUCCESS) return FailWith(status, key.text, key.root_id);
  std::puts("The operation completed successfully.");
  return 0;
}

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
    if (!winapi::registry::ParseText(contents, root, winapi::registry::OtherRoots::kSkip,
                                     &scratch, &error, &touched)) {
      return Fail(std::string(file) + ": " + error);
    }
    if (!touched) continue;
    const LONG status = winapi::registry::Update(
        root, [&](winapi::registry::Key* tree, bool* changed) -> LONG {
          winapi::registry::ParseText(contents, root, winapi::registry::OtherRoots::kSkip, tree,
                                      nullptr);
          *changed = true;
          return ERROR_SUCCESS;
        });
    if (status != ERROR_SUCCESS) return FailWith(status, winapi::registry::RootName(root), root);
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
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  std::string command = argv[1];
  for (char& c : command) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (command == "import") return argc == 3 ? Import(argv[2]) : Usage();

  KeyName key;
  if (!ParseKey(argv[2], &key)) return Fail(std::string("unknown root key in ") + argv[2]);
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, 3, &options, &error)) return Fail(error);
  if (command == "add") return Add(key, options);
  if (command == "query") return Query(key, options);
  if (command == "delete") return Delete(key, options);
  return Usage();
}
