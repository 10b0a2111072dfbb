// Contract: registry keys and values (open, create, query, set, delete,
// close), under a test key HKEY_CURRENT_USER\Software\QavorinTest-<pid> that
// is deleted afterwards. On Linux the registry files are moved into a
// temporary directory for each test; winapi/posix/registry_file_test.cc
// checks those files.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "text/test/wide_text.h"
#include "winapi/testing/registry_values.h"
#include "winapi/testing/temporary_registry.h"
#include "winapi/windows_api.h"

namespace {

using text::test::Widen;
using winapi::testing::Bytes;
using winapi::testing::KeyExists;
using winapi::testing::Query;
using winapi::testing::SetBytes;

// Each test runs against its own key: SetUp creates it under HKEY_CURRENT_USER and leaves an open
// handle in key_, and TearDown closes the handle and deletes the whole tree. Tests go through key_
// for relative paths and full rights, and through path_ when they need a second handle to the same
// key.
class RegistryTest : public ::testing::Test {
 protected:
  // Being a member, it is constructed before SetUp and destroyed after TearDown, so the key is
  // both created and deleted while it is in place.
  winapi::testing::TemporaryRegistry temporary_registry_;

  void SetUp() override {
    // The process id keeps test processes that run at the same time on separate keys. The path has
    // no leading separator, since a create refuses one with ERROR_BAD_PATHNAME.
    path_ = WIDE("Software\\QavorinTest-") + Widen(std::to_string(GetCurrentProcessId()));
    DWORD disposition = 0;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key_, &disposition));
  }
  void TearDown() override {
    // When the create in SetUp fails, gtest skips the test body but still calls TearDown, so key_
    // can be null here.
    if (key_) RegCloseKey(key_);
    // A tree delete is needed because tests leave subkeys behind, and RegDeleteKeyW refuses a key
    // that has any. The status is not looked at; the check below tells whether the key is gone.
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, path_));
  }

  // Relative to HKEY_CURRENT_USER, so it must be passed together with that root and not with key_.
  WideString path_;
  // Opened with KEY_ALL_ACCESS, so a refusal through this handle comes from the arguments or the
  // key's state, not from missing rights.
  HKEY key_ = nullptr;
};

// The value is written through the predefined root and read through the handle that the empty
// subkey gave. Finding the same type and bytes shows that both name one key.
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

  // TearDown deletes only the tree at path_. This value sits directly in the root, so the test has
  // to remove it itself.
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(HKEY_CURRENT_USER, name.c_str()));
}

TEST_F(RegistryTest, OpeningAMissingKeyFailsAndCreatesNothing) {
  // Tried with read rights and with full rights, because asking for write access must not turn an
  // open into a create.
  const WideString missing = path_ + WIDE("\\Missing");
  for (REGSAM access :
       {static_cast<REGSAM>(KEY_QUERY_VALUE), static_cast<REGSAM>(KEY_ALL_ACCESS)}) {
    // A non-null start value makes the null check below meaningful: the failed open itself must
    // have cleared the handle.
    HKEY key = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegOpenKeyExW(HKEY_CURRENT_USER, missing.c_str(), 0, access, &key));
    EXPECT_EQ(nullptr, key);
  }
  // Still missing: a create reports that it made the key.
  HKEY created = nullptr;
  DWORD disposition = 0;
  // The access mask does not matter for the disposition. Had one of the opens above made the key,
  // this call would report REG_OPENED_EXISTING_KEY.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, missing.c_str(), 0, nullptr, 0,
                                           KEY_QUERY_VALUE, nullptr, &created, &disposition));
  EXPECT_EQ(static_cast<DWORD>(REG_CREATED_NEW_KEY), disposition);
  RegCloseKey(created);
}

TEST_F(RegistryTest, CreateMakesEveryMissingLevelThenOpensTheExistingKey) {
  // None of the three levels exists yet, as the fixture creates only path_.
  const WideString deep = path_ + WIDE("\\A\\B\\C");
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExW(HKEY_CURRENT_USER, deep.c_str(), 0, nullptr, 0,
                            KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key, &disposition));
  EXPECT_EQ(static_cast<DWORD>(REG_CREATED_NEW_KEY), disposition);
  // This value marks the key, so that the second open below can be shown to reach this one and not
  // a new key with a differently cased name.
  EXPECT_EQ(ERROR_SUCCESS, SetBytes(key, WIDE("v"), REG_SZ, Bytes(WIDE("x"))));
  RegCloseKey(key);
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, path_ + WIDE("\\A\\B")));

  // Relative to an open key, and in another letter case.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(key_, WIDE("a\\b\\c"), 0, nullptr, 0, KEY_QUERY_VALUE,
                                           nullptr, &key, &disposition));
  EXPECT_EQ(static_cast<DWORD>(REG_OPENED_EXISTING_KEY), disposition);
  DWORD type = 0;
  std::vector<BYTE> data;
  // Value names ignore case as key names do: the value was set as "v".
  EXPECT_EQ(ERROR_SUCCESS, Query(key, WIDE("V"), &type, &data));
  EXPECT_EQ(Bytes(WIDE("x")), data);
  RegCloseKey(key);
}

