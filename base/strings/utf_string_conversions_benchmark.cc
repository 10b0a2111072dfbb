// UTF-8 <-> UTF-16 conversion speed, each direction on ASCII and non-ASCII
// text, against a plain copy of the same input into a fresh string of its own
// type (one allocation and a memcpy). The ratio table printed at the end is
// conversion CPU time over copy CPU time, both measured in this run.
#include <string>
#include <utility>
#include <vector>

#include "base/strings/utf_string_conversions.h"
#include "base/test/benchmark_ratio.h"
#include "benchmark/benchmark.h"

namespace {

constexpr size_t kTextBytes = 16 * 1024;

std::string Repeat(const std::string& piece) {
  std::string text;
  while (text.size() + piece.size() <= kTextBytes) text += piece;
  return text;
}

struct Text {
  const char* name;
  std::string utf8;
  base::WideString utf16;
};

std::vector<Text> MakeTexts() {
  std::vector<Text> texts;
  texts.push_back({"ascii", Repeat("C:\\Apps\\Example\\3.1.0.7\\Framework.dll loaded; "), {}});
  // Two-, three- and four-byte sequences mixed with some ASCII.
  texts.push_back({"non_ascii",
                   Repeat("Gr\xC3\xBC\xC3\x9F" "e \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 "
                          "\xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x98\x80 "),
                   {}});
  for (Text& text : texts) text.utf16 = base::WideFromUtf8(text.utf8);
  return texts;
}

// Registers `name`: each iteration makes one fresh string with `make`, and
// `input_bytes` count as processed.
template <typename Make>
void RegisterStringBenchmark(const std::string& name, int64_t input_bytes, Make make) {
  benchmark::RegisterBenchmark(name.c_str(), [input_bytes, make](benchmark::State& state) {
    for (auto _ : state) {
      auto made = make();
      benchmark::DoNotOptimize(made.data());
    }
    state.SetBytesProcessed(state.iterations() * input_bytes);
  });
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<Text> texts = MakeTexts();
  for (const Text& text : texts) {
    const std::string suffix = std::string("/") + text.name;
    const int64_t utf8_bytes = static_cast<int64_t>(text.utf8.size());
    const int64_t utf16_bytes = static_cast<int64_t>(text.utf16.size() * sizeof(WideChar));

    RegisterStringBenchmark("CopyUtf8" + suffix, utf8_bytes,
                            [&text] { return std::string(text.utf8); });
    RegisterStringBenchmark("WideFromUtf8" + suffix, utf8_bytes,
                            [&text] { return base::WideFromUtf8(text.utf8); });
    RegisterStringBenchmark("CopyUtf16" + suffix, utf16_bytes,
                            [&text] { return base::WideString(text.utf16); });
    RegisterStringBenchmark("Utf8FromWide" + suffix, utf16_bytes,
                            [&text] { return base::Utf8FromWide(text.utf16); });
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  base::test::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::vector<std::pair<std::string, std::string>> pairs;
  for (const Text& text : texts) {
    const std::string suffix = std::string("/") + text.name;
    pairs.push_back({"WideFromUtf8" + suffix, "CopyUtf8" + suffix});
    pairs.push_back({"Utf8FromWide" + suffix, "CopyUtf16" + suffix});
  }
  reporter.PrintRatios(pairs);
  return 0;
}
