#include "text/utf_codec.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "text/test/wide_text.h"

namespace text {
namespace {

using test::AsVector;
using test::Hex;
using test::Units;

TEST(UtfCodec, Utf8ToWide) {
  struct Case {
    std::string utf8;
    WideString wide;
    bool success;
  } const cases[] = {
      {"", WIDE(""), true},
      {"abc", WIDE("abc"), true},
      {std::string("a\0b", 3), Units({'a', 0, 'b'}), true},
      {"\x7F", Units({0x7F}), true},
      {"\xC2\x80", Units({0x80}), true},
      {"\xDF\xBF", Units({0x7FF}), true},
      {"\xE0\xA0\x80", Units({0x800}), true},
      {"\xE2\x82\xAC", Units({0x20AC}), true},
      {"\xED\x9F\xBF", Units({0xD7FF}), true},
      {"\xEE\x80\x80", Units({0xE000}), true},
      {"\xEF\xBF\xBE", Units({0xFFFE}), true},
      {"\xEF\xBF\xBF", Units({0xFFFF}), true},
      {"\xF0\x90\x80\x80", Units({0xD800, 0xDC00}), true},
      {"\xF0\x9F\x98\x80", Units({0xD83D, 0xDE00}), true},
      {"\xF4\x8F\xBF\xBF", Units({0xDBFF, 0xDFFF}), true},
      // Each rejected sequence is one replacement character.
      {"\xC0\x80", Units({0xFFFD}), false},
      {"\xC1\xBF", Units({0xFFFD}), false},
      {"\xE0\x80\x80", Units({0xFFFD}), false},
      {"\xE0\x9F\xBF", Units({0xFFFD}), false},
      {"\xED\xA0\x80", Units({0xFFFD}), false},
      {"\xED\xBF\xBF", Units({0xFFFD}), false},
      {"\xF0\x8F\xBF\xBF", Units({0xFFFD}), false},
      {"\xF4\x90\x80\x80", Units({0xFFFD}), false},
      {"\xF5\x80\x80\x80", Units({0xFFFD}), false},
      {"\xF7\xBF\xBF\xBF", Units({0xFFFD}), false},
      {"\xF8\x88\x80\x80\x80", Units({0xFFFD}), false},
      {"\xFC\x84\x80\x80\x80\x80", Units({0xFFFD}), false},
      {"\x80", Units({0xFFFD}), false},
      {"\xBF", Units({0xFFFD}), false},
      {"\xFE", Units({0xFFFD}), false},
      {"\xFF", Units({0xFFFD}), false},
      // A rejected sequence takes no more bytes than its lead announced, and
      // never a byte that is not a continuation.
      {"\x80\x80", Units({0xFFFD, 0xFFFD}), false},
      {"\xC0\x80\x80", Units({0xFFFD, 0xFFFD}), false},
      {"\xF8\x88\x80\x80\x80\x80", Units({0xFFFD, 0xFFFD}), false},
      {"\xE2\x82"
       "A",
       Units({0xFFFD, 'A'}), false},
      {"\xE2(\xA1", Units({0xFFFD, '(', 0xFFFD}), false},
      {"\xC3"
       "b",
       Units({0xFFFD, 'b'}), false},
      {"\xFE"
       "a",
       Units({0xFFFD, 'a'}), false},
      {"\xF4\x90"
       "a",
       Units({0xFFFD, 'a'}), false},
      // Truncated at the end of the input.
      {"a\xC3", Units({'a', 0xFFFD}), false},
      {"\xE2\x82", Units({0xFFFD}), false},
      {"\xF0\x9F\x98", Units({0xFFFD}), false},
      {"\xF8\x88\x80\x80", Units({0xFFFD}), false},
      {"\xE2\x82\xAC\xE2", Units({0x20AC, 0xFFFD}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.utf8));
    EXPECT_EQ(AsVector(c.wide), AsVector(WideFromUtf8(c.utf8)));

    WideString looped = WIDE("x");
    EXPECT_EQ(c.success, Utf8ToUtf16(c.utf8, &looped));
    EXPECT_EQ(AsVector(WIDE("x") + c.wide), AsVector(looped));
  }
}

TEST(UtfCodec, WideToUtf8) {
  struct Case {
    WideString wide;
    std::string utf8;
    bool success;
  } const cases[] = {
      {WIDE(""), "", true},
      {WIDE("abc"), "abc", true},
      {Units({0}), std::string("\0", 1), true},
      {Units({0x7F}), "\x7F", true},
      {Units({0x80}), "\xC2\x80", true},
      {Units({0xE9}), "\xC3\xA9", true},
      {Units({0x7FF}), "\xDF\xBF", true},
      {Units({0x800}), "\xE0\xA0\x80", true},
      {Units({0x20AC}), "\xE2\x82\xAC", true},
      {Units({0xFFFE}), "\xEF\xBF\xBE", true},
      {Units({0xD800, 0xDC00}), "\xF0\x90\x80\x80", true},
      {Units({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80", true},
      {Units({0xDBFF, 0xDFFF}), "\xF4\x8F\xBF\xBF", true},
      // Lone surrogates: one replacement each, the next unit read afresh.
      {Units({0xDC00}), "\xEF\xBF\xBD", false},
      {Units({0xD800}), "\xEF\xBF\xBD", false},
      {Units({0xD800, 'A'}),
       "\xEF\xBF\xBD"
       "A",
       false},
      {Units({'a', 0xDBFF}), "a\xEF\xBF\xBD", false},
      {Units({0xDC00, 0xD800}), "\xEF\xBF\xBD\xEF\xBF\xBD", false},
      {Units({0xD800, 0xD800, 0xDC00}), "\xEF\xBF\xBD\xF0\x90\x80\x80", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(AsVector(c.wide)));
    EXPECT_EQ(Hex(c.utf8), Hex(Utf8FromWide(c.wide)));

    std::string looped = "x";
    EXPECT_EQ(c.success, Utf16ToUtf8(c.wide, &looped));
    EXPECT_EQ(Hex("x" + c.utf8), Hex(looped));
  }
}

// Long texts are converted in blocks; a character cut by a block edge, or
// an ASCII run meeting one, must come out as if converted on its own.
TEST(UtfCodec, LongTextsConvertLikeTheirPieces) {
  const std::string pieces[] = {
      "a",
      "\xC3\xA9",
      "\xE2\x82\xAC",
      "\xF0\x9F\x98\x80",
      "\xC0\x80",
      "\xED\xA0\x80",
      "\xFE",
      "0123456789abcdef0123456789abcdefX",
      "\xF8\x88\x80\x80\x80",
  };
  for (size_t padding = 0; padding < 8; ++padding) {
    SCOPED_TRACE(padding);
    std::string utf8(padding, 'p');
    WideString expected_wide = WideFromUtf8(utf8);
    std::string expected_utf8 = utf8;
    for (int round = 0; round < 300; ++round) {
      for (const std::string& piece : pieces) {
        utf8 += piece;
        const WideString wide = WideFromUtf8(piece);
        expected_wide += wide;
        expected_utf8 += Utf8FromWide(wide);
      }
    }
    const WideString wide = WideFromUtf8(utf8);
    ASSERT_EQ(AsVector(expected_wide), AsVector(wide));
    ASSERT_EQ(expected_utf8, Utf8FromWide(wide));

    // Lone surrogates among the units, each followed by a non-surrogate.
    WideString units(padding, 'p');
    std::string expected(padding, 'p');
    for (int round = 0; round < 1000; ++round) {
      units += Units({0xD800, 'x', 0xDC00, 0x20AC, 0xD83D, 0xDE00, 'y'});
      expected += "\xEF\xBF\xBDx\xEF\xBF\xBD\xE2\x82\xAC\xF0\x9F\x98\x80y";
    }
    ASSERT_EQ(expected, Utf8FromWide(units));
  }
}

// The converters take text in steps of several elements and in blocks of
// about two thousand; a sequence must convert the same wherever it falls
// relative to them, after runs of one-, two- or three-byte letters, and
// with or without text after it (at the very end, a lead is truncated).
TEST(UtfCodec, SequencesConvertAlikeAtEveryOffset) {
  struct Utf8Piece {
    std::string utf8;
    WideString wide;
    bool success;
  } const utf8_pieces[] = {
      {"\xC2\x80", Units({0x80}), true},
      {"\xC3\xA9", Units({0xE9}), true},
      {"\xE0\xA0\x80", Units({0x800}), true},
      {"\xE2\x82\xAC", Units({0x20AC}), true},
      {"\xED\x9F\xBF", Units({0xD7FF}), true},
      {"\xEE\x80\x80", Units({0xE000}), true},
      {"\xF0\x9F\x98\x80", Units({0xD83D, 0xDE00}), true},
      {"\xF4\x8F\xBF\xBF", Units({0xDBFF, 0xDFFF}), true},
      {"\x80", Units({0xFFFD}), false},
      {"\xC1\xBF", Units({0xFFFD}), false},
      {"\xC3", Units({0xFFFD}), false},
      {"\xC0\x80", Units({0xFFFD}), false},
      {"\xE0\x80\x80", Units({0xFFFD}), false},
      {"\xE2\x82", Units({0xFFFD}), false},
      {"\xE2(\xA1", Units({0xFFFD, '(', 0xFFFD}), false},
      {"\xED\xA0\x80", Units({0xFFFD}), false},
      {"\xF0\x9F\x98", Units({0xFFFD}), false},
      {"\xF4\x90\x80\x80", Units({0xFFFD}), false},
      {"\xF8\x88\x80\x80\x80", Units({0xFFFD}), false},
  };
  struct Run {
    std::string utf8;
    WideChar unit;
  } const runs[] = {{"p", 'p'}, {"\xC3\xA9", 0xE9}, {"\xE2\x82\xAC", 0x20AC}};
  const std::string suffixes[] = {"", "z", std::string(20, 'z'), "\xC3\xA9\xC3\xA9"};
  // How many letters of a run come before the sequence: every offset within
  // the first steps, around the end of the first block (about 2,040 bytes,
  // or 682 units), and runs that span whole blocks.
  const auto counts_around = [](int block_end) {
    std::vector<int> counts;
    for (int count = 0; count <= 17; ++count) counts.push_back(count);
    for (int count = block_end - 6; count <= block_end + 6; ++count) counts.push_back(count);
    counts.push_back(5000);
    return counts;
  };

  for (const Utf8Piece& piece : utf8_pieces) {
    for (const Run& run : runs) {
      for (const std::string& suffix : suffixes) {
        for (int count : counts_around(2040 / static_cast<int>(run.utf8.size()))) {
          std::string utf8;
          for (int k = 0; k < count; ++k) utf8 += run.utf8;
          WideString expected(static_cast<size_t>(count), run.unit);
          utf8 += piece.utf8 + suffix;
          expected += piece.wide + WideFromUtf8(suffix);
          WideString wide;
          const bool success = Utf8ToUtf16(utf8, &wide);
          if (success != piece.success || wide != expected) {
            FAIL() << Hex(piece.utf8) << " after " << count << " x " << Hex(run.utf8) << ", then "
                   << Hex(suffix) << ": success " << success << ", "
                   << testing::PrintToString(AsVector(wide));
          }
        }
      }
    }
  }

  struct Utf16Piece {
    WideString wide;
    std::string utf8;
    bool success;
  } const utf16_pieces[] = {
      {Units({0x80}), "\xC2\x80", true},
      {Units({0x7FF}), "\xDF\xBF", true},
      {Units({0x800}), "\xE0\xA0\x80", true},
      {Units({0xFFFF}), "\xEF\xBF\xBF", true},
      {Units({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80", true},
      {Units({0xD800}), "\xEF\xBF\xBD", false},
      {Units({0xDBFF}), "\xEF\xBF\xBD", false},
      {Units({0xDC00}), "\xEF\xBF\xBD", false},
      {Units({0xDC00, 0xD800}), "\xEF\xBF\xBD\xEF\xBF\xBD", false},
      {Units({0xD800, 0xD800, 0xDC00}), "\xEF\xBF\xBD\xF0\x90\x80\x80", false},
  };
  struct Utf16Run {
    WideChar unit;
    std::string utf8;
  } const utf16_runs[] = {{'p', "p"}, {0xE9, "\xC3\xA9"}, {0x4E2D, "\xE4\xB8\xAD"}};
  const WideString utf16_suffixes[] = {WIDE(""), WIDE("z"), WideString(20, 'z'),
                                       Units({0xE9, 0x4E2D})};
  for (const Utf16Piece& piece : utf16_pieces) {
    for (const Utf16Run& run : utf16_runs) {
      for (const WideString& suffix : utf16_suffixes) {
        for (int count : counts_around(682)) {
          WideString wide(static_cast<size_t>(count), run.unit);
          std::string expected;
          for (int k = 0; k < count; ++k) expected += run.utf8;
          wide += piece.wide + suffix;
          expected += piece.utf8 + Utf8FromWide(suffix);
          std::string utf8;
          const bool success = Utf16ToUtf8(wide, &utf8);
          if (success != piece.success || utf8 != expected) {
            FAIL() << testing::PrintToString(AsVector(piece.wide)) << " after " << count << " x "
                   << static_cast<int>(run.unit) << ", then "
                   << testing::PrintToString(AsVector(suffix)) << ": success " << success << ", "
                   << Hex(utf8);
          }
        }
      }
    }
  }
}

TEST(UtfCodec, EveryValidCodePointSurvivesBothEncodings) {
  for (CodePoint code_point = 0; code_point <= 0x10FFFF; ++code_point) {
    if (code_point == 0xD800) code_point = 0xE000;
    std::string utf8;
    const int bytes = AppendUtf8(code_point, &utf8);
    WideString utf16;
    const int units = AppendUtf16(code_point, &utf16);
    const int expected_bytes = code_point < 0x80      ? 1
                               : code_point < 0x800   ? 2
                               : code_point < 0x10000 ? 3
                                                      : 4;
    const int expected_units = code_point < 0x10000 ? 1 : 2;
    ASSERT_EQ(expected_bytes, bytes) << code_point;
    ASSERT_EQ(expected_units, units) << code_point;
    ASSERT_EQ(static_cast<size_t>(bytes), utf8.size()) << code_point;
    ASSERT_EQ(static_cast<size_t>(units), utf16.size()) << code_point;

    int index = 0;
    CodePoint read = 0;
    ASSERT_TRUE(ReadUtf8CodePoint(utf8.data(), bytes, &index, &read)) << code_point;
    ASSERT_EQ(code_point, read);
    ASSERT_EQ(bytes - 1, index) << code_point;

    index = 0;
    ASSERT_TRUE(ReadUtf16CodePoint(utf16.data(), units, &index, &read)) << code_point;
    ASSERT_EQ(code_point, read);
    ASSERT_EQ(units - 1, index) << code_point;
  }
}

TEST(UtfCodec, ReadersLeaveTheIndexOnTheLastElementUsed) {
  struct Utf8Case {
    std::string bytes;
    int start;
    int end;
    bool valid;
  } const utf8_cases[] = {
      {"a\xE2\x82\xAC"
       "b",
       1, 3, true},
      {"\xC0\x80"
       "a",
       0, 1, false},
      {"\xE2\x82"
       "A",
       0, 1, false},
      {"\x80\x80", 0, 0, false},
      {"a\xC3", 1, 1, false},
  };
  for (const Utf8Case& c : utf8_cases) {
    SCOPED_TRACE(Hex(c.bytes));
    int index = c.start;
    CodePoint code_point;
    EXPECT_EQ(c.valid, ReadUtf8CodePoint(c.bytes.data(), static_cast<int>(c.bytes.size()), &index,
                                         &code_point));
    EXPECT_EQ(c.end, index);
    if (!c.valid) {
      EXPECT_FALSE(IsValidCodePoint(code_point));
    }
  }

  const WideString pair = Units({'a', 0xD83D, 0xDE00, 0xD800});
  int index = 1;
  CodePoint code_point;
  EXPECT_TRUE(ReadUtf16CodePoint(pair.data(), 4, &index, &code_point));
  EXPECT_EQ(0x1F600, code_point);
  EXPECT_EQ(2, index);
  index = 3;
  EXPECT_FALSE(ReadUtf16CodePoint(pair.data(), 4, &index, &code_point));
  EXPECT_EQ(3, index);
  // A pair cut by the length given is a lone lead.
  index = 1;
  EXPECT_FALSE(ReadUtf16CodePoint(pair.data(), 2, &index, &code_point));
  EXPECT_EQ(1, index);
}

TEST(UtfCodec, IsValidCodePoint) {
  struct Case {
    CodePoint code_point;
    bool valid;
  } const cases[] = {
      {kInvalidCodePoint, false},
      {0, true},
      {0xD7FF, true},
      {0xD800, false},
      {0xDBFF, false},
      {0xDC00, false},
      {0xDFFF, false},
      {0xE000, true},
      {0xFDD0, true},
      {0xFFFE, true},
      {0xFFFF, true},
      {0x10FFFF, true},
      {0x110000, false},
      {INT32_MIN, false},
      {INT32_MAX, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.valid, IsValidCodePoint(c.code_point)) << c.code_point;
  }
}

}  // namespace
}  // namespace text
