// UTF-8 <-> UTF-16 conversion speed on 16 KiB texts (ASCII, European,
// CJK, emoji, emoji among words), each direction against yardsticks
// measured in the same run: a plain copy of the same input into a fresh
// string of its own type (one allocation and a memcpy), glibc's iconv, and
// ICU where the build found it.
// The library converters make a fresh string each; so do the yardsticks,
// converting into a scratch buffer sized beforehand (outside the timing) and
// copying the result into a string of the right length, which is the
// cheapest use each of them offers. The ratio table printed at the end is
// conversion CPU time over yardstick CPU time.
//
// `utf_string_conversions_benchmark --convert=<name> --times=N` runs the
// conversion <name> (a benchmark's name, e.g. Utf8FromWide/emoji) N times
// and nothing else, for counting what one conversion costs under callgrind:
// run it with two counts and divide the difference by the difference of the
// counts.
#include <iconv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/strings/utf_string_conversions.h"
#include "base/test/benchmark_ratio.h"
#include "benchmark/benchmark.h"

#if defined(QAVORIN_BENCHMARK_WITH_ICU)
#include <unicode/ustring.h>
#endif

namespace {

constexpr size_t kTextBytes = 16 * 1024;

struct Text {
  const char* name;
  std::string utf8;
  WideString utf16;
};

// `piece` repeated up to kTextBytes of UTF-8.
Text MakeText(const char* name, const char16_t* piece) {
  const std::string utf8_piece = base::Utf8FromWide(piece);
  Text text{name, {}, {}};
  while (text.utf8.size() + utf8_piece.size() <= kTextBytes) text.utf8 += utf8_piece;
  text.utf16 = base::WideFromUtf8(text.utf8);
  return text;
}

std::vector<Text> MakeTexts() {
  std::vector<Text> texts;
  texts.push_back(MakeText("ascii", u"C:\\Apps\\Example\\3.1.0.7\\Framework.dll loaded; "));
  texts.push_back(MakeText(
      "european",
      u"\u00C7a co\u00FBte d\u00E9j\u00E0 tr\u00E8s cher, dit-il. Gr\u00FC\u00DFe aus "
      u"K\u00F6ln! Za\u017C\u00F3\u0142\u0107 g\u0119\u015Bl\u0105 ja\u017A\u0144. "
      u"\u041F\u0440\u0438\u0432\u0435\u0442, \u043C\u0438\u0440. "
      u"\u039A\u03B1\u03BB\u03B7\u03BC\u03AD\u03C1\u03B1 \u03BA\u03CC\u03C3\u03BC\u03B5. "));
  texts.push_back(MakeText("cjk",
                           u"\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8\u3068\u4E2D\u6587"
                           u"\u6587\u672C\uFF0C\uD55C\uAD6D\uC5B4 \uD14D\uC2A4\uD2B8\u3002"));
  texts.push_back(MakeText("emoji",
                           u"\U0001F600\U0001F603\U0001F389\U0001F44D\U0001F3FD "
                           u"\U0001F680\u2728\U0001F525 "));
  // Emoji among words, as chat and commit messages have them: most blocks of
  // eight units hold one pair among ASCII.
  texts.push_back(MakeText("emoji-text",
                           u"Thanks! \U0001F44D See you \U0001F389 tonight, bring "
                           u"\U0001F355\U0001F37A ok? \U0001F3B6 "));
  return texts;
}

// Every conversion by name, each a call that makes one fresh string, for
// --convert.
std::map<std::string, std::function<void()>>& Conversions() {
  static auto* conversions = new std::map<std::string, std::function<void()>>;
  return *conversions;
}

// Registers `name`: each iteration makes one fresh string with `make`, and
// `input_bytes` count as processed.
template <typename Make>
void RegisterStringBenchmark(const std::string& name, int64_t input_bytes, Make make) {
  Conversions()[name] = [make] {
    auto made = make();
    benchmark::DoNotOptimize(made.data());
  };
  benchmark::RegisterBenchmark(name.c_str(), [input_bytes, make](benchmark::State& state) {
    for (auto _ : state) {
      auto made = make();
      benchmark::DoNotOptimize(made.data());
    }
    state.SetBytesProcessed(state.iterations() * input_bytes);
  });
}

// An iconv conversion descriptor, or none when glibc lacks the pair.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (valid()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts `size` bytes into `out` (room for `room` bytes); returns the
  // bytes written.
  size_t Convert(const void* in, size_t size, void* out, size_t room) {
    char* in_cursor = const_cast<char*>(static_cast<const char*>(in));
    char* out_cursor = static_cast<char*>(out);
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    iconv(cd_, &in_cursor, &size, &out_cursor, &room);
    return static_cast<size_t>(out_cursor - static_cast<char*>(out));
  }