TEST_F(RegistryTest, ValuesComeBackWithTheirTypeAndExactBytes) {
  // Four different bytes, so a swapped or cut number cannot compare equal. They are copied in
  // memory order, which on a little-endian machine is 04 03 02 01.
  const DWORD number = 0x01020304;
  std::vector<BYTE> dword(sizeof(number));
  std::memcpy(dword.data(), &number, sizeof(number));
  // The rows cover what a text store could spoil: quotes and backslashes in a name and in data,
  // bytes that are not text, no data at all, and NULs inside the data. The multi row passes the
  // length 4 because a string built from the pointer alone would end at the first NUL; Bytes then
  // adds one more terminator, giving 10 bytes.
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
  // Reading starts only after all values are set, so a value that overwrote another one shows up
  // here.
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
  // Four units, 8 bytes: a, b, c and a NUL. Given size 6, the data ends just before that NUL.
  const WideString terminated(WIDE("abc\0"), 4);
  // With size 6 the unit that follows the data is 'x', so there is no terminator to count and the
  // stored size stays 6.
  const WideString unterminated = WIDE("abcx");
  const struct {
    const WideChar* name;
    DWORD type;
    const WideString* memory;  // what the data points at
    DWORD size;                // the size given
    // For "sz", 6 bytes are given and the next unit is a NUL, so 8 are stored. "whole" already
    // includes it and does not grow further, "binary" stays at 6 because it is not text, and a
    // size of 0 stays 0.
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
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExW(key_, c.name, 0, c.type,
                             reinterpret_cast<const BYTE*>(c.memory->data()), c.size));
    BYTE buffer[16];
    std::memset(buffer, 0xCC, sizeof(buffer));
    DWORD size = sizeof(buffer);
    DWORD type = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key_, c.name, nullptr, &type, buffer, &size));
    EXPECT_EQ(c.type, type);
    EXPECT_EQ(c.stored, size);
    // Compares only the text itself: min(8, 6) is 6 bytes for the terminated rows, and min(0, 6)
    // is 0 for the empty one. Bytes 6 and 7 are left out because the unterminated row has an 'x'
    // there in memory.
    EXPECT_EQ(0, std::memcmp(buffer, c.memory->data(), std::min<DWORD>(size, 6)));
  }
  // Text without its terminator gets one in the buffer when there is room.
  BYTE buffer[16];
  // Filled with a byte other than zero, so the zeros checked at 6 and 7 can only have been written
  // by the query.
  std::memset(buffer, 0xCC, sizeof(buffer));
  DWORD size = sizeof(buffer);
  ASSERT_EQ(ERROR_SUCCESS,
            RegQueryValueExW(key_, WIDE("no terminator"), nullptr, nullptr, buffer, &size));
  // The size still reports what is stored, so a caller cannot tell from it that a terminator was
  // added.
  EXPECT_EQ(6u, size);
  EXPECT_EQ(0, buffer[6]);
  EXPECT_EQ(0, buffer[7]);
}

// Odd arguments: data missing where a size says there is some is an access
// fault; the reserved word is not looked at by RegSetValueExW but must be 0
// (or null) for the others.
TEST_F(RegistryTest, OddArgumentsGetTheWindowsStatus) {
  EXPECT_EQ(ERROR_NOACCESS, RegSetValueExW(key_, WIDE("v"), 0, REG_BINARY, nullptr, 4));
  // A null pointer is fine when the size is 0 and stores an empty value.
  EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key_, WIDE("v"), 0, REG_BINARY, nullptr, 0));
  const BYTE data[4] = {1, 2, 3, 4};
  // This replaces the empty value from the line above. The size of 4 read back below proves that
  // the call with a reserved word of 1 really stored its data.
  EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key_, WIDE("v"), 1, REG_BINARY, data, 4));
  DWORD size = 0;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key_, WIDE("v"), nullptr, nullptr, nullptr, &size));
  EXPECT_EQ(4u, size);
  // The word holds 0, yet the query is refused: for this function the pointer itself must be null.
  DWORD reserved = 0;
  EXPECT_EQ(ERROR_INVALID_PARAMETER,
            RegQueryValueExW(key_, WIDE("v"), &reserved, nullptr, nullptr, &size));
  HKEY key = nullptr;
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegCreateKeyExW(key_, WIDE("sub"), 1, nullptr, 0,
                                                     KEY_ALL_ACCESS, nullptr, &key, nullptr));
  // The refused create must not leave the key behind.
  EXPECT_FALSE(KeyExists(key_, WIDE("sub")));
}

