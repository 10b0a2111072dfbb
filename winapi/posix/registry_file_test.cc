// The Linux layer's registry store: the files of the roots as the API
// writes and reads them (their text, hand-written and large files, files
// rewritten in place by another program, updates from many processes, the
// lock and the temporaries of dead writers, and links and FIFOs planted at
// their names). Each test moves the registry files into a temporary
// directory of its own.
#include "winapi/posix/registry_file.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "text/test/wide_text.h"
#include "winapi/posix/registry_format/deferred_values.h"
#include "winapi/posix/registry_format/parser.h"
#include "winapi/posix/registry_format/tree.h"
#include "winapi/posix/registry_format/writer.h"
#include "winapi/testing/registry_values.h"
#include "winapi/testing/temporary_registry.h"
#include "winapi/windows_api.h"

namespace {

using text::test::Widen;
using winapi::testing::Bytes;
using winapi::testing::KeyExists;
using winapi::testing::KeysStore;
using winapi::testing::Query;
using winapi::testing::SetBytes;

class RegistryFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = registry_.directory();
    ASSERT_FALSE(directory_.empty());
  }

  std::string Read(const std::string& name) {
    std::ifstream file(directory_ + "/" + name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(directory_ + "/" + name, std::ios::binary) << text;
  }
  // Waits until a file written just now is old enough to be read in pieces
  // (one changed within the resolution of its time stamps is read whole).
  static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

  winapi::testing::TemporaryRegistry registry_;
  std::string directory_;
};

TEST_F(RegistryFilesTest, ValuesAreWrittenInRegistryFileText) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, WIDE("Software\\Qavorin"), 0, nullptr,
                                           0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  const DWORD number = 10;
  ASSERT_EQ(ERROR_SUCCESS, SetBytes(HKEY_CURRENT_USER, WIDE("pv"), REG_SZ, Bytes(WIDE("2.0"))));
  ASSERT_EQ(ERROR_SUCCESS, SetBytes(key, nullptr, REG_SZ, Bytes(WIDE("C:\\a \"b\""))));
  ASSERT_EQ(ERROR_SUCCESS, SetBytes(key, WIDE("e"), REG_EXPAND_SZ, Bytes(WIDE("%A%"))));
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, WIDE("d"), 0, REG_DWORD,
                                          reinterpret_cast<const BYTE*>(&number), 4));
  ASSERT_EQ(ERROR_SUCCESS, SetBytes(key, WIDE("b"), REG_BINARY, {0xAB, 0x01}));
  ASSERT_EQ(ERROR_SUCCESS, SetBytes(key, WIDE("u"), REG_SZ, Bytes(WIDE("x"), false)));
  // Text is kept exactly as set, without a terminator it was not given and
  // that does not follow it.
  DWORD type = 0;
  std::vector<BYTE> data;
  EXPECT_EQ(ERROR_SUCCESS, Query(key, WIDE("u"), &type, &data));
  EXPECT_EQ(Bytes(WIDE("x"), false), data);
  RegCloseKey(key);

  EXPECT_EQ(
      "Windows Registry Editor Version 5.00\n"
      "\n"
      "[HKEY_CURRENT_USER]\n"
      "\"pv\"=\"2.0\"\n"
      "\n"
      "[HKEY_CURRENT_USER\\Software]\n"
      "\n"
      "[HKEY_CURRENT_USER\\Software\\Qavorin]\n"
      "@=\"C:\\\\a \\\"b\\\"\"\n"
      "\"e\"=hex(2):25,00,41,00,25,00,00,00\n"
      "\"d\"=dword:0000000a\n"
      "\"b\"=hex:ab,01\n"
      "\"u\"=hex(1):78,00\n"
      "\n",
      Read("user.reg"));
  // The machine root has its own file, not written by user changes.
  EXPECT_EQ("", Read("machine.reg"));
  ASSERT_EQ(ERROR_SUCCESS, SetBytes(HKEY_LOCAL_MACHINE, WIDE("pv"), REG_SZ, Bytes(WIDE("3.0"))));
  EXPECT_NE(std::string::npos, Read("machine.reg").find("[HKEY_LOCAL_MACHINE]\n\"pv\"=\"3.0\"\n"));
}

