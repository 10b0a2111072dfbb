// Contract: registry keys and values (open, create, query, set, delete,
// close), under a test key HKEY_CURRENT_USER\Software\QavorinTest-<pid> that
// is deleted afterwards. On Linux the registry files are moved into a
// temporary directory for each test; the tests at the end of this file check
// those files and exist only there.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "text/test/wide_text.h"
#include "winapi/testing/temporary_registry.h"
#include "winapi/windows_api.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "winapi/posix/registry_file.h"
#include "winapi/posix/registry_format/deferred_values.h"
#include "winapi/posix/registry_format/parser.h"
#include "winapi/posix/registry_format/tree.h"
#include "winapi/posix/registry_format/writer.h"
#endif

namespace {

std::vector<BYTE> Bytes(WideString text, bool terminated = true) {
  if (terminated) text.push_back(0);
  std::vector<BYTE> bytes(text.size() * sizeof(WideChar));
  if (!bytes.empty()) std::memcpy(bytes.data(), text.data(), bytes.size());
  return bytes;
}

// Sets exactly `data`: a unit that is no NUL follows it in memory, since
// RegSetValueExW counts a terminator that follows text whose size leaves it
// out (and reads that unit to tell).
LONG SetBytes(HKEY key, const WideChar* name, DWORD type, std::vector<BYTE> data) {
  const auto size = static_cast<DWORD>(data.size());
  data.insert(data.end(), {0xFF, 0xFF});
  return RegSetValueExW(key, name, 0, type, data.data(), size);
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

using text::test::Widen;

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

// Text set with a size that leaves out the terminator after it is stored
// with the terminator counted; other data keeps exactly the size given.
// Reading text stored without one adds a terminator in the buffer when there
// is room, without counting it.
TEST_F(RegistryTest, TextCountsTheTerminatorThatFollowsIt) {
  const WideString terminated(WIDE("abc\0"), 4);
  const WideString unterminated = WIDE("abcx");
  const struct {
    const WideChar* name;
    DWORD type;
    const WideString* memory;  // what the data points at
    DWORD size;                // the size given
    DWORD stored;              // the size read back
  } cases[] = {
      {WIDE("sz"), REG_SZ, &terminated, 6, 8},
      {WIDE("expand"), REG_EXPAND_SZ, &terminated, 6, 8},
      {WIDE("multi"), REG_MULTI_SZ, &terminated, 6, 8},
      {WIDE("whole"), REG_SZ, &terminated, 8, 8},
      {WIDE("binary"), REG_BINARY, &terminated, 6, 6},
      {WIDE("no terminator"), REG_SZ, &unterminated, 6, 6},
      {WIDE("nothing"), REG_SZ, &terminated, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << ", size " << c.size);
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key_, c.name, 0, c.type,
                                            reinterpret_cast<const BYTE*>(c.memory->data()), c.size));
    BYTE buffer[16];
    std::memset(buffer, 0xCC, sizeof(buffer));
    DWORD size = sizeof(buffer);
    DWORD type = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key_, c.name, nullptr, &type, buffer, &size));
    EXPECT_EQ(c.type, type);
    EXPECT_EQ(c.stored, size);
    EXPECT_EQ(0, std::memcmp(buffer, c.memory->data(), std::min<DWORD>(size, 6)));
  }
  // Text without its terminator gets one in the buffer when there is room.
  BYTE buffer[16];
  std::memset(buffer, 0xCC, sizeof(buffer));
  DWORD size = sizeof(buffer);
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key_, WIDE("no terminator"), nullptr, nullptr, buffer, &size));
  EXPECT_EQ(6u, size);
  EXPECT_EQ(0, buffer[6]);
  EXPECT_EQ(0, buffer[7]);
}

// Odd arguments: data missing where a size says there is some is an access
// fault; the reserved word is not looked at by RegSetValueExW but must be 0
// (or null) for the others.
TEST_F(RegistryTest, OddArgumentsGetTheWindowsStatus) {
  EXPECT_EQ(ERROR_NOACCESS, RegSetValueExW(key_, WIDE("v"), 0, REG_BINARY, nullptr, 4));
  EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key_, WIDE("v"), 0, REG_BINARY, nullptr, 0));
  const BYTE data[4] = {1, 2, 3, 4};
  EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key_, WIDE("v"), 1, REG_BINARY, data, 4));
  DWORD size = 0;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key_, WIDE("v"), nullptr, nullptr, nullptr, &size));
  EXPECT_EQ(4u, size);
  DWORD reserved = 0;
  EXPECT_EQ(ERROR_INVALID_PARAMETER,
            RegQueryValueExW(key_, WIDE("v"), &reserved, nullptr, nullptr, &size));
  HKEY key = nullptr;
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegCreateKeyExW(key_, WIDE("sub"), 1, nullptr, 0,
                                                     KEY_ALL_ACCESS, nullptr, &key, nullptr));
  EXPECT_FALSE(KeyExists(key_, WIDE("sub")));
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

