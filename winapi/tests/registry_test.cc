// Contract: registry keys and values (open, create, query, set, delete,
// close), under a test key HKEY_CURRENT_USER\Software\QavorinTest-<pid> that
// is deleted afterwards. On Linux the registry files are moved into a
// temporary directory for each test; the tests at the end of this file check
// those files and exist only there.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "winapi/posix/registry_test_seam.h"
#include "winapi/windows_api.h"

#ifndef _WIN32
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#endif

namespace {

using base::WideString;

std::vector<BYTE> Bytes(WideString text, bool terminated = true) {
  if (terminated) text.push_back(0);
  std::vector<BYTE> bytes(text.size() * sizeof(WideChar));
  if (!bytes.empty()) std::memcpy(bytes.data(), text.data(), bytes.size());
  return bytes;
}

LONG SetBytes(HKEY key, const WideChar* name, DWORD type, const std::vector<BYTE>& data) {
  return RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
}

// The type and bytes of a value, read through a size query first.
LONG Query(HKEY key, const WideChar* name, DWORD* type, std::vector<BYTE>* data) {
  DWORD size = 0;
  LONG status = RegQueryValueExW(key, name, nullptr, type, nullptr, &size);
  if (status != ERROR_SUCCESS) return status;
  data->assign(size, 0xCC);
  status = RegQueryValueExW(key, name, nullptr, type, data->data(), &size);
  data->resize(size);
  return status;
}

bool KeyExists(HKEY root, const WideString& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

WideString Widen(const std::string& ascii) { return WideString(ascii.begin(), ascii.end()); }

class RegistryTest : public ::testing::Test {
 protected:
  winapi::testing::TemporaryRegistry temporary_registry_;

  void SetUp() override {
    path_ = WIDE("Software\\QavorinTest-") + Widen(std::to_string(GetCurrentProcessId()));
    DWORD disposition = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr,
                                             REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                             &key_, &disposition));
  }
  void TearDown() override {
    if (key_) RegCloseKey(key_);
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, path_));
  }

  WideString path_;
  HKEY key_ = nullptr;
};

TEST_F(RegistryTest, EmptySubkeyOpensTheRootItself) {
  const WideString name = WIDE("QavorinTest-") + Widen(std::to_string(GetCurrentProcessId()));
  ASSERT_EQ(ERROR_SUCCESS, SetBytes(HKEY_CURRENT_USER, name.c_str(), REG_SZ, Bytes(WIDE("root"))));

  HKEY root = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, WIDE(""), 0, KEY_QUERY_VALUE, &root));
  ASSERT_NE(nullptr, root);
  DWORD type = 0;
  std::vector<BYTE> data;
  EXPECT_EQ(ERROR_SUCCESS, Query(root, name.c_str(), &type, &data));
  EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
  EXPECT_EQ(Bytes(WIDE("root")), data);
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(root));

  EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(HKEY_CURRENT_USER, name.c_str()));
}

TEST_F(RegistryTest, OpeningAMissingKeyFailsAndCreatesNothing) {
  const WideString missing = path_ + WIDE("\\Missing");
  for (REGSAM access : {static_cast<REGSAM>(KEY_QUERY_VALUE), static_cast<REGSAM>(KEY_ALL_ACCESS)}) {
    HKEY key = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegOpenKeyExW(HKEY_CURRENT_USER, missing.c_str(), 0, access, &key));
    EXPECT_EQ(nullptr, key);
  }
  // Still missing: a create reports that it made the key.
  HKEY created = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, missing.c_str(), 0, nullptr, 0,
                                           KEY_QUERY_VALUE, nullptr, &created, &disposition));
  EXPECT_EQ(static_cast<DWORD>(REG_CREATED_NEW_KEY), disposition);
  RegCloseKey(created);
}

