#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/command_line.h"
#include "base/strings/utf_string_conversions.h"

namespace base {
namespace {

// A text long enough that the first query is still parsing it when the
// others arrive.
const WideString& LongText() {
  static const WideString* text = [] {
    auto* built = new WideString(WIDE("prog"));
    for (int i = 0; i < 5000; ++i) {
      *built += WIDE(" arg") + WideFromAscii(std::to_string(i)) + WIDE(" --s") +
                WideFromAscii(std::to_string(i % 100)) + WIDE("=") +
                WideFromAscii(std::to_string(i));
    }
    return built;
  }();
  return *text;
}

const WideChar* LongTextSource() { return LongText().c_str(); }

// Threads querying one instance made on a text at once, each with another
// query first, all see what parsing the text gives.
TEST(CommandLineRace, ThreadsQueryingAPendingTextAllSeeItParsed) {
  CommandLine parsed;
  parsed.ParseText(LongText());
  constexpr int kThreads = 6;
  for (int round = 0; round < 10; ++round) {
    CommandLine pending(&LongTextSource);
    std::atomic<int> waiting{kThreads};
    std::vector<int> ok(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        --waiting;
        while (waiting.load() > 0) std::this_thread::yield();
        bool same = true;
        switch (t % 3) {
          case 0:
            same = pending.words() == parsed.words();
            break;
          case 1:
            same = pending.switch_values() == parsed.switch_values();
            break;
          default:
            same = pending.SwitchValue("S7") == parsed.SwitchValue("s7") &&
                   pending.first_argument_index() == parsed.first_argument_index();
            break;
        }
        ok[t] = same && pending.words().size() == parsed.words().size() &&
                pending.ContainsSwitch("s99");
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(1, ok[t]) << "thread " << t;
  }
}

}  // namespace
}  // namespace base
