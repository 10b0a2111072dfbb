#include "base/win/registry.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/strings/utf_string_conversions.h"
#include "base/test/check_capture.h"
#include "text/test/wide_text.h"
#include "winapi/testing/temporary_registry.h"
#include "winapi/windows_api.h"

namespace base {
namespace {

using text::test::Widen;

std::vector<BYTE> Bytes(const WideString& text) {
  std::vector<BYTE> bytes(text.size() * sizeof(WideChar));
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!bytes.empty()) std::memcpy(bytes.data(), text.data(), bytes.size());
  return bytes;
}

// Text as stored with its terminator, unless `terminated` is false.
std::vector<BYTE> Stored(WideString text, bool terminated = true) {
  // The terminator becomes part of the data, so the stored size counts it: "2.0" gives 4 units, or
  // 3 without it.
  if (terminated) text.push_back(0);
  return Bytes(text);
}

using test::ChecksReportedBy;

// Looks the key up without RegistryKey and closes it again, so the probe neither creates the key
// nor keeps it open.
bool KeyExists(HKEY root, const WideString& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Each test works below HKEY_CURRENT_USER\Software\QavorinTest-<pid>, which is
// deleted afterwards (on Linux inside a temporary registry).
class RegistryKeyTest : public testing::Test {
 protected:
  // The process id keeps test programs that run at the same time out of each other's keys. If the
  // key cannot be made, the fatal assertion here keeps the test body from running.
  void SetUp() override {
    path_ = WIDE("Software\\QavorinTest-") + Widen(std::to_string(GetCurrentProcessId()));
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &writer_, nullptr));
  }
  void TearDown() override {
    // The fixture's own handle is given up before the tree below it is deleted.
    RegCloseKey(writer_);
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
  }

  // The data is followed by a unit that is no NUL: RegSetValueExW counts a
  // terminator that follows text whose size leaves it out, and reads that
  // unit to tell.
  void Set(const WideChar* name, DWORD type, std::vector<BYTE> data) {
    // Taken before the two extra bytes are appended, so they lie behind the value in memory but
    // are not counted as part of it.
    const auto size = static_cast<DWORD>(data.size());
    data.insert(data.end(), {0xFF, 0xFF});
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(writer_, name, 0, type, data.data(), size));
  }

  // A member, so that it exists before SetUp makes the first registry call and is still there when
  // TearDown makes the last one.
  winapi::testing::TemporaryRegistry registry_;
  WideString path_;
  // Opened with all access and used by Set, so tests can give the key under test no more than the
  // right to query.
  HKEY writer_ = nullptr;
};

TEST_F(RegistryKeyTest, ConstructorCreatesOnlyWithARightToChangeTheKey) {
  const struct {
    REGSAM access;
    bool creates;
  } kCases[] = {
      {KEY_QUERY_VALUE, false}, {KEY_READ, false},
      {KEY_SET_VALUE, true},    {KEY_CREATE_SUB_KEY, true},
      {KEY_CREATE_LINK, true},  {KEY_WRITE, true},
      {KEY_ALL_ACCESS, true},   {KEY_QUERY_VALUE | KEY_SET_VALUE, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "access " << c.access);
    const WideString subkey = path_ + WIDE("\\Made");
    {
      RegistryKey key(HKEY_CURRENT_USER, subkey.c_str(), c.access);
      EXPECT_EQ(c.creates, key.Handle() != nullptr);
    }
    EXPECT_EQ(c.creates, KeyExists(HKEY_CURRENT_USER, subkey));
    RegDeleteKeyW(HKEY_CURRENT_USER, subkey.c_str());
  }
}

