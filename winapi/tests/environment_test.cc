// Contract: GetEnvironmentVariableW, SetEnvironmentVariableW,
// ExpandEnvironmentStringsW.
#include <cctype>
#include <cwchar>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "winapi/tests/child/contract_child.h"
#include "winapi/windows_api.h"

#if !defined(_WIN32)
extern char** environ;
#endif

namespace {

// The names of the process environment's variables, as its block holds them.
std::vector<std::string> EnvironmentNames() {
  std::vector<std::string> names;
#if defined(_WIN32)
  const LPWCH block = GetEnvironmentStringsW();
  for (const WCHAR* entry = block; *entry; entry += wcslen(entry) + 1) {
    const std::wstring text(entry);
    names.emplace_back(text.begin(), text.begin() + text.find(L'=', 1));
  }
  FreeEnvironmentStringsW(block);
#else
  for (char** entry = environ; *entry; ++entry) {
    const std::string text(*entry);
    names.push_back(text.substr(0, text.find('=', 1)));
  }
#endif
  return names;
}

std::vector<std::string> NamesEqualIgnoringCase(const std::string& name) {
  std::vector<std::string> found;
  for (const std::string& candidate : EnvironmentNames()) {
    if (candidate.size() != name.size()) continue;
    bool equal = true;
    for (size_t i = 0; i < name.size() && equal; ++i)
      equal = tolower(static_cast<unsigned char>(candidate[i])) ==
              tolower(static_cast<unsigned char>(name[i]));
    if (equal) found.push_back(candidate);
  }
  return found;
}

WideString Value(const WideChar* name) {
  WideChar buffer[64];
  const DWORD length = GetEnvironmentVariableW(name, buffer, 64);
  return length == 0 || length >= 64 ? WIDE("<none>") : WideString(buffer, length);
}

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

// Names compare without regard to case: one variable, whatever case each
// call spells it in; removal under another case removes it; %name% expands
// whatever its case.
TEST(EnvironmentNames, CompareWithoutRegardToCase) {
  SetEnvironmentVariableW(WIDE("QAV_CASE_A"), nullptr);
  ASSERT_TRUE(SetEnvironmentVariableW(WIDE("Qav_Case_A"), WIDE("one")));
  EXPECT_EQ(WideString(WIDE("one")), Value(WIDE("qav_case_a")));
  EXPECT_EQ(WideString(WIDE("one")), Value(WIDE("QAV_CASE_A")));
  ASSERT_TRUE(SetEnvironmentVariableW(WIDE("QAV_CASE_A"), WIDE("two")));
  EXPECT_EQ(WideString(WIDE("two")), Value(WIDE("Qav_Case_A")));
  // One variable. (Windows keeps the name of its first definition, and so
  // does the layer; Wine takes the name of the last set.)
  EXPECT_EQ(1u, NamesEqualIgnoringCase("QAV_CASE_A").size());
  WideChar buffer[32];
  EXPECT_EQ(6u, ExpandEnvironmentStringsW(WIDE("<%qav_CASE_a%>"), buffer, 32));
  EXPECT_EQ(WideString(WIDE("<two>")), WideString(buffer));
  // A child sees the one variable too.
  EXPECT_EQ(3, contract_child::Run("env-length QAV_CASE_A"));
  ASSERT_TRUE(SetEnvironmentVariableW(WIDE("qav_case_A"), nullptr));
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(0u, GetEnvironmentVariableW(WIDE("Qav_Case_A"), nullptr, 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND), GetLastError());
  EXPECT_TRUE(NamesEqualIgnoringCase("QAV_CASE_A").empty());
  EXPECT_EQ(99, contract_child::Run("env-length qav_case_a"));
}

// A name may begin with '=' (the current folder of a drive is kept as
// "=C:" on Windows); a later '=' still makes it invalid.
TEST(EnvironmentNames, MayBeginWithAnEqualsSign) {
  ASSERT_TRUE(SetEnvironmentVariableW(WIDE("=QAV_EQ"), WIDE("v1")));
  EXPECT_EQ(WideString(WIDE("v1")), Value(WIDE("=qav_eq")));
  ASSERT_TRUE(SetEnvironmentVariableW(WIDE("=QAV_EQ"), WIDE("v2")));
  EXPECT_EQ(WideString(WIDE("v2")), Value(WIDE("=QAV_EQ")));
  EXPECT_EQ(std::vector<std::string>{"=QAV_EQ"}, NamesEqualIgnoringCase("=QAV_EQ"));
  ASSERT_TRUE(SetEnvironmentVariableW(WIDE("=QAV_EQ"), nullptr));
  EXPECT_EQ(WideString(WIDE("<none>")), Value(WIDE("=QAV_EQ")));
  EXPECT_TRUE(NamesEqualIgnoringCase("=QAV_EQ").empty());
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(SetEnvironmentVariableW(WIDE("=QAV=EQ"), WIDE("x")));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

}  // namespace