 private:
  iconv_t cd_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<Text> texts = MakeTexts();
  Iconv to_utf16("UTF-16LE", "UTF-8");
  Iconv to_utf8("UTF-8", "UTF-16LE");
  // Scratch buffers for the yardsticks, large enough for any of the texts.
  std::vector<char16_t> utf16_scratch(kTextBytes);
  std::vector<char> utf8_scratch(4 * kTextBytes);

  for (const Text& text : texts) {
    const std::string suffix = std::string("/") + text.name;
    const int64_t utf8_bytes = static_cast<int64_t>(text.utf8.size());
    const int64_t utf16_bytes = static_cast<int64_t>(text.utf16.size() * sizeof(WideChar));

    RegisterStringBenchmark("CopyUtf8" + suffix, utf8_bytes,
                            [&text] { return std::string(text.utf8); });
    RegisterStringBenchmark("WideFromUtf8" + suffix, utf8_bytes,
                            [&text] { return base::WideFromUtf8(text.utf8); });
    RegisterStringBenchmark("CopyUtf16" + suffix, utf16_bytes,
                            [&text] { return WideString(text.utf16); });
    RegisterStringBenchmark("Utf8FromWide" + suffix, utf16_bytes,
                            [&text] { return base::Utf8FromWide(text.utf16); });

    if (to_utf16.valid() && to_utf8.valid()) {
      RegisterStringBenchmark("IconvUtf16" + suffix, utf8_bytes, [&] {
        const size_t bytes = to_utf16.Convert(text.utf8.data(), text.utf8.size(),
                                              utf16_scratch.data(), utf16_scratch.size() * 2);
        return WideString(utf16_scratch.data(), bytes / 2);
      });
      RegisterStringBenchmark("IconvUtf8" + suffix, utf16_bytes, [&] {
        const size_t bytes =
            to_utf8.Convert(text.utf16.data(), text.utf16.size() * sizeof(WideChar),
                            utf8_scratch.data(), utf8_scratch.size());
        return std::string(utf8_scratch.data(), bytes);
      });
    }
#if defined(QAVORIN_BENCHMARK_WITH_ICU)
    RegisterStringBenchmark("IcuUtf16" + suffix, utf8_bytes, [&] {
      UErrorCode error = U_ZERO_ERROR;
      int32_t units = 0;
      u_strFromUTF8WithSub(reinterpret_cast<UChar*>(utf16_scratch.data()),
                           static_cast<int32_t>(utf16_scratch.size()), &units, text.utf8.data(),
                           static_cast<int32_t>(text.utf8.size()), 0xFFFD, nullptr, &error);
      return WideString(utf16_scratch.data(), U_SUCCESS(error) ? units : 0);
    });
    RegisterStringBenchmark("IcuUtf8" + suffix, utf16_bytes, [&] {
      UErrorCode error = U_ZERO_ERROR;
      int32_t bytes = 0;
      u_strToUTF8WithSub(utf8_scratch.data(), static_cast<int32_t>(utf8_scratch.size()), &bytes,
                         reinterpret_cast<const UChar*>(text.utf16.data()),
                         static_cast<int32_t>(text.utf16.size()), 0xFFFD, nullptr, &error);
      return std::string(utf8_scratch.data(), U_SUCCESS(error) ? bytes : 0);
    });
#endif
  }

  // --convert=<name> [--times=N]: that conversion N times, nothing else.
  const char* convert = nullptr;
  long times = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--convert=", 10) == 0) convert = argv[i] + 10;
    if (std::strncmp(argv[i], "--times=", 8) == 0) times = std::strtol(argv[i] + 8, nullptr, 10);
  }
  if (convert) {
    auto found = Conversions().find(convert);
    if (found == Conversions().end()) {
      std::fprintf(stderr, "no conversion named %s\n", convert);
      return 2;
    }
    for (long i = 0; i < times; ++i) found->second();
    return 0;
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  base::test::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  // Rows whose yardstick did not run (ICU not built in, iconv missing, or
  // filtered out) are left out of the table.
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const char* yardstick : {"Copy", "Icu", "Iconv"}) {
    for (const Text& text : texts) {
      const std::string suffix = std::string("/") + text.name;
      const std::string name = yardstick;
      pairs.push_back(
          {"WideFromUtf8" + suffix, name + (name == "Copy" ? "Utf8" : "Utf16") + suffix});
      pairs.push_back(
          {"Utf8FromWide" + suffix, name + (name == "Copy" ? "Utf16" : "Utf8") + suffix});
    }
  }
  reporter.PrintRatios(pairs);
  return 0;
}
