// Contract: GetEnvironmentVariableW, SetEnvironmentVariableW,
// ExpandEnvironmentStringsW.
#include <string>

#include <gtest/gtest.h>

#include "winapi/windows_api.h"

namespace {

using base::WideString;

// Sets variables for one test and removes them afterwards.
class EnvironmentContract : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SetEnvironmentVariableW(WIDE("QAV_CONTRACT_A"), WIDE("va")));
    ASSERT_TRUE(SetEnvironmentVariableW(WIDE("QAV_CONTRACT_EMPTY"), WIDE("")));
    SetEnvironmentVariableW(WIDE("QAV_CONTRACT_UNSET"), nullptr);
  }
  void TearDown() override {
    SetEnvironmentVariableW(WIDE("QAV_CONTRACT_A"), nullptr);
    SetEnvironmentVariableW(WIDE("QAV_CONTRACT_EMPTY"), nullptr);
  }
};

TEST_F(EnvironmentContract, ReadConventions) {
  WideChar buffer[16];
  // A size query counts the terminator.
  EXPECT_EQ(3u, GetEnvironmentVariableW(WIDE("QAV_CONTRACT_A"), nullptr, 0));
  // Success returns the length without it.
  EXPECT_EQ(2u, GetEnvironmentVariableW(WIDE("QAV_CONTRACT_A"), buffer, 16));
  EXPECT_EQ(WideString(WIDE("va")), WideString(buffer));
  EXPECT_EQ(2u, GetEnvironmentVariableW(WIDE("QAV_CONTRACT_A"), buffer, 3));
  // Too small: the size needed, the buffer left alone and the last error
  // untouched.
  buffer[0] = 'z';
  buffer[1] = 'z';
  SetLastError(12345);
  EXPECT_EQ(3u, GetEnvironmentVariableW(WIDE("QAV_CONTRACT_A"), buffer, 2));
  EXPECT_EQ('z', buffer[0]);
  EXPECT_EQ('z', buffer[1]);
  EXPECT_EQ(12345u, GetLastError());
}

TEST_F(EnvironmentContract, EmptyValueIsPresent) {
  EXPECT_EQ(1u, GetEnvironmentVariableW(WIDE("QAV_CONTRACT_EMPTY"), nullptr, 0));
  WideChar buffer[4] = {'x', 'x', 'x', 'x'};
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(0u, GetEnvironmentVariableW(WIDE("QAV_CONTRACT_EMPTY"), buffer, 4));
  // Read as 0 like a missing one; only the untouched last error differs.
  EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), GetLastError());
  EXPECT_EQ(0, buffer[0]);
}

TEST_F(EnvironmentContract, MissingVariable) {
  WideChar buffer[4];
  const WideChar* names[] = {WIDE("QAV_CONTRACT_UNSET"), WIDE("")};
  for (const WideChar* name : names) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(0u, GetEnvironmentVariableW(name, buffer, 4));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND), GetLastError());
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(0u, GetEnvironmentVariableW(name, nullptr, 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND), GetLastError());
  }
}

TEST_F(EnvironmentContract, RemovalWithANullValue) {
  EXPECT_TRUE(SetEnvironmentVariableW(WIDE("QAV_CONTRACT_A"), nullptr));
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(0u, GetEnvironmentVariableW(WIDE("QAV_CONTRACT_A"), nullptr, 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND), GetLastError());
  // Removing a variable that is not there succeeds.
  EXPECT_TRUE(SetEnvironmentVariableW(WIDE("QAV_CONTRACT_A"), nullptr));
}

TEST_F(EnvironmentContract, InvalidNames) {
  const WideChar* names[] = {WIDE(""), WIDE("QAV=CONTRACT")};
  for (const WideChar* name : names) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(SetEnvironmentVariableW(name, WIDE("x")));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  }
}

