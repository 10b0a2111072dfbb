#include "base/environment.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "winapi/windows_api.h"

namespace base {
namespace {

// Removes the variables a test sets, so that tests do not see each other's.
class EnvironmentTest : public testing::Test {
 protected:
  void TearDown() override {
    for (const std::string& name : set_) env_->RemoveVariable(name.c_str());
  }

  void Set(const std::string& name, const std::string& value) {
    set_.push_back(name);
    ASSERT_TRUE(env_->SetVariable(name.c_str(), value));
  }

  // Windows itself finds names without regard to case; the case variants
  // are then never needed, and only the results can be compared.
  static bool PlatformIgnoresCase() {
    SetEnvironmentVariableW(WIDE("QavEnvCaseProbe"), WIDE("1"));
    const bool found = GetEnvironmentVariableW(WIDE("QAVENVCASEPROBE"), nullptr, 0) != 0;
    SetEnvironmentVariableW(WIDE("QavEnvCaseProbe"), nullptr);
    return found;
  }

  std::unique_ptr<Environment> env_ = Environment::CreateForProcess();
  std::vector<std::string> set_;
};

TEST_F(EnvironmentTest, ValuesComeBackAsTheyWereSet) {
  const std::string values[] = {
      "plain",
      "",
      "with space and = sign",
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
      std::string(5000, 'x'),
  };
  for (const std::string& value : values) {
    Set("QAV_ENV_VALUE", value);
    std::string read = "stale";
    EXPECT_TRUE(env_->GetVariable("QAV_ENV_VALUE", &read));
    EXPECT_EQ(value, read);
    EXPECT_TRUE(env_->HasVariable("QAV_ENV_VALUE"));
    EXPECT_TRUE(env_->GetVariable("QAV_ENV_VALUE", nullptr));
  }
}

TEST_F(EnvironmentTest, NonAsciiNames) {
  Set("QAV_\xC3\x9C\xE2\x82\xAC", "\xE6\x97\xA5\xE6\x9C\xAC");
  std::string read;
  EXPECT_TRUE(env_->GetVariable("QAV_\xC3\x9C\xE2\x82\xAC", &read));
  EXPECT_EQ("\xE6\x97\xA5\xE6\x9C\xAC", read);
  // The platform receives UTF-16.
  WideChar buffer[8] = {};
  EXPECT_EQ(2u, GetEnvironmentVariableW(WIDE("QAV_\u00DC\u20AC"), buffer, 8));
  EXPECT_EQ(WideString(WIDE("\u65E5\u672C")), WideString(buffer));
}

TEST_F(EnvironmentTest, MissingVariableLeavesTheOutputAlone) {
  std::string read = "untouched";
  EXPECT_FALSE(env_->GetVariable("QAV_ENV_NEVER_SET", &read));
  EXPECT_EQ("untouched", read);
  EXPECT_FALSE(env_->HasVariable("QAV_ENV_NEVER_SET"));
  EXPECT_FALSE(env_->GetVariable("", &read));
  EXPECT_FALSE(env_->GetVariable(nullptr, &read));
  EXPECT_EQ("untouched", read);
}

TEST_F(EnvironmentTest, RemovedVariableIsGone) {
  Set("QAV_ENV_REMOVED", "x");
  EXPECT_TRUE(env_->RemoveVariable("QAV_ENV_REMOVED"));
  EXPECT_FALSE(env_->HasVariable("QAV_ENV_REMOVED"));
  // Removing what is not there is no failure.
  EXPECT_TRUE(env_->RemoveVariable("QAV_ENV_REMOVED"));
}

TEST_F(EnvironmentTest, EmptyValueIsNotARemoval) {
  Set("QAV_ENV_EMPTY", "x");
  ASSERT_TRUE(env_->SetVariable("QAV_ENV_EMPTY", ""));
  EXPECT_TRUE(env_->HasVariable("QAV_ENV_EMPTY"));
  EXPECT_EQ(1u, GetEnvironmentVariableW(WIDE("QAV_ENV_EMPTY"), nullptr, 0));
}

TEST_F(EnvironmentTest, NamesThePlatformRefuses) {
  EXPECT_FALSE(env_->SetVariable("", "x"));
  EXPECT_FALSE(env_->SetVariable(nullptr, "x"));
  EXPECT_FALSE(env_->SetVariable("QAV=ENV", "x"));
  EXPECT_FALSE(env_->HasVariable("QAV"));
}

TEST_F(EnvironmentTest, CaseVariantFallback) {
  Set("QAV_HOME_DIR", "upper");
  Set("qav_work_dir", "lower");
  Set("_QAV_UNDERSCORE", "u");
  Set("9QAV_DIGIT", "d");
  Set("\xC3\x89QAV_ACCENT", "a");
  const bool exact_only = !PlatformIgnoresCase();
  const struct {
    const char* asked;
    bool found;  // where names are case-sensitive
    const char* value;
  } cases[] = {
      {"QAV_HOME_DIR", true, "upper"},
      {"qav_home_dir", true, "upper"},  // lower first letter: the whole name upper-cased
      {"qav_Home_dir", true, "upper"},
      {"qAV_HOME_DIR", true, "upper"},
      {"qav_work_dir", true, "lower"},
      {"Qav_Work_Dir", true, "lower"},  // upper first letter: the whole name lower-cased
      {"QAV_WORK_DIR", true, "lower"},
      {"Qav_home_dir", false, "upper"},  // lower-cased, which was never set
      {"qav_work_DIR", false, "lower"},  // upper-cased, which was never set
      {"_qav_underscore", false, "u"},   // neither letter case starts it: one lookup
      {"9qav_digit", false, "d"},
      {"\xC3\x89qav_accent", false, "a"},
  };
  for (const auto& c : cases) {
    std::string read = "untouched";
    const bool found = env_->GetVariable(c.asked, &read);
    if (exact_only) {
      EXPECT_EQ(c.found, found) << c.asked;
      EXPECT_EQ(c.found ? c.value : "untouched", read) << c.asked;
      EXPECT_EQ(c.found, env_->HasVariable(c.asked)) << c.asked;
    } else if (c.found) {
      EXPECT_TRUE(found) << c.asked;
      EXPECT_EQ(c.value, read) << c.asked;
    }
  }
}

// A value read while another thread keeps changing it is always one of the
// values that were set, never a mix or a read past what the platform wrote.
TEST_F(EnvironmentTest, ReadWhileAnotherThreadChangesTheValue) {
  const std::string short_value = "s";
  const std::string long_value(3000, 'L');
  Set("QAV_ENV_CHANGING", short_value);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    const std::unique_ptr<Environment> env = Environment::CreateForProcess();
    for (int i = 0; !stop; ++i) {
      env->SetVariable("QAV_ENV_CHANGING", i % 2 ? long_value : short_value);
    }
  });
  int odd = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string read;
    if (!env_->GetVariable("QAV_ENV_CHANGING", &read)) continue;  // allowed: gave up retrying
    if (read != short_value && read != long_value) ++odd;
  }
  stop = true;
  writer.join();
  EXPECT_EQ(0, odd);
}

}  // namespace
}  // namespace base