// The value has to sit directly under HKEY_CURRENT_USER, outside the tree that TearDown deletes.
// Its name therefore carries the process id, and the test removes it itself at the end.
TEST_F(RegistryKeyTest, EmptySubkeyReadsValuesDirectlyUnderTheRoot) {
  const WideString name = WIDE("QavorinTest-") + Widen(std::to_string(GetCurrentProcessId()));
  const std::vector<BYTE> data = Stored(WIDE("2.0"));
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(HKEY_CURRENT_USER, name.c_str(), 0, REG_SZ, data.data(),
                                          static_cast<DWORD>(data.size())));
  RegistryKey key(HKEY_CURRENT_USER, WIDE(""), KEY_QUERY_VALUE);
  ASSERT_NE(nullptr, key.Handle());
  WideString value;
  EXPECT_EQ(ERROR_SUCCESS, key.ReadStringValue(name.c_str(), &value));
  EXPECT_EQ(WIDE("2.0"), value);
  RegDeleteValueW(HKEY_CURRENT_USER, name.c_str());
}

TEST_F(RegistryKeyTest, ReadStringValue) {
  ASSERT_TRUE(SetEnvironmentVariableW(WIDE("QAVORIN_REGISTRY_KEY_TEST"), WIDE("C:\\Win")));
  const WideString long_value(1000, 'v');
  ASSERT_TRUE(SetEnvironmentVariableW(WIDE("QAVORIN_REGISTRY_KEY_LONG"), long_value.c_str()));
  const DWORD number = 7;
  const struct {
    const WideChar* name;
    DWORD type;
    std::vector<BYTE> data;
    LONG status;
    WideString expected;  // the output afterwards; "untouched" when unchanged
  } kCases[] = {
      {WIDE("plain"), REG_SZ, Stored(WIDE("2.0")), ERROR_SUCCESS, WIDE("2.0")},
      {WIDE("empty"), REG_SZ, Stored(WIDE("")), ERROR_SUCCESS, WIDE("")},
      {WIDE("no bytes"), REG_SZ, {}, ERROR_SUCCESS, WIDE("")},
      {WIDE("unterminated"), REG_SZ, Stored(WIDE("2.0"), false), ERROR_SUCCESS, WIDE("2.0")},
      {WIDE("inner zero"), REG_SZ, Stored(WideString(WIDE("ab\0cd"), 5)), ERROR_SUCCESS,
       WIDE("ab")},
      // 1023 units: the last unit of the 2048-byte buffer is never looked at.
      {WIDE("nearly full"), REG_SZ, Stored(WideString(1023, 'x'), false), ERROR_SUCCESS,
       WideString(1023, 'x')},
      {WIDE("full"), REG_SZ, Stored(WideString(1023, 'x')), ERROR_SUCCESS, WideString(1023, 'x')},
      {WIDE("too long"), REG_SZ, Stored(WideString(1024, 'x')), ERROR_MORE_DATA, WIDE("untouched")},
      {WIDE("expandable"), REG_EXPAND_SZ, Stored(WIDE("%QAVORIN_REGISTRY_KEY_TEST%\\x")),
       ERROR_SUCCESS, WIDE("C:\\Win\\x")},
      {WIDE("undefined reference"), REG_EXPAND_SZ, Stored(WIDE("%QAVORIN_NOT_DEFINED%")),
       ERROR_SUCCESS, WIDE("%QAVORIN_NOT_DEFINED%")},
      // 1000 + 23 units, 1024 with the terminator; one more is too many.
      {WIDE("expands to the limit"), REG_EXPAND_SZ,
       Stored(WIDE("%QAVORIN_REGISTRY_KEY_LONG%") + WideString(23, 'x')), ERROR_SUCCESS,
       long_value + WideString(23, 'x')},
      {WIDE("expands past the limit"), REG_EXPAND_SZ,
       Stored(WIDE("%QAVORIN_REGISTRY_KEY_LONG%") + WideString(24, 'x')), ERROR_MORE_DATA,
       WIDE("untouched")},
      // All 2048 bytes without a terminator: expansion never reads past them.
      {WIDE("expandable, unterminated"), REG_EXPAND_SZ, Stored(WideString(1024, 'x'), false),
       ERROR_MORE_DATA, WIDE("untouched")},
      {WIDE("number"), REG_DWORD,
       std::vector<BYTE>(reinterpret_cast<const BYTE*>(&number),
                         reinterpret_cast<const BYTE*>(&number) + sizeof(number)),
       ERROR_CANTREAD, WIDE("untouched")},
      {WIDE("binary"), REG_BINARY, Stored(WIDE("2.0")), ERROR_CANTREAD, WIDE("untouched")},
  };
  for (const auto& c : kCases) Set(c.name, c.type, c.data);

  RegistryKey key(HKEY_CURRENT_USER, path_.c_str(), KEY_QUERY_VALUE);
  ASSERT_NE(nullptr, key.Handle());
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "value " << Utf8FromWide(c.name));
    WideString value = WIDE("untouched");
    EXPECT_EQ(c.status, key.ReadStringValue(c.name, &value));
    EXPECT_EQ(c.expected, value);
  }
  WideString value = WIDE("untouched");
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, key.ReadStringValue(WIDE("absent"), &value));
  EXPECT_EQ(WIDE("untouched"), value);
  SetEnvironmentVariableW(WIDE("QAVORIN_REGISTRY_KEY_TEST"), nullptr);
  SetEnvironmentVariableW(WIDE("QAVORIN_REGISTRY_KEY_LONG"), nullptr);
}