TEST_F(RegistryFilesTest, HandWrittenFilesAreRead) {
  const std::string long_hex =
      "\"long\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\r\n"
      "  16,17\r\n";
  Write("user.reg",
        "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
        "\r\n"
        "; installed by hand\r\n"
        "[HKEY_CURRENT_USER]\r\n"
        "\"pv\"=\"2.0\"\r\n"
        "\"gone\"=\"x\"\r\n"
        "\"gone\"=-\r\n"
        "[hkey_current_user\\Software\\Removed]\r\n"
        "[-HKEY_CURRENT_USER\\Software\\Removed]\r\n"
        "[HKEY_CURRENT_USER\\Software\\Q]\r\n"
        "\"d\" = dword:ff\r\n" +
            long_hex);
  DWORD type = 0;
  std::vector<BYTE> data;
  EXPECT_EQ(ERROR_SUCCESS, Query(HKEY_CURRENT_USER, WIDE("pv"), &type, &data));
  EXPECT_EQ(Bytes(WIDE("2.0")), data);
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, Query(HKEY_CURRENT_USER, WIDE("gone"), &type, &data));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, WIDE("Software\\Removed")));
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegOpenKeyExW(HKEY_CURRENT_USER, WIDE("Software\\Q"), 0, KEY_QUERY_VALUE, &key));
  EXPECT_EQ(ERROR_SUCCESS, Query(key, WIDE("d"), &type, &data));
  EXPECT_EQ(static_cast<DWORD>(REG_DWORD), type);
  EXPECT_EQ((std::vector<BYTE>{0xFF, 0, 0, 0}), data);
  EXPECT_EQ(ERROR_SUCCESS, Query(key, WIDE("long"), &type, &data));
  EXPECT_EQ(24u, data.size());
  EXPECT_EQ(0x17, data.back());
  RegCloseKey(key);

  // The same file as UTF-16 with its byte-order mark.
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER]\r\n"
                            "\"pv\"=\"4.0\"\r\n")) {
    utf16 += c;
    utf16 += '\0';
  }
  Write("user.reg", utf16);
  EXPECT_EQ(ERROR_SUCCESS, Query(HKEY_CURRENT_USER, WIDE("pv"), &type, &data));
  EXPECT_EQ(Bytes(WIDE("4.0")), data);
}

TEST_F(RegistryFilesTest, AFileThatDoesNotParseFailsEveryCallAndIsKept) {
  const char* kBroken[] = {
      "pv=2.0\n",
      "Windows Registry Editor Version 5.00\n\"pv\"=\"2.0\"\n",  // value outside a key
      "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE]\n",
      "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER]\n\"pv\"=\"2.0\n",
      "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER]\n\"pv\"=dword:123456789\n",
      "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER]\n\"pv\"=hex:1,2,xyz\n",
      "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER]\n\"pv\"=hex:01,\\\n",
  };
  for (const char* text : kBroken) {
    SCOPED_TRACE(text);
    Write("user.reg", text);
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_REGISTRY_CORRUPT,
              RegOpenKeyExW(HKEY_CURRENT_USER, WIDE(""), 0, KEY_QUERY_VALUE, &key));
    EXPECT_EQ(ERROR_REGISTRY_CORRUPT,
              SetBytes(HKEY_CURRENT_USER, WIDE("pv"), REG_SZ, Bytes(WIDE("9"))));
    EXPECT_EQ(ERROR_REGISTRY_CORRUPT, RegCreateKeyExW(HKEY_CURRENT_USER, WIDE("New"), 0, nullptr, 0,
                                                      KEY_ALL_ACCESS, nullptr, &key, nullptr));
    EXPECT_EQ(text, Read("user.reg"));
  }
  // The other root is unaffected.
  EXPECT_EQ(ERROR_SUCCESS, SetBytes(HKEY_LOCAL_MACHINE, WIDE("pv"), REG_SZ, Bytes(WIDE("1"))));
}

// A store as an installer leaves one, large enough to be read in many
// pieces: paths with escapes, expandable strings continued over lines,
// dwords, binary data, deletions and comments, a key whose section comes
// twice, and one value longer than a piece.
std::string LargeStore() {
  std::string text =
      "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER]\n"
      "\"pv\"=\"2.0\"\n\n";
  for (int k = 0; k < 3000; ++k) {
    const std::string n = std::to_string(k);
    text += "[HKEY_CURRENT_USER\\Software\\Vendor\\c" + n + "]\n";
    text += "\"Path\"=\"C:\\\\Program Files\\\\Vendor\\\\c" + n + "\"\n";
    text += "\"Args\"=\"--profile=\\\"C:\\\\p\\\\" + n + "\\\" -v\"\r\n";
    text += "\"Cache\"=hex(2):25,00,41,00,25,00,5c,00,63,00,\\\n  ";
    for (int b = 0; b <= k % 10; ++b) text += "33,00,";
    text += "00,00\n";
    text += "\"Size\"=dword:" + std::to_string(k * 7 % 100000000) + "\n";
    text += "\"Sum\"=hex:01,02,03,04,05,06,07,08\n; a comment\n";
    if (k % 5 == 0) text += "\"Size\"=-\n";
    text += k % 3 == 0 ? "\"Odd\" = \"spaced\"\n\n" : "\n";
    if (k == 1500) {
      text +=
          "[HKEY_CURRENT_USER\\Software\\Vendor\\c7]\n\"Again\"=\"second section\"\n\"Big\"=hex:";
      for (int b = 0; b < 60000; ++b) text += "ab,";
      text += "cd\n\n";
    }
  }
  return text;
}

