// Keys of one tree read in pieces, whose value lines are read back from
// their source by whichever thread first asks, asked for by several threads
// at once: each read back once, under the source's lock, and every thread
// gets the values the text holds.
#include "winapi/posix/registry_format/deferred_values.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "winapi/posix/registry_format/deferred_text.h"
#include "winapi/posix/registry_format/parser.h"
#include "winapi/posix/registry_format/tree.h"
#include "winapi/posix/registry_format/writer.h"

namespace {

using winapi::registry::Key;
using winapi::registry::Root;

// A file's text held in memory.
class TextInMemory : public winapi::registry::TextSource {
 public:
  explicit TextInMemory(std::string text) : text_(std::move(text)) {}
  bool ReadAt(uint64_t offset, size_t size, std::string* out) const override {
    if (offset > text_.size() || size > text_.size() - offset) return false;
    out->assign(text_, offset, size);
    return true;
  }

 private:
  const std::string text_;
};

TEST(RegistryFormatConcurrencyTest, KeysReadBackFromSeveralThreadsAtOnceGiveTheirValues) {
  std::string text = "Windows Registry Editor Version 5.00\n\n";
  constexpr int kKeys = 200;
  for (int k = 0; k < kKeys; ++k) {
    text += "[HKEY_CURRENT_USER\\K" + std::to_string(k) + "]\n";
    for (int v = 0; v < 20; ++v) {
      text += "\"v" + std::to_string(v) + "\"=\"" + std::to_string(k * 100 + v) + "\"\n";
    }
    text += "\n";
  }
  const TextInMemory source(text);
  Key tree;
  winapi::registry::PieceParser parser(Root::kCurrentUser, &tree, &source);
  size_t used = 0;
  ASSERT_TRUE(parser.Feed(text, 0, true, &used));
  ASSERT_EQ(static_cast<size_t>(kKeys), tree.children.size());

  // Three threads look values up while a fourth copies each key and writes
  // the copy out, all reading back the same keys.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&tree, &wrong, t] {
      for (const auto& [name, child] : tree.children) {
        const int k = std::stoi(std::string(name.begin() + 1, name.end()));
        if (t == 3) {
          const std::string written =
              winapi::registry::FormatText(*winapi::registry::CopyTreeKeepingText(*child),
                                           Root::kCurrentUser);
          if (written.find("\"v7\"=\"" + std::to_string(k * 100 + 7) + "\"") == std::string::npos) {
            ++wrong;
          }
        } else {
          const auto found = winapi::registry::LookUpValue(*child, u"v7");
          const std::string expected = std::to_string(k * 100 + 7);
          // REG_SZ data is UTF-16LE with its terminator.
          std::string data;
          for (char c : expected) data += {c, '\0'};
          data += std::string(2, '\0');
          if (!found || found->data != data) ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, wrong.load());
}

}  // namespace