TEST_F(RegistryTest, KeyPathsAndNamesWithinAndBeyondTheLimits) {
  struct Case {
    WideString subkey;
    LONG status;
    WideString opens_as;  // the key then found, when created
  };
  const Case kCases[] = {
      {WideString(255, 'j'), ERROR_SUCCESS, WideString(255, 'J')},
      {WideString(256, 'k'), ERROR_SUCCESS, WideString(256, 'K')},
      {WideString(257, 'k'), ERROR_INVALID_PARAMETER, {}},
      {WIDE("a\\") + WideString(257, 'k'), ERROR_INVALID_PARAMETER, {}},
      // Doubled and trailing separators are skipped, a leading one is not.
      {WIDE("e\\\\f"), ERROR_SUCCESS, WIDE("E\\F")},
      {WIDE("g\\"), ERROR_SUCCESS, WIDE("g")},
      {WIDE("\\h"), ERROR_BAD_PATHNAME, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.subkey.size());
    HKEY key = nullptr;
    EXPECT_EQ(c.status, RegCreateKeyExW(key_, c.subkey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                        nullptr, &key, nullptr));
    if (key) RegCloseKey(key);
    if (c.status == ERROR_SUCCESS) {
      EXPECT_TRUE(KeyExists(key_, c.opens_as));
    }
  }
  // (Wine creates "a" before it refuses the name below it; the Linux layer
  // checks every name first. Neither is asserted here.)

  const std::vector<BYTE> data{1, 2, 3};
  const WideString longest(16383, 'v');
  EXPECT_EQ(ERROR_SUCCESS, SetBytes(key_, longest.c_str(), REG_BINARY, data));
  DWORD type = 0;
  std::vector<BYTE> read;
  EXPECT_EQ(ERROR_SUCCESS, Query(key_, longest.c_str(), &type, &read));
  EXPECT_EQ(data, read);
  const WideString too_long(16384, 'w');
  EXPECT_EQ(ERROR_INVALID_PARAMETER, SetBytes(key_, too_long.c_str(), REG_BINARY, data));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, Query(key_, too_long.c_str(), &type, &read));
}

// Names with an unpaired surrogate are either refused (the Linux store keeps
// text as UTF-8) or kept exactly (Windows): never changed so that two such
// names become one.
TEST_F(RegistryTest, NamesWithAnUnpairedSurrogateAreRefusedOrKeptApart) {
  WideString high = WIDE("s"), low = WIDE("s");
  high.push_back(static_cast<WideChar>(0xD800));
  low.push_back(static_cast<WideChar>(0xDC00));
  const LONG first = SetBytes(key_, high.c_str(), REG_BINARY, {1});
  if (first == ERROR_INVALID_PARAMETER) {
    EXPECT_EQ(ERROR_INVALID_PARAMETER, SetBytes(key_, low.c_str(), REG_BINARY, {2}));
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegCreateKeyExW(key_, high.c_str(), 0, nullptr, 0,
                                                       KEY_ALL_ACCESS, nullptr, &key, nullptr));
    if (key) RegCloseKey(key);
  } else {
    ASSERT_EQ(ERROR_SUCCESS, first);
    ASSERT_EQ(ERROR_SUCCESS, SetBytes(key_, low.c_str(), REG_BINARY, {2}));
    DWORD type = 0;
    std::vector<BYTE> data;
    EXPECT_EQ(ERROR_SUCCESS, Query(key_, high.c_str(), &type, &data));
    EXPECT_EQ(std::vector<BYTE>{1}, data);
    EXPECT_EQ(ERROR_SUCCESS, Query(key_, low.c_str(), &type, &data));
    EXPECT_EQ(std::vector<BYTE>{2}, data);
  }
  // Nothing was stored under the replacement character either.
  WideString replaced = WIDE("s");
  replaced.push_back(static_cast<WideChar>(0xFFFD));
  DWORD size = 0;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND,
            RegQueryValueExW(key_, replaced.c_str(), nullptr, nullptr, nullptr, &size));
}