TEST_F(RegistryTest, CreateMakesEveryMissingLevelThenOpensTheExistingKey) {
  const WideString deep = path_ + WIDE("\\A\\B\\C");
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, deep.c_str(), 0, nullptr, 0,
                                           KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key,
                                           &disposition));
  EXPECT_EQ(static_cast<DWORD>(REG_CREATED_NEW_KEY), disposition);
  EXPECT_EQ(ERROR_SUCCESS, SetBytes(key, WIDE("v"), REG_SZ, Bytes(WIDE("x"))));
  RegCloseKey(key);
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, path_ + WIDE("\\A\\B")));

  // Relative to an open key, and in another letter case.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(key_, WIDE("a\\b\\c"), 0, nullptr, 0, KEY_QUERY_VALUE,
                                           nullptr, &key, &disposition));
  EXPECT_EQ(static_cast<DWORD>(REG_OPENED_EXISTING_KEY), disposition);
  DWORD type = 0;
  std::vector<BYTE> data;
  EXPECT_EQ(ERROR_SUCCESS, Query(key, WIDE("V"), &type, &data));
  EXPECT_EQ(Bytes(WIDE("x")), data);
  RegCloseKey(key);
}

TEST_F(RegistryTest, ValuesComeBackWithTheirTypeAndExactBytes) {
  const DWORD number = 0x01020304;
  std::vector<BYTE> dword(sizeof(number));
  std::memcpy(dword.data(), &number, sizeof(number));
  const struct {
    const WideChar* name;
    DWORD type;
    std::vector<BYTE> data;
  } kCases[] = {
      {WIDE("text"), REG_SZ, Bytes(WIDE("2.0"))},
      {WIDE("with\"quote\\"), REG_SZ, Bytes(WIDE("a\"b\\c"))},
      {WIDE("expandable"), REG_EXPAND_SZ, Bytes(WIDE("%SystemRoot%\\x"))},
      {WIDE("number"), REG_DWORD, dword},
      {WIDE("binary"), REG_BINARY, {0, 1, 0xFE, 0xFF}},
      {WIDE("empty"), REG_BINARY, {}},
      {WIDE("multi"), REG_MULTI_SZ, Bytes(WideString(WIDE("a\0b\0"), 4))},
      {WIDE(""), REG_SZ, Bytes(WIDE("default"))},
  };
  for (const auto& value : kCases) {
    ASSERT_EQ(ERROR_SUCCESS, SetBytes(key_, value.name, value.type, value.data));
  }
  for (const auto& value : kCases) {
    SCOPED_TRACE(testing::Message() << "value type " << value.type);
    DWORD type = 0;
    std::vector<BYTE> data;
    EXPECT_EQ(ERROR_SUCCESS, Query(key_, value.name, &type, &data));
    EXPECT_EQ(value.type, type);
    EXPECT_EQ(value.data, data);
  }
  // The default value answers to a null name as well as the empty one.
  DWORD type = 0;
  std::vector<BYTE> data;
  EXPECT_EQ(ERROR_SUCCESS, Query(key_, nullptr, &type, &data));
  EXPECT_EQ(Bytes(WIDE("default")), data);
}

TEST_F(RegistryTest, QueryReportsSizesAndMoreDataForSmallBuffers) {
  const WideString long_text(1500, WIDE('x'));  // 3002 bytes with its terminator
  ASSERT_EQ(ERROR_SUCCESS, SetBytes(key_, WIDE("long"), REG_SZ, Bytes(long_text)));

  std::vector<BYTE> buffer(2048);
  DWORD size = static_cast<DWORD>(buffer.size());
  DWORD type = 0;
  EXPECT_EQ(ERROR_MORE_DATA,
            RegQueryValueExW(key_, WIDE("long"), nullptr, &type, buffer.data(), &size));
  EXPECT_EQ(3002u, size);
  EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);

  // Null data asks only for the size; the exact size succeeds.
  size = 0;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key_, WIDE("long"), nullptr, nullptr, nullptr, &size));
  EXPECT_EQ(3002u, size);
  buffer.resize(size);
  EXPECT_EQ(ERROR_SUCCESS,
            RegQueryValueExW(key_, WIDE("long"), nullptr, nullptr, buffer.data(), &size));

  // Data without a size is a caller's error.
  EXPECT_EQ(ERROR_INVALID_PARAMETER,
            RegQueryValueExW(key_, WIDE("long"), nullptr, nullptr, buffer.data(), nullptr));
}