// The values of a tree read from a file (kept as text or left in it) and of
// the same text decoded, key by key.
void ExpectSameValues(const winapi::registry::Key& read, const winapi::registry::Key& decoded,
                      const std::string& path = "") {
  SCOPED_TRACE(path);
  const std::vector<winapi::registry::Value> values = winapi::registry::ValuesOf(read);
  ASSERT_EQ(decoded.values.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_TRUE(values[i].name == decoded.values[i].name &&
                values[i].type == decoded.values[i].type &&
                values[i].data == decoded.values[i].data);
    const auto found = winapi::registry::LookUpValue(read, decoded.values[i].name);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(decoded.values[i].data, found->data);
  }
  ASSERT_EQ(decoded.children.size(), read.children.size());
  for (const auto& [name, child] : decoded.children) {
    const auto it = read.children.find(name);
    ASSERT_NE(read.children.end(), it);
    ExpectSameValues(*it->second, *child, path + "\\" + std::string(name.begin(), name.end()));
  }
}

TEST_F(RegistryFilesTest, ALargeFileReadInPiecesGivesWhatTheWholeTextGives) {
  using winapi::registry::Root;
  const std::string text = LargeStore();
  ASSERT_GT(text.size(), 500000u);
  winapi::registry::Key decoded;
  std::string error;
  ASSERT_TRUE(winapi::registry::ParseText(text, Root::kCurrentUser,
                                          winapi::registry::OtherRoots::kReject, &decoded, &error))
      << error;
  Write("user.reg", text);
  Settle();
  winapi::registry::Snapshot snapshot;
  ASSERT_EQ(ERROR_SUCCESS, winapi::registry::Load(Root::kCurrentUser, &snapshot, &error)) << error;
  ExpectSameValues(*snapshot, decoded);

  // The snapshot keeps reading the file it was read from when another
  // replaces it; an update starts from the new one and keeps its values.
  winapi::registry::Snapshot old_snapshot;
  ASSERT_EQ(ERROR_SUCCESS, winapi::registry::Load(Root::kCurrentUser, &old_snapshot));
  std::string replaced = text;
  replaced.replace(replaced.find("\"pv\"=\"2.0\""), 10, "\"pv\"=\"3.0\"");
  Write("user.reg.new", replaced);
  ASSERT_EQ(0, rename((directory_ + "/user.reg.new").c_str(), (directory_ + "/user.reg").c_str()));
  const auto old_pv = winapi::registry::LookUpValue(*old_snapshot, u"pv");
  ASSERT_TRUE(old_pv.has_value());
  EXPECT_EQ(std::string("2\0.\0"
                        "0\0\0\0",
                        8),
            old_pv->data);
  ASSERT_EQ(ERROR_SUCCESS, SetBytes(HKEY_CURRENT_USER, WIDE("new"), REG_SZ, Bytes(WIDE("x"))));
  winapi::registry::Key expected;
  ASSERT_TRUE(winapi::registry::ParseText(replaced, Root::kCurrentUser,
                                          winapi::registry::OtherRoots::kReject, &expected,
                                          &error));
  winapi::registry::SetValue(&expected, u"new", REG_SZ, std::string("x\0\0\0", 4));
  EXPECT_EQ(winapi::registry::FormatText(expected, Root::kCurrentUser), Read("user.reg"));

  // A file cut short under a snapshot read from it: the keys not read yet
  // give no values and the snapshot is stale, and nothing reads past its end.
  Write("user.reg", text);
  Settle();
  winapi::registry::Snapshot cut;
  ASSERT_EQ(ERROR_SUCCESS, winapi::registry::Load(Root::kCurrentUser, &cut));
  ASSERT_EQ(0, truncate((directory_ + "/user.reg").c_str(), 1000));
  const winapi::registry::Key* last = cut.get();
  while (!last->children.empty()) last = last->children.rbegin()->second.get();
  EXPECT_TRUE(winapi::registry::ValuesOf(*last).empty());
  EXPECT_TRUE(winapi::registry::ReadBackFailed(*last));
}