// Subkeys and values come back in the order of their names with ASCII
// letters folded to lower case (Wine keeps both sorted; '[' and '_' lie
// between 'Z' and 'a'), with the case they were created with.
TEST_F(RegistryTest, EnumerationListsSubkeysAndValuesInFoldedNameOrder) {
  const WideString kCreated[] = {WIDE("_u"), WIDE("B"), WIDE("a"), WIDE("Zed"), WIDE("[x")};
  for (const WideString& name : kCreated) {
    HKEY child = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(key_, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &child, nullptr));
    RegCloseKey(child);
    ASSERT_EQ(ERROR_SUCCESS, SetBytes(key_, name.c_str(), REG_SZ, Bytes(name)));
  }
  ASSERT_EQ(ERROR_SUCCESS, SetBytes(key_, WIDE(""), REG_DWORD, {1, 0, 0, 0}));
  const WideString kOrder[] = {WIDE("[x"), WIDE("_u"), WIDE("a"), WIDE("B"), WIDE("Zed")};

  std::vector<WideString> keys;
  WideChar name[300];
  DWORD size = 300;
  LONG status;
  for (DWORD index = 0; (status = RegEnumKeyExW(key_, index, name, &size, nullptr, nullptr,
                                                nullptr, nullptr)) == ERROR_SUCCESS;
       ++index) {
    keys.emplace_back(name, size);
    EXPECT_EQ(0, name[size]);
    size = 300;
  }
  EXPECT_EQ(ERROR_NO_MORE_ITEMS, status);
  EXPECT_EQ(300u, size);
  EXPECT_EQ(std::vector<WideString>(std::begin(kOrder), std::end(kOrder)), keys);

  std::vector<WideString> values;
  size = 300;
  DWORD type = 0;
  BYTE data[64];
  DWORD data_size = sizeof(data);
  for (DWORD index = 0; (status = RegEnumValueW(key_, index, name, &size, nullptr, &type, data,
                                                &data_size)) == ERROR_SUCCESS;
       ++index) {
    values.emplace_back(name, size);
    const WideString text(name, size);
    SCOPED_TRACE(index);
    if (text.empty()) {
      EXPECT_EQ(static_cast<DWORD>(REG_DWORD), type);
      EXPECT_EQ(std::vector<BYTE>({1, 0, 0, 0}), std::vector<BYTE>(data, data + data_size));
    } else {
      EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
      EXPECT_EQ(Bytes(text), std::vector<BYTE>(data, data + data_size));
    }
    size = 300;
    data_size = sizeof(data);
  }
  EXPECT_EQ(ERROR_NO_MORE_ITEMS, status);
  std::vector<WideString> expected{WIDE("")};
  expected.insert(expected.end(), std::begin(kOrder), std::end(kOrder));
  EXPECT_EQ(expected, values);

  // A change between two calls shows at once.
  ASSERT_EQ(ERROR_SUCCESS, SetBytes(key_, WIDE("!first"), REG_SZ, Bytes(WIDE("x"))));
  size = 300;
  EXPECT_EQ(ERROR_SUCCESS,
            RegEnumValueW(key_, 1, name, &size, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(WideString(WIDE("!first")), WideString(name, size));
}

// Sizes of names count units; the buffer must hold the NUL as well. Type
// and data size are reported even when the name or the data do not fit.
TEST_F(RegistryTest, EnumerationBufferSizesFollowTheConventions) {
  HKEY child = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(key_, WIDE("Sub"), 0, nullptr, 0, KEY_ALL_ACCESS,
                                           nullptr, &child, nullptr));
  RegCloseKey(child);
  ASSERT_EQ(ERROR_SUCCESS, SetBytes(key_, WIDE("zz"), REG_SZ, Bytes(WIDE("ab"))));

  struct KeyCase {
    DWORD room;
    LONG status;
    DWORD size_after;
  };
  for (const KeyCase& c : {KeyCase{3, ERROR_MORE_DATA, 3}, KeyCase{4, ERROR_SUCCESS, 3},
                           KeyCase{0, ERROR_MORE_DATA, 0}}) {
    SCOPED_TRACE(c.room);
    WideChar name[8] = {'X', 'X', 'X', 'X', 'X', 'X', 'X', 0};
    DWORD size = c.room;
    EXPECT_EQ(c.status, RegEnumKeyExW(key_, 0, name, &size, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(c.size_after, size);
    if (c.status == ERROR_SUCCESS) {
      EXPECT_EQ(WideString(WIDE("Sub")), WideString(name));
    } else {
      EXPECT_EQ(WIDE('X'), name[0]);
    }
  }
  // No class: an empty one, which needs room for its NUL.
  WideChar name[8];
  WideChar key_class[4] = {'Q', 0};
  DWORD size = 8, class_size = 4;
  EXPECT_EQ(ERROR_SUCCESS,
            RegEnumKeyExW(key_, 0, name, &size, nullptr, key_class, &class_size, nullptr));
  EXPECT_EQ(0u, class_size);
  EXPECT_EQ(0, key_class[0]);
  size = 8;
  class_size = 0;
  EXPECT_EQ(ERROR_MORE_DATA,
            RegEnumKeyExW(key_, 0, name, &size, nullptr, key_class, &class_size, nullptr));

  struct ValueCase {
    DWORD name_room;
    DWORD data_room;
    bool with_data;
    LONG status;
    DWORD name_size_after;
  };
  const ValueCase kValueCases[] = {
      {2, 16, true, ERROR_MORE_DATA, 2},   // the name does not fit with its NUL
      {3, 16, true, ERROR_SUCCESS, 2},
      {3, 5, true, ERROR_MORE_DATA, 2},    // the data does not fit; the name is given
      {3, 0, false, ERROR_SUCCESS, 2},     // no data buffer: only its size
  };
  for (const ValueCase& c : kValueCases) {
    SCOPED_TRACE(testing::Message() << c.name_room << " " << c.data_room);
    WideChar value_name[8] = {'X', 'X', 'X', 'X', 'X', 'X', 'X', 0};
    DWORD name_size = c.name_room, data_size = c.data_room, type = 0;
    BYTE data[16];
    EXPECT_EQ(c.status, RegEnumValueW(key_, 0, value_name, &name_size, nullptr, &type,
                                      c.with_data ? data : nullptr, &data_size));
    EXPECT_EQ(c.name_size_after, name_size);
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
    EXPECT_EQ(6u, data_size);
    EXPECT_EQ(c.name_room > 2 ? WIDE('z') : WIDE('X'), value_name[0]);
  }
  DWORD value_size = 8, data_size = 16;
  WideChar value_name[8];
  BYTE data[16];
  EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumValueW(key_, 1, value_name, &value_size, nullptr, nullptr,
                                               data, &data_size));
  EXPECT_EQ(8u, value_size);
}

TEST_F(RegistryTest, EnumerationNeedsItsRightsAndALiveKey) {
  HKEY child = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(key_, WIDE("Sub"), 0, nullptr, 0, KEY_ALL_ACCESS,
                                           nullptr, &child, nullptr));
  ASSERT_EQ(ERROR_SUCCESS, SetBytes(key_, WIDE("v"), REG_SZ, Bytes(WIDE("x"))));
  WideChar name[8];
  DWORD size = 8;
  DWORD reserved = 0;
  BYTE data[8];
  auto enum_key = [&](HKEY key, LPDWORD reserved_word) {
    size = 8;
    return RegEnumKeyExW(key, 0, name, &size, reserved_word, nullptr, nullptr, nullptr);
  };
  auto enum_value = [&](HKEY key, LPDWORD reserved_word, LPBYTE bytes, LPDWORD bytes_size) {
    size = 8;
    return RegEnumValueW(key, 0, name, &size, reserved_word, nullptr, bytes, bytes_size);
  };
  HKEY values_only = nullptr, keys_only = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegOpenKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, KEY_QUERY_VALUE, &values_only));
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0,
                                         KEY_ENUMERATE_SUB_KEYS, &keys_only));
  EXPECT_EQ(ERROR_ACCESS_DENIED, enum_key(values_only, nullptr));
  EXPECT_EQ(ERROR_SUCCESS, enum_value(values_only, nullptr, nullptr, nullptr));
  EXPECT_EQ(ERROR_SUCCESS, enum_key(keys_only, nullptr));
  EXPECT_EQ(ERROR_ACCESS_DENIED, enum_value(keys_only, nullptr, nullptr, nullptr));
  RegCloseKey(values_only);
  RegCloseKey(keys_only);

  EXPECT_EQ(ERROR_INVALID_HANDLE, enum_key(nullptr, nullptr));
  EXPECT_EQ(ERROR_INVALID_HANDLE, enum_value(nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, enum_key(key_, &reserved));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, enum_value(key_, &reserved, nullptr, nullptr));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, enum_value(key_, nullptr, data, nullptr));

  ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyW(key_, WIDE("Sub")));
  EXPECT_EQ(ERROR_KEY_DELETED, enum_key(child, nullptr));
  EXPECT_EQ(ERROR_KEY_DELETED, enum_value(child, nullptr, nullptr, nullptr));
  RegCloseKey(child);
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
    EXPECT_EQ(ERROR_REGISTRY_CORRUPT,
              RegCreateKeyExW(HKEY_CURRENT_USER, WIDE("New"), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr));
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
  std::string text = "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER]\n"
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
      text += "[HKEY_CURRENT_USER\\Software\\Vendor\\c7]\n\"Again\"=\"second section\"\n\"Big\"=hex:";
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
    EXPECT_TRUE(values[i].name == decoded.values[i].name && values[i].type == decoded.values[i].type &&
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
  EXPECT_EQ(std::string("2\0.\0" "0\0\0\0", 8), old_pv->data);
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
      "\"a\"=\"b\\q\"\n",       "\"a\"=\"b\\\"\n",          "\"a\"=dword:123456789\n",
      "\"a\"=dword:\n",         "\"a\"=hex:1,2,xyz\n",      "\"a\"=hex:01,\\\n\n",
      "\"a\"=hex(x):00\n",      "\"a\"=hex:001\n",          "\"a\\b\"=\"c\"\n",
      "\"a\"=\"b\" x\n",        "\"a\"=str\n",              "x\n",
      "[HKEY_LOCAL_MACHINE]\n", "\"a\"=hex:00,\\\n  zz\n",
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
    EXPECT_EQ(ERROR_REGISTRY_CORRUPT, winapi::registry::Load(Root::kCurrentUser, &snapshot, &error));
    EXPECT_EQ(directory_ + "/user.reg: " + expected, error);
  }
}