TEST_F(RegistryTest, QueryReportsSizesAndMoreDataForSmallBuffers) {
  const WideString long_text(1500, WIDE('x'));  // 3002 bytes with its terminator
  ASSERT_EQ(ERROR_SUCCESS, SetBytes(key_, WIDE("long"), REG_SZ, Bytes(long_text)));

  std::vector<BYTE> buffer(2048);
  // The size goes in as the room in the buffer and comes out as the size of the stored data, here
  // 2048 in and 3002 out, even though the call fails.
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
  // size still holds 3002 from the query above, so the next call is given a buffer with no byte to
  // spare.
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
  // The handle is judged before the value is looked up: a null one gives ERROR_INVALID_HANDLE and
  // not ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(ERROR_INVALID_HANDLE,
            RegQueryValueExW(nullptr, WIDE("pv"), nullptr, nullptr, nullptr, &size));
  HKEY key = nullptr;
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegOpenKeyExW(nullptr, WIDE("x"), 0, KEY_QUERY_VALUE, &key));
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(nullptr));
}

// All handles here name the key that key_ has open with full rights. Each is still held to the
// access it asked for itself, and writing does not include reading.
TEST_F(RegistryTest, HandlesKeepTheRightsTheyWereOpenedWith) {
  HKEY reader = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegOpenKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, KEY_QUERY_VALUE, &reader));
  EXPECT_EQ(ERROR_ACCESS_DENIED, SetBytes(reader, WIDE("v"), REG_SZ, Bytes(WIDE("x"))));
  RegCloseKey(reader);

  HKEY writer = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegOpenKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, KEY_SET_VALUE, &writer));
  // Storing the value first makes the denial below certain to be about rights, since "v" now
  // exists.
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
  // One call makes both levels, but only the lower one gets a handle. That handle stays open while
  // its key is deleted below.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(key_, WIDE("parent\\child"), 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &child, nullptr));
  // A key with subkeys is not deleted by RegDeleteKeyW; a leaf is.
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(key_, WIDE("parent")));
  // An open handle does not hold up the delete.
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(key_, WIDE("parent\\child")));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyW(key_, WIDE("parent\\child")));
  // A handle to a deleted key answers that it was deleted.
  EXPECT_EQ(ERROR_KEY_DELETED, SetBytes(child, WIDE("v"), REG_SZ, Bytes(WIDE("x"))));
  // The handle outlives its key and must still be closed, which succeeds.
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(child));
  // The same call was refused above; with its child gone, "parent" is now a leaf.
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(key_, WIDE("parent")));
  EXPECT_FALSE(KeyExists(key_, WIDE("parent")));
}

TEST_F(RegistryTest, KeyPathsAndNamesWithinAndBeyondTheLimits) {
  struct Case {
    WideString subkey;
    LONG status;
    // Spelled in another letter case or without the extra separators, so it also checks how names
    // are matched. Empty for the refused rows, where it is not used.
    WideString opens_as;  // the key then found, when created
  };
  // A level of 256 units is accepted and one of 257 is refused, whether it comes first or below
  // another level. The rows of 255 and 256 use different letters and lengths, so each creates a
  // key of its own.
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
    // On a refusal only the status is checked, not what the call may have created on the way.
    if (c.status == ERROR_SUCCESS) {
      EXPECT_TRUE(KeyExists(key_, c.opens_as));
    }
  }
  // (Wine creates "a" before it refuses the name below it; the Linux layer
  // checks every name first. Neither is asserted here.)

  const std::vector<BYTE> data{1, 2, 3};
  // Value names have a limit of their own: 16383 units are stored, 16384 are refused.
  const WideString longest(16383, 'v');
  EXPECT_EQ(ERROR_SUCCESS, SetBytes(key_, longest.c_str(), REG_BINARY, data));
  DWORD type = 0;
  std::vector<BYTE> read;
  EXPECT_EQ(ERROR_SUCCESS, Query(key_, longest.c_str(), &type, &read));
  EXPECT_EQ(data, read);
  const WideString too_long(16384, 'w');
  EXPECT_EQ(ERROR_INVALID_PARAMETER, SetBytes(key_, too_long.c_str(), REG_BINARY, data));
  // Only setting a name that is too long is an invalid parameter; querying it just finds nothing.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, Query(key_, too_long.c_str(), &type, &read));
}