TEST_F(EnvironmentContract, NonAsciiRoundTrip) {
  const WideString value = WIDE("caf\u00E9 \u20AC \U0001F600");
  ASSERT_TRUE(SetEnvironmentVariableW(WIDE("QAV_CONTRACT_\u00DC"), value.c_str()));
  WideChar buffer[32];
  EXPECT_EQ(value.size(), GetEnvironmentVariableW(WIDE("QAV_CONTRACT_\u00DC"), buffer, 32));
  EXPECT_EQ(value, WideString(buffer));
  SetEnvironmentVariableW(WIDE("QAV_CONTRACT_\u00DC"), nullptr);
}

// A name holding '=' after its first unit names no variable, even when an
// existing variable's name and value begin with the same text.
TEST_F(EnvironmentContract, NameWithEqualsSignIsMissing) {
  ASSERT_TRUE(SetEnvironmentVariableW(WIDE("QAV_CONTRACT_EQ"), WIDE("x=1")));
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(0u, GetEnvironmentVariableW(WIDE("QAV_CONTRACT_EQ=x"), nullptr, 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND), GetLastError());
  WideChar buffer[32];
  EXPECT_EQ(20u, ExpandEnvironmentStringsW(WIDE("%QAV_CONTRACT_EQ=x%"), buffer, 32));
  EXPECT_EQ(WideString(WIDE("%QAV_CONTRACT_EQ=x%")), WideString(buffer));
  SetEnvironmentVariableW(WIDE("QAV_CONTRACT_EQ"), nullptr);
}

TEST_F(EnvironmentContract, Expand) {
  const struct {
    const WideChar* source;
    const WideChar* expanded;
  } cases[] = {
      {WIDE("%QAV_CONTRACT_A%"), WIDE("va")},
      {WIDE("x%QAV_CONTRACT_A%y"), WIDE("xvay")},
      {WIDE("%QAV_CONTRACT_A%%QAV_CONTRACT_A%"), WIDE("vava")},
      {WIDE("%QAV_CONTRACT_EMPTY%"), WIDE("")},
      {WIDE("%QAV_CONTRACT_UNSET%"), WIDE("%QAV_CONTRACT_UNSET%")},
      // The closing '%' of an undefined name does not open the next one.
      {WIDE("%QAV_CONTRACT_UNSET%QAV_CONTRACT_A%"), WIDE("%QAV_CONTRACT_UNSET%QAV_CONTRACT_A%")},
      {WIDE("%QAV_CONTRACT_A%QAV_CONTRACT_A%"), WIDE("vaQAV_CONTRACT_A%")},
      {WIDE("%%"), WIDE("%%")},
      {WIDE("%"), WIDE("%")},
      {WIDE("a%QAV_CONTRACT_A"), WIDE("a%QAV_CONTRACT_A")},
      {WIDE("%%QAV_CONTRACT_A%"), WIDE("%%QAV_CONTRACT_A%")},
      {WIDE(""), WIDE("")},
      {WIDE("no names"), WIDE("no names")},
  };
  for (const auto& c : cases) {
    const WideString expected = c.expanded;
    const DWORD needed = static_cast<DWORD>(expected.size() + 1);
    WideChar buffer[64];
    // The size counts the terminator, as a query and after a full expansion;
    // a query reports the buffer too small.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(needed, ExpandEnvironmentStringsW(c.source, nullptr, 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(needed, ExpandEnvironmentStringsW(c.source, buffer, 64));
    EXPECT_EQ(expected, WideString(buffer));
    // An exact fit is enough.
    EXPECT_EQ(needed, ExpandEnvironmentStringsW(c.source, buffer, needed));
    EXPECT_EQ(expected, WideString(buffer));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), GetLastError());
    // One unit short: the size needed again, and what fits, terminated.
    if (needed > 1) {
      EXPECT_EQ(needed, ExpandEnvironmentStringsW(c.source, buffer, needed - 1));
      EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
      EXPECT_EQ(expected.substr(0, needed - 2), WideString(buffer));
    }
  }
}

}  // namespace