TEST_F(RegistryFilesTest, ALargeFileThatDoesNotParseIsRefusedAsAWholeTextIs) {
  using winapi::registry::Root;
  const std::string good = LargeStore();
  const size_t middle = good.find("[HKEY_CURRENT_USER\\Software\\Vendor\\c2000]");
  const char* kBroken[] = {
      "\"a\"=\"b\\q\"\n",
      "\"a\"=\"b\\\"\n",
      "\"a\"=dword:123456789\n",
      "\"a\"=dword:\n",
      "\"a\"=hex:1,2,xyz\n",
      "\"a\"=hex:01,\\\n\n",
      "\"a\"=hex(x):00\n",
      "\"a\"=hex:001\n",
      "\"a\\b\"=\"c\"\n",
      "\"a\"=\"b\" x\n",
      "\"a\"=str\n",
      "x\n",
      "[HKEY_LOCAL_MACHINE]\n",
      "\"a\"=hex:00,\\\n  zz\n",
  };
  for (const char* line : kBroken) {
    SCOPED_TRACE(line);
    std::string text = good;
    text.insert(middle, line);
    winapi::registry::Key decoded;
    std::string expected;
    ASSERT_FALSE(winapi::registry::ParseText(text, Root::kCurrentUser,
                                             winapi::registry::OtherRoots::kReject, &decoded,
                                             &expected));
    Write("user.reg", text);
    winapi::registry::Snapshot snapshot;
    std::string error;
    EXPECT_EQ(ERROR_REGISTRY_CORRUPT,
              winapi::registry::Load(Root::kCurrentUser, &snapshot, &error));
    EXPECT_EQ(directory_ + "/user.reg: " + expected, error);
  }
}

std::u16string KeyName(int k) {
  char name[8];
  std::snprintf(name, sizeof(name), "k%04d", k);
  return std::u16string(name, name + 5);
}

// What "v" of key `k` holds in a KeysStore.
std::string OwnValue(int k) {
  char text[8];
  std::snprintf(text, sizeof(text), "key%04d", k);
  std::string data;
  for (const char* c = text; *c; ++c) data += {*c, '\0'};
  return data + std::string(2, '\0');
}

// Keys of a KeysStore whose "v" is not their own; a missing one is wrong too.
int KeysWithAnotherValue(const winapi::registry::Key& tree, int keys) {
  int wrong = 0;
  for (int k = 0; k < keys; ++k) {
    const auto it = tree.children.find(KeyName(k));
    const auto found =
        it == tree.children.end() ? std::nullopt : winapi::registry::LookUpValue(*it->second, u"v");
    wrong += !found || found->data != OwnValue(k);
  }
  return wrong;
}

// Rewrites user.reg in place, as cp or a shell's > do: the same file, new
// bytes. With `times`, its time stamps are set to them afterwards.
void RewriteInPlace(const std::string& path, const std::string& text, const timespec* times) {
  struct stat before;
  ASSERT_EQ(0, stat(path.c_str(), &before));
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  if (times) {
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
  }
  struct stat after;
  ASSERT_EQ(0, stat(path.c_str(), &after));
  ASSERT_EQ(before.st_ino, after.st_ino);
}

