// UTF-8 <-> UTF-16 conversion speed, each direction on ASCII and non-ASCII
// text, against a plain copy of the same input into a fresh string of its own
// type (one allocation and a memcpy). The ratio table printed at the end is
// conversion CPU time over copy CPU time, both measured in this run.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/strings/utf_string_conversions.h"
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

// Collects each benchmark's time per iteration while printing as usual.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const double time = run.GetAdjustedCPUTime();
      auto [it, inserted] = times_.emplace(run.benchmark_name(), time);
      if (!inserted && time < it->second) it->second = time;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Time of `name`, or a negative value when it did not run.
  double Time(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? -1.0 : it->second;
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<Text> texts = MakeTexts();
  for (const Text& text : texts) {
    const std::string suffix = std::string("/") + text.name;
    const int64_t utf8_bytes = static_cast<int64_t>(text.utf8.size());
    const int64_t utf16_bytes = static_cast<int64_t>(text.utf16.size() * sizeof(WideChar));

    benchmark::RegisterBenchmark(("CopyUtf8" + suffix).c_str(), [&text, utf8_bytes](
                                                                     benchmark::State& state) {
      for (auto _ : state) {
        std::string copy(text.utf8);
        benchmark::DoNotOptimize(copy.data());
      }
      state.SetBytesProcessed(state.iterations() * utf8_bytes);
    });
    benchmark::RegisterBenchmark(("WideFromUtf8" + suffix).c_str(),
                                 [&text, utf8_bytes](benchmark::State& state) {
                                   for (auto _ : state) {
                                     base::WideString wide = base::WideFromUtf8(text.utf8);
                                     benchmark::DoNotOptimize(wide.data());
                                   }
                                   state.SetBytesProcessed(state.iterations() * utf8_bytes);
                                 });
    benchmark::RegisterBenchmark(("CopyUtf16" + suffix).c_str(),
                                 [&text, utf16_bytes](benchmark::State& state) {
                                   for (auto _ : state) {
                                     base::WideString copy(text.utf16);
                                     benchmark::DoNotOptimize(copy.data());
                                   }
                                   state.SetBytesProcessed(state.iterations() * utf16_bytes);
                                 });
    benchmark::RegisterBenchmark(("Utf8FromWide" + suffix).c_str(),
                                 [&text, utf16_bytes](benchmark::State& state) {
                                   for (auto _ : state) {
                                     std::string utf8 = base::Utf8FromWide(text.utf16);
                                     benchmark::DoNotOptimize(utf8.data());
                                   }
                                   state.SetBytesProcessed(state.iterations() * utf16_bytes);
                                 });
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n%-24s %12s %12s %8s\n", "conversion", "time", "copy time", "ratio");
  for (const Text& text : texts) {
    const std::string suffix = std::string("/") + text.name;
    const std::pair<const char*, const char*> pairs[] = {{"WideFromUtf8", "CopyUtf8"},
                                                         {"Utf8FromWide", "CopyUtf16"}};
    for (const auto& [conversion, copy] : pairs) {
      const double conversion_time = reporter.Time(conversion + suffix);
      const double copy_time = reporter.Time(copy + suffix);
      if (conversion_time < 0 || copy_time <= 0) continue;
      std::printf("%-24s %12.0f %12.0f %7.1fx\n", (conversion + suffix).c_str(), conversion_time,
                  copy_time, conversion_time / copy_time);
    }
  }
  return 0;
}