TEST_F(RegistryKeyTest, OpeningAgainReleasesTheKeyHeldBefore) {
  RegistryKey key(HKEY_CURRENT_USER, path_.c_str(), KEY_QUERY_VALUE);
  // Remembered as a bare value only; `key` still owns the handle and closes it in the CreateKey
  // call below.
  const HKEY first = key.Handle();
  ASSERT_NE(nullptr, first);
  const WideString second = path_ + WIDE("\\Second");
  DWORD disposition = 0;
  ASSERT_EQ(ERROR_SUCCESS,
            key.CreateKey(HKEY_CURRENT_USER, second.c_str(), &disposition, KEY_ALL_ACCESS));
  // The first handle is closed: it is either invalid now or was reused for
  // the second key (which a leaked handle could not be).
  if (key.Handle() != first) {
    // Asks for the size only, with no buffer, because the status of the old handle is all that
    // matters.
    DWORD size = 0;
    EXPECT_EQ(ERROR_INVALID_HANDLE,
              RegQueryValueExW(first, WIDE("pv"), nullptr, nullptr, nullptr, &size));
  }
  // A failed open leaves the key closed.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND,
            key.OpenKey(HKEY_CURRENT_USER, (path_ + WIDE("\\Missing")).c_str(), KEY_READ));
  EXPECT_EQ(nullptr, key.Handle());
  WideString value = WIDE("untouched");
  // With no key open a null handle reaches the platform, whose status is returned as it is.
  EXPECT_EQ(ERROR_INVALID_HANDLE, key.ReadStringValue(WIDE("pv"), &value));
  EXPECT_EQ(WIDE("untouched"), value);
  key.CloseKey();
  // The second call finds a null handle and does nothing; closing the same handle twice would be
  // an error.
  key.CloseKey();
  EXPECT_EQ(nullptr, key.Handle());
}

TEST_F(RegistryKeyTest, CreateKeyReportsWhetherItMadeTheKey) {
  const WideString subkey = path_ + WIDE("\\New");
  // A null root and a null subkey give an object without a key and without a failed check, ready
  // for CreateKey.
  RegistryKey key(nullptr, nullptr, KEY_READ);
  EXPECT_EQ(nullptr, key.Handle());
  DWORD disposition = 0;
  EXPECT_EQ(ERROR_SUCCESS,
            key.CreateKey(HKEY_CURRENT_USER, subkey.c_str(), &disposition, KEY_SET_VALUE));
  EXPECT_EQ(static_cast<DWORD>(REG_CREATED_NEW_KEY), disposition);
  // This call first closes the handle from the one above. The key itself outlives its handle, so
  // it is now found instead of made.
  EXPECT_EQ(ERROR_SUCCESS,
            key.CreateKey(HKEY_CURRENT_USER, subkey.c_str(), &disposition, KEY_SET_VALUE));
  EXPECT_EQ(static_cast<DWORD>(REG_OPENED_EXISTING_KEY), disposition);
}