TEST_F(RegistryTest, MissingValuesAndHandlesReportTheirStatus) {
  DWORD size = 0;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND,
            RegQueryValueExW(key_, WIDE("absent"), nullptr, nullptr, nullptr, &size));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueW(key_, WIDE("absent")));
  EXPECT_EQ(ERROR_INVALID_HANDLE,
            RegQueryValueExW(nullptr, WIDE("pv"), nullptr, nullptr, nullptr, &size));
  HKEY key = nullptr;
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegOpenKeyExW(nullptr, WIDE("x"), 0, KEY_QUERY_VALUE, &key));
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(nullptr));
}

TEST_F(RegistryTest, HandlesKeepTheRightsTheyWereOpenedWith) {
  HKEY reader = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, KEY_QUERY_VALUE,
                                         &reader));
  EXPECT_EQ(ERROR_ACCESS_DENIED, SetBytes(reader, WIDE("v"), REG_SZ, Bytes(WIDE("x"))));
  RegCloseKey(reader);

  HKEY writer = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, KEY_SET_VALUE,
                                         &writer));
  EXPECT_EQ(ERROR_SUCCESS, SetBytes(writer, WIDE("v"), REG_SZ, Bytes(WIDE("x"))));
  DWORD size = 0;
  EXPECT_EQ(ERROR_ACCESS_DENIED,
            RegQueryValueExW(writer, WIDE("v"), nullptr, nullptr, nullptr, &size));
  RegCloseKey(writer);
}

TEST_F(RegistryTest, DeletingValuesAndKeys) {
  ASSERT_EQ(ERROR_SUCCESS, SetBytes(key_, WIDE("Gone"), REG_SZ, Bytes(WIDE("x"))));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(key_, WIDE("GONE")));
  DWORD size = 0;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND,
            RegQueryValueExW(key_, WIDE("Gone"), nullptr, nullptr, nullptr, &size));

  HKEY child = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(key_, WIDE("parent\\child"), 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &child, nullptr));
  // A key with subkeys is not deleted by RegDeleteKeyW; a leaf is.
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(key_, WIDE("parent")));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(key_, WIDE("parent\\child")));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyW(key_, WIDE("parent\\child")));
  // A handle to a deleted key answers that it was deleted.
  EXPECT_EQ(ERROR_KEY_DELETED, SetBytes(child, WIDE("v"), REG_SZ, Bytes(WIDE("x"))));
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(child));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(key_, WIDE("parent")));
  EXPECT_FALSE(KeyExists(key_, WIDE("parent")));
}

#ifndef _WIN32
// The rest checks the Linux layer's own store: the registry files.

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
  // Text is kept exactly as set, without a terminator it was not given (Wine
  // adds one, which is why this is not among the checks above).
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
    EXPECT_EQ(ERROR_REGISTRY_CORRUPT,
              RegCreateKeyExW(HKEY_CURRENT_USER, WIDE("New"), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr));
    EXPECT_EQ(text, Read("user.reg"));
  }
  // The other root is unaffected.
  EXPECT_EQ(ERROR_SUCCESS, SetBytes(HKEY_LOCAL_MACHINE, WIDE("pv"), REG_SZ, Bytes(WIDE("1"))));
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
  Write("machine.reg", "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE]\n\"pv\"=\"2.0\"\n");
  chmod(directory_.c_str(), 0555);
  DWORD type = 0;
  std::vector<BYTE> data;
  EXPECT_EQ(ERROR_SUCCESS, Query(HKEY_LOCAL_MACHINE, WIDE("pv"), &type, &data));
  EXPECT_EQ(ERROR_ACCESS_DENIED, SetBytes(HKEY_LOCAL_MACHINE, WIDE("pv"), REG_SZ, Bytes(WIDE("3"))));
  chmod(directory_.c_str(), 0755);
}

#endif  // !_WIN32

}  // namespace