// Names with an unpaired surrogate are either refused (the Linux store keeps
// text as UTF-8) or kept exactly (Windows): never changed so that two such
// names become one.
TEST_F(RegistryTest, NamesWithAnUnpairedSurrogateAreRefusedOrKeptApart) {
  // The names differ only in their last unit, a lone high or low surrogate. A conversion that
  // replaces both with U+FFFD would turn them into the same name.
  WideString high = WIDE("s"), low = WIDE("s");
  high.push_back(static_cast<WideChar>(0xD800));
  low.push_back(static_cast<WideChar>(0xDC00));
  // The status of this first set picks the branch: a store that refuses one such name must refuse
  // the other, and key names too.
  const LONG first = SetBytes(key_, high.c_str(), REG_BINARY, {1});
  if (first == ERROR_INVALID_PARAMETER) {
    EXPECT_EQ(ERROR_INVALID_PARAMETER, SetBytes(key_, low.c_str(), REG_BINARY, {2}));
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegCreateKeyExW(key_, high.c_str(), 0, nullptr, 0,
                                                       KEY_ALL_ACCESS, nullptr, &key, nullptr));
    if (key) RegCloseKey(key);
  } else {
    ASSERT_EQ(ERROR_SUCCESS, first);
    // The data differs, so if the two names became one, the first query would return 2 instead of
    // 1.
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
  // Created out of order, so a listing in creation order fails.
  const WideString kCreated[] = {WIDE("_u"), WIDE("B"), WIDE("a"), WIDE("Zed"), WIDE("[x")};
  for (const WideString& name : kCreated) {
    HKEY child = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(key_, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &child, nullptr));
    RegCloseKey(child);
    // Each value holds its own name as data, which lets the loop below check that names and data
    // stay paired.
    ASSERT_EQ(ERROR_SUCCESS, SetBytes(key_, name.c_str(), REG_SZ, Bytes(name)));
  }
  ASSERT_EQ(ERROR_SUCCESS, SetBytes(key_, WIDE(""), REG_DWORD, {1, 0, 0, 0}));
  // Folded to lower case, the first units are '[' 5B, '_' 5F, 'a' 61, 'b' 62 and 'z' 7A. Folding
  // to upper case would instead put a, B and Zed before "[x".
  const WideString kOrder[] = {WIDE("[x"), WIDE("_u"), WIDE("a"), WIDE("B"), WIDE("Zed")};

  std::vector<WideString> keys;
  WideChar name[300];
  DWORD size = 300;
  LONG status;
  for (DWORD index = 0; (status = RegEnumKeyExW(key_, index, name, &size, nullptr, nullptr, nullptr,
                                                nullptr)) == ERROR_SUCCESS;
       ++index) {
    keys.emplace_back(name, size);
    EXPECT_EQ(0, name[size]);
    // The call has replaced size with the length of the name, so it must be set back to the full
    // room. Otherwise the next name would have to fit in the length of the last one.
    size = 300;
  }
  EXPECT_EQ(ERROR_NO_MORE_ITEMS, status);
  // The call that ends the list leaves the size as it was given.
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
    // Both sizes are overwritten by each call; the data size counts bytes, the name size units.
    data_size = sizeof(data);
  }
  EXPECT_EQ(ERROR_NO_MORE_ITEMS, status);
  // The default value has the empty name and so comes before the others.
  std::vector<WideString> expected{WIDE("")};
  expected.insert(expected.end(), std::begin(kOrder), std::end(kOrder));
  EXPECT_EQ(expected, values);

  // A change between two calls shows at once.
  ASSERT_EQ(ERROR_SUCCESS, SetBytes(key_, WIDE("!first"), REG_SZ, Bytes(WIDE("x"))));
  // '!' is 21, below '[', so the new name lands at index 1, right behind the default value at
  // index 0.
  size = 300;
  EXPECT_EQ(ERROR_SUCCESS, RegEnumValueW(key_, 1, name, &size, nullptr, nullptr, nullptr, nullptr));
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
  // "Sub" needs 3 units and a NUL. Room for 4 succeeds and returns 3, the length without the NUL;
  // room for 3 or 0 fails and leaves the size as given, not the size needed.
  for (const KeyCase& c : {KeyCase{3, ERROR_MORE_DATA, 3}, KeyCase{4, ERROR_SUCCESS, 3},
                           KeyCase{0, ERROR_MORE_DATA, 0}}) {
    SCOPED_TRACE(c.room);
    // The filler shows whether a failed call wrote to the buffer: its first unit must still be
    // 'X'.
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
  // Starts with a 'Q' so that the NUL found afterwards is known to come from the call.
  WideChar key_class[4] = {'Q', 0};
  DWORD size = 8, class_size = 4;
  EXPECT_EQ(ERROR_SUCCESS,
            RegEnumKeyExW(key_, 0, name, &size, nullptr, key_class, &class_size, nullptr));
  EXPECT_EQ(0u, class_size);
  EXPECT_EQ(0, key_class[0]);
  size = 8;
  // The name still fits here; the missing room for the class alone makes the call fail.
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
  // The name "zz" needs 3 units with its NUL, and the data "ab" takes 6 bytes with its terminator.
  // Each row falls short in at most one of the two.
  const ValueCase kValueCases[] = {
      {2, 16, true, ERROR_MORE_DATA, 2},  // the name does not fit with its NUL
      {3, 16, true, ERROR_SUCCESS, 2},
      {3, 5, true, ERROR_MORE_DATA, 2},  // the data does not fit; the name is given
      {3, 0, false, ERROR_SUCCESS, 2},   // no data buffer: only its size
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
    // The full data size is expected in every row, also where the name was what did not fit.
    EXPECT_EQ(6u, data_size);
    // The name is written whenever it has room, even if the call then fails for the data, as in
    // the row with 5 bytes.
    EXPECT_EQ(c.name_room > 2 ? WIDE('z') : WIDE('X'), value_name[0]);
  }
  DWORD value_size = 8, data_size = 16;
  WideChar value_name[8];
  BYTE data[16];
  // Index 1 is just past the only value.
  EXPECT_EQ(ERROR_NO_MORE_ITEMS,
            RegEnumValueW(key_, 1, value_name, &value_size, nullptr, nullptr, data, &data_size));
  EXPECT_EQ(8u, value_size);
}