// A large store is read in pieces and each key's value lines read back
// later from the file: once the file was rewritten in place under a tree
// read from it, a key not read back yet gives its own values or none (a
// stale tree), never the lines another key now has there, whether or not
// the file kept its size and time stamps. Read again, the store gives what
// it now holds.
TEST_F(RegistryFilesTest, AStoreRewrittenInPlaceGivesNoKeyAnotherKeysValues) {
  using winapi::registry::Root;
  constexpr int kKeys = 2000;
  const timespec kOldTimes[2] = {{1000000000, 0}, {1000000000, 500}};
  struct Case {
    const char* what;
    int keys;
    int first;
    bool times_kept;
  } cases[] = {
      {"the same size, its time stamps set back", kKeys, 1, true},
      {"another size", kKeys + 50, 7, false},
  };
  const std::string path = directory_ + "/user.reg";
  const std::string before = KeysStore(kKeys, 0);
  ASSERT_GT(before.size(), 100000u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("user.reg", before);
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), kOldTimes, 0));
    Settle();
    winapi::registry::Snapshot snapshot;
    std::string error;
    ASSERT_EQ(ERROR_SUCCESS, winapi::registry::Load(Root::kCurrentUser, &snapshot, &error))
        << error;
    const winapi::registry::Key& first = *snapshot->children.at(KeyName(0));
    ASSERT_EQ(OwnValue(0), winapi::registry::LookUpValue(first, u"v")->data);

    RewriteInPlace(path, KeysStore(c.keys, c.first), c.times_kept ? kOldTimes : nullptr);
    for (int k : {1, 2, 999, kKeys - 1}) {
      SCOPED_TRACE(k);
      const winapi::registry::Key& key = *snapshot->children.at(KeyName(k));
      const auto found = winapi::registry::LookUpValue(key, u"v");
      if (found) {
        EXPECT_EQ(OwnValue(k), found->data);
      } else {
        EXPECT_TRUE(winapi::registry::ReadBackFailed(key));
      }
      for (const winapi::registry::Value& value : winapi::registry::ValuesOf(key)) {
        if (value.name == u"v") {
          EXPECT_EQ(OwnValue(k), value.data);
        }
      }
    }
    // A key read back before the rewrite keeps what it read.
    EXPECT_EQ(OwnValue(0), winapi::registry::LookUpValue(first, u"v")->data);
    // Text written from the stale tree holds no other key's value.
    std::string text;
    if (winapi::registry::FormatTextWithin(*snapshot, Root::kCurrentUser, 1u << 30, &text)) {
      winapi::registry::Key written;
      ASSERT_TRUE(winapi::registry::ParseText(text, Root::kCurrentUser,
                                              winapi::registry::OtherRoots::kReject, &written,
                                              &error));
      EXPECT_EQ(0, KeysWithAnotherValue(written, kKeys));
    }

    winapi::registry::Snapshot again;
    ASSERT_EQ(ERROR_SUCCESS, winapi::registry::Load(Root::kCurrentUser, &again, &error)) << error;
    EXPECT_EQ(0, KeysWithAnotherValue(*again, c.keys));
    DWORD type = 0;
    std::vector<BYTE> data;
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, WIDE("K1234"), 0, KEY_READ, &key));
    EXPECT_EQ(ERROR_SUCCESS, Query(key, WIDE("v"), &type, &data));
    EXPECT_EQ(Bytes(WIDE("key1234")), data);
    RegCloseKey(key);
  }
}

// An update that finds the store rewritten in place while it makes its
// change (here by the change itself, as another program would) builds the
// new store from the file as it now is, never from lines read at the old
// places: every key keeps its own values, and the change is made.
TEST_F(RegistryFilesTest, AnUpdateDuringAnInPlaceRewriteWritesOnlyValuesItRead) {
  using winapi::registry::Key;
  using winapi::registry::Root;
  constexpr int kKeys = 2000;
  const timespec kOldTimes[2] = {{1000000000, 0}, {1000000000, 500}};
  const std::string path = directory_ + "/user.reg";
  const std::string rewritten = KeysStore(kKeys, kKeys / 2);
  Write("user.reg", KeysStore(kKeys, 0));
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), kOldTimes, 0));
  Settle();
  winapi::registry::Snapshot snapshot;  // the tree an update starts from
  ASSERT_EQ(ERROR_SUCCESS, winapi::registry::Load(Root::kCurrentUser, &snapshot));

  bool rewrite = true;
  const LONG status = winapi::registry::Update(Root::kCurrentUser, [&](Key* root, bool* changed) {
    if (rewrite) RewriteInPlace(path, rewritten, kOldTimes);
    rewrite = false;
    Key* key = winapi::registry::Find(root, {KeyName(5)});
    if (!key) return ERROR_KEY_DELETED;
    winapi::registry::SetValue(key, u"x", REG_DWORD, std::string("\1\0\0\0", 4));
    *changed = true;
    return ERROR_SUCCESS;
  });
  ASSERT_EQ(ERROR_SUCCESS, status);
  Key expected;
  std::string error;
  ASSERT_TRUE(winapi::registry::ParseText(rewritten, Root::kCurrentUser,
                                          winapi::registry::OtherRoots::kReject, &expected,
                                          &error));
  winapi::registry::SetValue(expected.children.at(KeyName(5)).get(), u"x", REG_DWORD,
                             std::string("\1\0\0\0", 4));
  EXPECT_TRUE(winapi::registry::FormatText(expected, Root::kCurrentUser) == Read("user.reg"));
}

