#include "base/callback_internal.h"

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "base/test/check_capture.h"

namespace base {
namespace {

// A state that counts its runs and tells when it is deleted.
class CountingState : public BoundState {
 public:
  CountingState(int* runs, bool* deleted) : runs_(runs), deleted_(deleted) {}
  ~CountingState() override { *deleted_ = true; }

  static void Invoke(BoundState* state) { ++*static_cast<CountingState*>(state)->runs_; }

 private:
  int* runs_;
  bool* deleted_;
};

BoundCallback MakeCounting(int* runs, bool* deleted) {
  BoundCallback callback(new CountingState(runs, deleted));
  callback.set_invoke(&CountingState::Invoke);
  return callback;
}

TEST(BoundCallbackTest, CopiesShareTheStateAndTheLastOneDeletesIt) {
  int runs = 0;
  bool deleted = false;
  {
    BoundCallback original = MakeCounting(&runs, &deleted);
    EXPECT_TRUE(original.bind_state()->HasOneRef());
    {
      BoundCallback copy = original;
      EXPECT_EQ(original.bind_state(), copy.bind_state());
      EXPECT_FALSE(original.bind_state()->HasOneRef());
      copy.Run();
      // The move hands over copy's reference, so the count stays at 2 until this block ends and
      // moved drops it to 1.
      BoundCallback moved = std::move(copy);
      moved.Run();
      copy.Run();  // moved from: runs nothing
    }
    EXPECT_FALSE(deleted);
    EXPECT_TRUE(original.bind_state()->HasOneRef());
    // The old reference leaves with the operator's parameter, so the deletion comes before
    // original goes out of scope.
    original = BoundCallback();
    EXPECT_TRUE(deleted);
  }
  EXPECT_EQ(2, runs);
}

TEST(BoundCallbackTest, MadeFromAStateSomeoneElseHoldsIsReported) {
  int runs = 0;
  bool deleted = false;
  BoundCallback first = MakeCounting(&runs, &deleted);
  const std::string reported =
      test::ChecksReportedBy([&] { BoundCallback second(first.bind_state()); });
  EXPECT_NE(std::string::npos, reported.find(":ERROR_REPORT:callback_internal(31)] Check failed: "
                                             "!bind_state_.get() || bind_state_->HasOneRef(). \n"))
      << reported;
  EXPECT_FALSE(deleted);
  EXPECT_TRUE(first.bind_state()->HasOneRef());
}

}  // namespace
}  // namespace base