// A store of `keys` keys K0000, K0001, ... whose values name their key
// ("v"="key0000", a dword of its number), their sections in order from key
// `first` on, round to the start. All sections have one length, so that in
// the stores of two orders another key's lines lie where a key's lines were.
std::string KeysStore(int keys, int first) {
  std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER]\n\n";
  for (int k = 0; k < keys; ++k) {
    char section[96];
    const int n = (first + k) % keys;
    std::snprintf(section, sizeof(section),
                  "[HKEY_CURRENT_USER\\K%04d]\n\"v\"=\"key%04d\"\n\"w\"=dword:%08x\n\n", n, n, n);
    text += section;
  }
  return text;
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
    const auto found = it == tree.children.end()
                           ? std::nullopt
                           : winapi::registry::LookUpValue(*it->second, u"v");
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
    ASSERT_EQ(ERROR_SUCCESS, winapi::registry::Load(Root::kCurrentUser, &snapshot, &error)) << error;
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
                                          winapi::registry::OtherRoots::kReject, &expected, &error));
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
  Write("machine.reg", "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE]\n\"pv\"=\"2.0\"\n");
  chmod(directory_.c_str(), 0555);
  DWORD type = 0;
  std::vector<BYTE> data;
  EXPECT_EQ(ERROR_SUCCESS, Query(HKEY_LOCAL_MACHINE, WIDE("pv"), &type, &data));
  EXPECT_EQ(ERROR_ACCESS_DENIED, SetBytes(HKEY_LOCAL_MACHINE, WIDE("pv"), REG_SZ, Bytes(WIDE("3"))));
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
  const std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER]\n"
                           "\"pv\"=\"2.0\"\n\n" + section + "]\n";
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
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegCreateKeyExW(HKEY_CURRENT_USER, path(20000).c_str(), 0,
                                                     nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                                     nullptr));
  EXPECT_EQ("", Read("user.reg"));
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, path(512).c_str(), 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &key, nullptr));
  // The limit counts from the root, also below an opened key.
  HKEY deeper = nullptr;
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegCreateKeyExW(key, WIDE("k"), 0, nullptr, 0,
                                                     KEY_ALL_ACCESS, nullptr, &deeper, nullptr));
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
    for (const char* file : {"user.reg", "user.reg.lock"}) unlink((directory_ + "/" + file).c_str());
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

#endif  // !_WIN32

}  // namespace