// Windows checks the parent handle's right to create a subkey; Wine does not,
// so this is checked here only.
TEST_F(RegistryFilesTest, CreatingBelowAHandleNeedsItsCreateRight) {
  HKEY reader = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, WIDE(""), 0, KEY_QUERY_VALUE, &reader));
  HKEY child = nullptr;
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegCreateKeyExW(reader, WIDE("child"), 0, nullptr, 0,
                                                 KEY_QUERY_VALUE, nullptr, &child, nullptr));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, WIDE("child")));
  RegCloseKey(reader);
}

TEST_F(RegistryFilesTest, UpdatesFromManyProcessesAreAllKept) {
  constexpr int kProcesses = 4;
  constexpr int kValuesEach = 25;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int failures = 0;
      for (int v = 0; v < kValuesEach; ++v) {
        const WideString name = Widen("p" + std::to_string(p) + "v" + std::to_string(v));
        failures += SetBytes(HKEY_CURRENT_USER, name.c_str(), REG_SZ, Bytes(WIDE("x"))) != 0;
      }
      _exit(failures);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int p = 0; p < kProcesses; ++p) {
    for (int v = 0; v < kValuesEach; ++v) {
      const WideString name = Widen("p" + std::to_string(p) + "v" + std::to_string(v));
      DWORD size = 0;
      EXPECT_EQ(ERROR_SUCCESS,
                RegQueryValueExW(HKEY_CURRENT_USER, name.c_str(), nullptr, nullptr, nullptr, &size))
          << p << " " << v;
    }
  }
}

TEST_F(RegistryFilesTest, AStoreThatCannotBeWrittenDeniesChangesButNotReads) {
  if (geteuid() == 0) GTEST_SKIP() << "file permissions do not bind root";
  Write("machine.reg",
        "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE]\n\"pv\"=\"2.0\"\n");
  chmod(directory_.c_str(), 0555);
  DWORD type = 0;
  std::vector<BYTE> data;
  EXPECT_EQ(ERROR_SUCCESS, Query(HKEY_LOCAL_MACHINE, WIDE("pv"), &type, &data));
  EXPECT_EQ(ERROR_ACCESS_DENIED,
            SetBytes(HKEY_LOCAL_MACHINE, WIDE("pv"), REG_SZ, Bytes(WIDE("3"))));
  chmod(directory_.c_str(), 0755);
}

// A root file is read once while it stays the same, but every change shows
// at the next call: one that keeps the size and sets the old time stamps
// back, and a new file put in its place.
TEST_F(RegistryFilesTest, AChangedFileIsReadAgainEvenWithItsOldTimeStamps) {
  const std::string path = directory_ + "/user.reg";
  const timespec kOldTimes[2] = {{1000000000, 0}, {1000000000, 500}};  // access, modification
  auto write_old = [&](const std::string& name, const std::string& version) {
    Write(name, "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER]\n\"pv\"=\"" + version +
                    "\"\n");
    ASSERT_EQ(0, utimensat(AT_FDCWD, (directory_ + "/" + name).c_str(), kOldTimes, 0));
  };
  auto read_pv = [] {
    DWORD type = 0;
    std::vector<BYTE> data;
    const LONG status = Query(HKEY_CURRENT_USER, WIDE("pv"), &type, &data);
    return status == ERROR_SUCCESS ? data : std::vector<BYTE>();
  };
  write_old("user.reg", "1.0");
  EXPECT_EQ(Bytes(WIDE("1.0")), read_pv());
  EXPECT_EQ(Bytes(WIDE("1.0")), read_pv());
  write_old("user.reg", "2.0");  // in place, the same size
  EXPECT_EQ(Bytes(WIDE("2.0")), read_pv());
  write_old("user.reg.replacement", "3.0");
  ASSERT_EQ(0, rename((directory_ + "/user.reg.replacement").c_str(), path.c_str()));
  EXPECT_EQ(Bytes(WIDE("3.0")), read_pv());
  // An update starts from what the file holds now.
  write_old("user.reg", "4.0");
  ASSERT_EQ(ERROR_SUCCESS, SetBytes(HKEY_CURRENT_USER, WIDE("other"), REG_SZ, Bytes(WIDE("x"))));
  EXPECT_EQ(Bytes(WIDE("4.0")), read_pv());
  unlink(path.c_str());
  EXPECT_EQ(std::vector<BYTE>(), read_pv());
}

