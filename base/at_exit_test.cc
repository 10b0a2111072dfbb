/*
 * Drives AtExitManager through plain, nested and out-of-order lifetimes and compares the order in
 * which callbacks ran with an expected list. The callbacks append to one global vector, which the
 * fixture empties before each test, and their parameters point at global ints that outlive the
 * managers. Steps expected to trip a check run inside ChecksReportedBy, and the returned text is
 * searched for the report.
 */
#include "base/at_exit.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/test/check_capture.h"

namespace base {
namespace {

// What the callbacks ran, in order: each records the number its parameter
// points at.
std::vector<int> g_ran;

// Whether RecordAndRegister has registered its callback yet.
bool g_registered_from_callback = false;

// The number is read when the callback runs, not when it is registered, so the int behind `param`
// has to live until then.
void Record(void* param) { g_ran.push_back(*static_cast<int*>(param)); }

int g_one = 1, g_two = 2, g_three = 3, g_four = 4;

using test::ChecksReportedBy;

class AtExitTest : public testing::Test {
 protected:
  void SetUp() override {
    g_ran.clear();
    g_registered_from_callback = false;
  }
};

TEST_F(AtExitTest, RunsCallbacksNewestFirstEachAsOftenAsRegistered) {
  {
    AtExitManager manager;
    AtExitManager::RegisterCallback(&Record, &g_one);
    AtExitManager::RegisterCallback(&Record, &g_two);
    AtExitManager::RegisterCallback(&Record, &g_three);
    AtExitManager::RegisterCallback(&Record, &g_two);
    EXPECT_TRUE(g_ran.empty());
  }
  // g_two was registered twice, as the second and the fourth callback, so it runs first and third.
  EXPECT_EQ((std::vector<int>{2, 3, 2, 1}), g_ran);
}

TEST_F(AtExitTest, ProcessCallbacksNowRunsEachOnceAndTheManagerStaysUsable) {
  AtExitManager manager;
  AtExitManager::RegisterCallback(&Record, &g_one);
  AtExitManager::RegisterCallback(&Record, &g_two);
  AtExitManager::ProcessCallbacksNow();
  EXPECT_EQ((std::vector<int>{2, 1}), g_ran);
  AtExitManager::ProcessCallbacksNow();
  // The first call emptied the stack, so the second one has nothing to add.
  EXPECT_EQ((std::vector<int>{2, 1}), g_ran);
  AtExitManager::RegisterCallback(&Record, &g_three);
  AtExitManager::ProcessCallbacksNow();
  EXPECT_EQ((std::vector<int>{2, 1, 3}), g_ran);
}

TEST_F(AtExitTest, WithoutAManagerNothingIsKeptOrRunAndChecksReportIt) {
  const std::string reported = ChecksReportedBy([] {
    AtExitManager::RegisterCallback(&Record, &g_one);
    AtExitManager::ProcessCallbacksNow();
  });
  // The 53 is the number passed to NOTREACHED_AT in RegisterClosure, not a line of the source. The
  // two have to change together, and the same holds for the other numbers searched for in these
  // tests.
  EXPECT_NE(std::string::npos,
            reported.find(":ERROR_REPORT:at_exit(53)] Check failed: false. Tried to "
                          "RegisterCallback without an AtExitManager\n"))
      << reported;
  EXPECT_NE(std::string::npos,
            reported.find(":ERROR_REPORT:at_exit(64)] Check failed: false. Tried to "
                          "ProcessCallbacksNow without an AtExitManager\n"))
      << reported;
  { AtExitManager manager; }
  // The callback registered without a manager was dropped, not kept for the next one: a manager
  // made and destroyed afterwards runs nothing.
  EXPECT_TRUE(g_ran.empty());
}

TEST_F(AtExitTest, NullFunctionIsReportedAndNeverCalled) {
  const std::string reported = ChecksReportedBy([] {
    AtExitManager manager;
    AtExitManager::RegisterCallback(nullptr, &g_one);
    AtExitManager::RegisterCallback(&Record, &g_two);
  });
  EXPECT_NE(std::string::npos, reported.find(":ERROR_REPORT:at_exit(46)] Check failed: func. \n"))
      << reported;
  // RegisterCallback returns right after reporting the null function, so the stack holds g_two
  // alone and teardown goes on normally.
  EXPECT_EQ((std::vector<int>{2}), g_ran);
}

TEST_F(AtExitTest, InnerManagerShadowsTheOuterOneUntilItIsDestroyed) {
  std::string reported;
  {
    AtExitManager outer;
    AtExitManager::RegisterCallback(&Record, &g_one);
    // Creating a second manager is reported, but the new one is still installed. It lives entirely
    // inside the captured block, so its callbacks have run by the time the block returns.
    reported = ChecksReportedBy([] {
      AtExitManager inner;
      AtExitManager::RegisterCallback(&Record, &g_two);
      AtExitManager::RegisterCallback(&Record, &g_three);
    });
    EXPECT_EQ((std::vector<int>{3, 2}), g_ran);
    AtExitManager::RegisterCallback(&Record, &g_four);
  }
  // g_four was registered after the inner manager had gone, so it went on the outer stack above
  // g_one: 4 runs, then 1.
  EXPECT_EQ((std::vector<int>{3, 2, 4, 1}), g_ran);
  EXPECT_NE(std::string::npos,
            reported.find(":ERROR_REPORT:at_exit(28)] Check failed: !g_top_manager. \n"))
      << reported;
}

TEST_F(AtExitTest, DestroyingAManagerThatIsNotInnermost) {
  auto outer = std::make_unique<AtExitManager>();
  AtExitManager::RegisterCallback(&Record, &g_one);
  auto middle = std::make_unique<AtExitManager>();
  AtExitManager::RegisterCallback(&Record, &g_two);
  auto inner = std::make_unique<AtExitManager>();
  AtExitManager::RegisterCallback(&Record, &g_three);

  // The innermost manager's callbacks run; the middle one's are dropped, and
  // the outer manager is the innermost again.
  std::string reported = ChecksReportedBy([&] { middle.reset(); });
  // The destructor runs the innermost stack, here the inner manager's with g_three, whichever
  // manager is being destroyed. g_two sits on the middle manager's own stack and is released
  // without running.
  EXPECT_EQ((std::vector<int>{3}), g_ran);
  EXPECT_NE(std::string::npos,
            reported.find(":ERROR_REPORT:at_exit(38)] Check failed: this == g_top_manager ("))
      << reported;
  AtExitManager::RegisterCallback(&Record, &g_four);

  // The inner manager, left out of the chain, must not bring the destroyed
  // one back when it goes: the outer manager stays innermost.
  g_ran.clear();
  // The outer manager is innermost now, so this destructor runs the outer stack: g_four, then
  // g_one. It then makes its own outer link the innermost manager. That link led to the middle
  // manager until the middle one's destructor pointed it at the outer one.
  inner.reset();
  EXPECT_EQ((std::vector<int>{4, 1}), g_ran);
  AtExitManager::RegisterCallback(&Record, &g_two);
  g_ran.clear();
  outer.reset();
  // g_two can only run here if the outer manager was still the innermost one when it was
  // registered.
  EXPECT_EQ((std::vector<int>{2}), g_ran);
}

TEST_F(AtExitTest, ManagerOutlivingTheWholeChainRunsNothingWhenDestroyed) {
  auto outer = std::make_unique<AtExitManager>();
  AtExitManager::RegisterCallback(&Record, &g_one);
  auto inner = std::make_unique<AtExitManager>();
  AtExitManager::RegisterCallback(&Record, &g_two);
  outer.reset();  // runs the inner manager's callbacks and leaves no manager
  // g_one was on the stack of the destroyed outer manager and is dropped.
  EXPECT_EQ((std::vector<int>{2}), g_ran);

  g_ran.clear();
  // With no innermost manager left, the destructor reports and skips both the callbacks and the
  // chain. The inner stack was already emptied by the outer manager's destruction.
  const std::string reported = ChecksReportedBy([&] { inner.reset(); });
  EXPECT_TRUE(g_ran.empty());
  EXPECT_NE(std::string::npos,
            reported.find(":ERROR_REPORT:at_exit(35)] Check failed: false. Tried to "
                          "~AtExitManager without an AtExitManager\n"))
      << reported;
}

// Registers g_four from inside a running callback, the first time it runs.
void RecordAndRegister(void* param) {
  Record(param);
  if (!std::exchange(g_registered_from_callback, true))
    AtExitManager::RegisterCallback(&Record, &g_four);
}

TEST_F(AtExitTest, CallbackRegisteredByARunningCallbackRunsAfterItOnce) {
  {
    AtExitManager manager;
    AtExitManager::RegisterCallback(&Record, &g_one);
    AtExitManager::RegisterCallback(&RecordAndRegister, &g_two);
    AtExitManager::RegisterCallback(&Record, &g_three);
  }
  // After 3, the callback for 2 pushes g_four on top of the waiting g_one, so 4 runs before 1.
  EXPECT_EQ((std::vector<int>{3, 2, 4, 1}), g_ran);
}

}  // namespace
}  // namespace base