TEST_F(RegistryTest, EnumerationNeedsItsRightsAndALiveKey) {
  HKEY child = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(key_, WIDE("Sub"), 0, nullptr, 0, KEY_ALL_ACCESS,
                                           nullptr, &child, nullptr));
  // With one subkey and one value present, index 0 is valid for both kinds of listing, so a
  // failure below cannot mean an empty list.
  ASSERT_EQ(ERROR_SUCCESS, SetBytes(key_, WIDE("v"), REG_SZ, Bytes(WIDE("x"))));
  WideChar name[8];
  DWORD size = 8;
  // As with a query, a non-null pointer is refused although the word it points to is 0.
  DWORD reserved = 0;
  BYTE data[8];
  // Both helpers restore size before the call, because a successful enumeration leaves the length
  // of the name in it.
  auto enum_key = [&](HKEY key, LPDWORD reserved_word) {
    size = 8;
    return RegEnumKeyExW(key, 0, name, &size, reserved_word, nullptr, nullptr, nullptr);
  };
  auto enum_value = [&](HKEY key, LPDWORD reserved_word, LPBYTE bytes, LPDWORD bytes_size) {
    size = 8;
    return RegEnumValueW(key, 0, name, &size, reserved_word, nullptr, bytes, bytes_size);
  };
  // Listing values needs KEY_QUERY_VALUE and listing subkeys needs KEY_ENUMERATE_SUB_KEYS; neither
  // right stands in for the other.
  HKEY values_only = nullptr, keys_only = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegOpenKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, KEY_QUERY_VALUE, &values_only));
  ASSERT_EQ(ERROR_SUCCESS,
            RegOpenKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, KEY_ENUMERATE_SUB_KEYS, &keys_only));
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
  // A data buffer without a size is refused, while leaving out both is allowed, as the calls above
  // show.
  EXPECT_EQ(ERROR_INVALID_PARAMETER, enum_value(key_, nullptr, data, nullptr));

  ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyW(key_, WIDE("Sub")));
  // child was opened with full rights and has no entries, yet the answer is neither a denial nor
  // the end of a list: the deleted key is reported first.
  EXPECT_EQ(ERROR_KEY_DELETED, enum_key(child, nullptr));
  EXPECT_EQ(ERROR_KEY_DELETED, enum_value(child, nullptr, nullptr, nullptr));
  RegCloseKey(child);
}

}  // namespace