// A file (or a tree) nested far deeper than keys may be is refused or handled
// without deep recursion: reading, updating, formatting and releasing it.
TEST_F(RegistryFilesTest, KeysNestedFarTooDeepAreRefusedWithoutCrashing) {
  constexpr int kLevels = 100000;
  std::string section = "[HKEY_CURRENT_USER";
  for (int i = 0; i < kLevels; ++i) section += "\\k";
  const std::string text =
      "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER]\n"
      "\"pv\"=\"2.0\"\n\n" +
      section + "]\n";
  Write("user.reg", text);
  DWORD type = 0;
  std::vector<BYTE> data;
  EXPECT_EQ(ERROR_REGISTRY_CORRUPT, Query(HKEY_CURRENT_USER, WIDE("pv"), &type, &data));
  EXPECT_EQ(ERROR_REGISTRY_CORRUPT,
            SetBytes(HKEY_CURRENT_USER, WIDE("pv"), REG_SZ, Bytes(WIDE("3.0"))));
  EXPECT_EQ(text, Read("user.reg"));

  using winapi::registry::Key;
  auto tree = std::make_unique<Key>();
  Key* deepest = tree.get();
  for (int i = 0; i < kLevels; ++i) {
    bool created = false;
    deepest = winapi::registry::Child(deepest, u"k", &created);
  }
  std::string formatted;
  EXPECT_FALSE(winapi::registry::FormatTextWithin(*tree, winapi::registry::Root::kCurrentUser,
                                                  1 << 20, &formatted));
  EXPECT_LT(formatted.size(), 2u << 20);
  *tree = Key();  // releases the old tree
  tree.reset();
}

TEST_F(RegistryFilesTest, OneCallCannotCreateKeysDeeperThanTheLimit) {
  auto path = [](int levels) {
    WideString text = WIDE("k");
    for (int i = 1; i < levels; ++i) text += WIDE("\\k");
    return text;
  };
  HKEY key = nullptr;
  EXPECT_EQ(ERROR_INVALID_PARAMETER,
            RegCreateKeyExW(HKEY_CURRENT_USER, path(20000).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr));
  EXPECT_EQ("", Read("user.reg"));
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, path(512).c_str(), 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &key, nullptr));
  // The limit counts from the root, also below an opened key.
  HKEY deeper = nullptr;
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegCreateKeyExW(key, WIDE("k"), 0, nullptr, 0, KEY_ALL_ACCESS,
                                                     nullptr, &deeper, nullptr));
  RegCloseKey(key);
  // What was written reads back.
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, path(512)));
}

// Another local user (uid 65534) must not be able to hold the writers' lock:
// the lock file is private to the writing user, also one left wider by an
// earlier version.
TEST_F(RegistryFilesTest, AnotherUserCannotHoldTheLockAgainstWriters) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  ASSERT_EQ(0, chmod(directory_.c_str(), 0755));
  const std::string lock = directory_ + "/machine.reg.lock";
  for (bool left_wide : {false, true}) {
    SCOPED_TRACE(left_wide);
    unlink(lock.c_str());
    if (left_wide) {
      Write("machine.reg.lock", "");
      ASSERT_EQ(0, chmod(lock.c_str(), 0644));
    }
    ASSERT_EQ(ERROR_SUCCESS, SetBytes(HKEY_LOCAL_MACHINE, WIDE("a"), REG_SZ, Bytes(WIDE("1"))));
    struct stat info;
    ASSERT_EQ(0, stat(lock.c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777);

    int report[2];
    ASSERT_EQ(0, pipe(report));
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
      char held = 'n';
      if (setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0) {
        const int fd = open(lock.c_str(), O_RDONLY);
        if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) held = 'y';
      } else {
        held = '?';
      }
      (void)!write(report[1], &held, 1);
      pause();  // keeps whatever it holds until killed
      _exit(0);
    }
    close(report[1]);
    char held = 0;
    ASSERT_EQ(1, read(report[0], &held, 1));
    close(report[0]);
    EXPECT_EQ('n', held);
    // A writer gets through while that user lives.
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      _exit(SetBytes(HKEY_LOCAL_MACHINE, WIDE("b"), REG_SZ, Bytes(WIDE("2"))) == ERROR_SUCCESS ? 0
                                                                                               : 1);
    }
    int status = -1;
    for (int waited = 0; waited < 100 && waitpid(writer, &status, WNOHANG) == 0; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (status == -1) {
      kill(writer, SIGKILL);
      waitpid(writer, &status, 0);
      ADD_FAILURE() << "the writer was blocked";
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
  }
}