TEST_F(RegistryKeyTest, ChecksNameTheMissingArgumentAndTheCallStillHappens) {
  const WideString subkey = path_ + WIDE("\\Checked");
  RegistryKey key(nullptr, nullptr, KEY_READ);
  LONG status = ERROR_SUCCESS;
  WideString value = WIDE("untouched");
  const struct {
    std::function<void()> action;
    const char* reported;  // null: nothing
  } kCases[] = {
      {[] { RegistryKey k(nullptr, WIDE("x"), KEY_READ); },
       "ERROR_REPORT:registry(56)] Check failed: !subkey. \n"},
      {[] { RegistryKey k(nullptr, nullptr, KEY_READ); }, nullptr},
      {[&] { status = key.CreateKey(HKEY_CURRENT_USER, subkey.c_str(), nullptr, KEY_ALL_ACCESS); },
       "ERROR_REPORT:registry(71)] Check failed: rootkey && subkey && access && disposition. \n"},
      {[&] { status = key.OpenKey(nullptr, subkey.c_str(), KEY_READ); },
       "ERROR_REPORT:registry(92)] Check failed: rootkey && subkey && access. \n"},
      {[&] { status = key.ReadStringValue(WIDE("pv"), nullptr); },
       "ERROR_REPORT:registry(202)] Check failed: out_value. \n"},
      {[&] { status = key.ReadStringValue(WIDE("pv"), &value); }, nullptr},
  };
  std::vector<LONG> statuses;
  for (const auto& c : kCases) {
    const std::string reported = ChecksReportedBy(c.action);
    statuses.push_back(status);
    if (!c.reported) {
      EXPECT_EQ("", reported);
    } else {
      // After the time field.
      const size_t at = reported.find(':');
      ASSERT_NE(std::string::npos, at) << reported;
      EXPECT_EQ(c.reported, reported.substr(at + 1));
    }
  }
  // The create went ahead without a disposition; the open with a null root
  // failed as the platform fails it; the read without an output failed.
  EXPECT_EQ(ERROR_SUCCESS, statuses[2]);
  EXPECT_EQ(ERROR_INVALID_HANDLE, statuses[3]);
  EXPECT_NE(ERROR_SUCCESS, statuses[4]);
  EXPECT_EQ(ERROR_INVALID_HANDLE, statuses[5]);
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, subkey));

  // With checks off the same calls report nothing.
  LONG quiet_status = ERROR_SUCCESS;
  const std::string quiet_report = ChecksReportedBy(
      [&] {
        RegistryKey quiet(nullptr, WIDE("x"), KEY_READ);
        quiet_status = quiet.ReadStringValue(WIDE("pv"), nullptr);
      },
      test::Checks::kOff);
  EXPECT_NE(ERROR_SUCCESS, quiet_status);
  EXPECT_EQ("", quiet_report);
}

#ifndef _WIN32
// A registry file nested far deeper than keys may be (as another program or
// a damaged disk could leave it) makes reading fail; it does not crash.
TEST(RegistryKeyOnLinuxTest, AFileNestedFarTooDeepIsAReadFailure) {
  winapi::testing::TemporaryRegistry registry;
  ASSERT_FALSE(registry.directory().empty());
  std::string text =
      "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER]\n\"pv\"=\"2.0\"\n\n"
      "[HKEY_CURRENT_USER";
  for (int i = 0; i < 100000; ++i) text += "\\k";
  text += "]\n";
  FILE* file = std::fopen((registry.directory() + "/user.reg").c_str(), "wb");
  ASSERT_TRUE(file);
  ASSERT_EQ(text.size(), std::fwrite(text.data(), 1, text.size(), file));
  std::fclose(file);

  RegistryKey key(HKEY_CURRENT_USER, WIDE(""), KEY_QUERY_VALUE);
  WideString version;
  EXPECT_EQ(nullptr, key.Handle());
  EXPECT_NE(ERROR_SUCCESS, key.ReadStringValue(WIDE("pv"), &version));
  EXPECT_EQ(WideString(), version);
}
#endif

}  // namespace
}  // namespace base