// Temporary files of writers that died are removed by the next writer; those
// of a live process, of another user and other names are left alone.
TEST_F(RegistryFilesTest, TheNextWriterRemovesTemporariesOfDeadWriters) {
  const pid_t dead = fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) _exit(0);
  ASSERT_EQ(dead, waitpid(dead, nullptr, 0));
  const std::string stale = "user.reg.new-" + std::to_string(dead);
  const std::string live = "user.reg.new-" + std::to_string(getppid());
  const std::string others = "user.reg.new-" + std::to_string(dead) + "0";
  const std::string unrelated = "user.reg.new-x";
  for (const std::string& name : {stale, live, others, unrelated}) Write(name, "copy");
  const bool as_root = geteuid() == 0;
  if (as_root) {
    ASSERT_EQ(0, chown((directory_ + "/" + others).c_str(), 65534, 65534));
  }

  ASSERT_EQ(ERROR_SUCCESS, SetBytes(HKEY_CURRENT_USER, WIDE("pv"), REG_SZ, Bytes(WIDE("2.0"))));
  auto exists = [&](const std::string& name) {
    struct stat info;
    return lstat((directory_ + "/" + name).c_str(), &info) == 0;
  };
  EXPECT_FALSE(exists(stale));
  EXPECT_TRUE(exists(live));
  if (as_root) {
    EXPECT_TRUE(exists(others));
  }
  EXPECT_TRUE(exists(unrelated));
}

// In a directory that others can write to, a name planted as a symbolic link
// or a FIFO neither redirects an update nor hangs a reader or writer.
TEST_F(RegistryFilesTest, PlantedLinksAndFifosRedirectNothingAndHangNothing) {
  ASSERT_EQ(0, chmod(directory_.c_str(), 0777));
  const std::string victim = directory_ + "/victim";
  // Empty: a file the old store would have taken as an empty root and written.
  const std::string kVictimText;
  const bool as_root = geteuid() == 0;
  alarm(20);  // a hang fails the test instead of stalling the run
  struct Case {
    const char* name;
    bool fifo;
    bool other_user;  // the link belongs to uid 65534 (only as root)
    LONG update;
    LONG read;
  };
  const Case kCases[] = {
      {"user.reg", false, true, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {"user.reg.lock", false, false, ERROR_ACCESS_DENIED, ERROR_SUCCESS},
      // The temporary file of this very process, planted before it writes.
      {"user.reg.new-", false, false, ERROR_SUCCESS, ERROR_SUCCESS},
      {"user.reg", true, false, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {"user.reg.lock", true, false, ERROR_ACCESS_DENIED, ERROR_SUCCESS},
  };
  for (const Case& c : kCases) {
    std::string name = c.name;
    if (name == "user.reg.new-") name += std::to_string(getpid());
    SCOPED_TRACE(name + (c.fifo ? " fifo" : " link"));
    if (c.other_user && !as_root) continue;
    for (const char* file : {"user.reg", "user.reg.lock"})
      unlink((directory_ + "/" + file).c_str());
    Write("victim", kVictimText);
    const std::string planted = directory_ + "/" + name;
    if (c.fifo) {
      ASSERT_EQ(0, mkfifo(planted.c_str(), 0666));
    } else {
      ASSERT_EQ(0, symlink(victim.c_str(), planted.c_str()));
      if (c.other_user) {
        ASSERT_EQ(0, lchown(planted.c_str(), 65534, 65534));
      }
    }
    EXPECT_EQ(c.update, SetBytes(HKEY_CURRENT_USER, WIDE("pv"), REG_SZ, Bytes(WIDE("2.0"))));
    DWORD size = 0;
    const LONG read =
        RegQueryValueExW(HKEY_CURRENT_USER, WIDE("pv"), nullptr, nullptr, nullptr, &size);
    EXPECT_EQ(c.read == ERROR_SUCCESS && c.update != ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : c.read,
              read);
    EXPECT_EQ(kVictimText, Read("victim"));
    unlink(planted.c_str());
  }
  alarm(0);

  // A link the user made himself still keeps the store where it points.
  Write("victim", "");
  unlink((directory_ + "/user.reg").c_str());
  ASSERT_EQ(0, symlink(victim.c_str(), (directory_ + "/user.reg").c_str()));
  EXPECT_EQ(ERROR_SUCCESS, SetBytes(HKEY_CURRENT_USER, WIDE("pv"), REG_SZ, Bytes(WIDE("2.0"))));
  EXPECT_NE(std::string::npos, Read("victim").find("\"pv\"=\"2.0\""));
  struct stat info;
  ASSERT_EQ(0, lstat((directory_ + "/user.reg").c_str(), &info));
  EXPECT_TRUE(S_ISLNK(info.st_mode));
}

}  // namespace
