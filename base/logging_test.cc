/*
 * Exercises the logging layer through its statement macros and compares what reaches standard
 * error, the log file or a child process with exact text or a pattern. In-process tests share
 * global settings, a replaceable clock and a redirected log path, so the fixture sets these up
 * before each test and puts them back afterwards. Most of them run a statement under capture and
 * compare the string, or read the log file back. The multi-process tests copy a helper program
 * into a temporary folder, start it, wait for its exit code and then read the log it left beside
 * itself.
 */
#include "base/logging.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iomanip>
#include <limits>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/logging_dialog.h"
#include "base/logging_file.h"
#include "base/logging_internal.h"
#include "base/strings/utf_string_conversions.h"
#include "base/test/logging_test_hook.h"
#include "winapi/testing/faults.h"
#include "winapi/testing/scoped_temp_dir.h"
#include "winapi/windows_api.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace base {
namespace {

namespace fs = std::filesystem;

// 17 June, 10:42:15 local time.
bool SeventeenthOfJune(std::tm* time) {
  // Months count from zero in std::tm, so 5 is June and comes out as 06. The remaining fields give
  // the fixed stamp 0617/104215 that the expected lines below rely on.
  time->tm_mon = 5;
  time->tm_mday = 17;
  time->tm_hour = 10;
  time->tm_min = 42;
  time->tm_sec = 15;
  return true;
}

// Returning false reports that no local time could be had; the record is left untouched.
bool UnknownLocalTime(std::tm*) { return false; }

// Goes through UTF-8 rather than the platform's narrow encoding, so a temporary folder with
// non-ASCII letters in its name still reaches the log under the right path.
WideString WideFromPath(const fs::path& path) { return WideFromUtf8(path.u8string()); }

// Binary mode keeps line ends exactly as they were written. A file that is missing or cannot be
// opened reads as an empty string, so a test then fails on the comparison instead of throwing.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary that closes at the end of the statement, so the text is on disk before
// the next log message. Without append, earlier content is discarded; a missing file is created in
// both modes.
void WriteText(const fs::path& path, const std::string& text, bool append = false) {
  std::ofstream(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc)) << text;
}

// What one statement writes to standard error.
std::string StandardErrorOf(const std::function<void()>& statement) {
  // GoogleTest allows one capture of standard error at a time, so the statement must not call this
  // helper itself.
  testing::internal::CaptureStderr();
  statement();
  return testing::internal::GetCapturedStderr();
}

// A final newline adds no empty entry: "a\nb\n" gives two lines. An unterminated last line is
// counted too, so a count alone does not prove that the file ends in a newline.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Fixes the clock, sends the log file into a temporary folder and puts every
// setting back afterwards.
class LoggingTest : public testing::Test {
 protected:
  // The log path has to be redirected before a test writes its first message, or that message
  // would go to the default file. The working directory is remembered here because several tests
  // move into the temporary folder.
  void SetUp() override {
    test::SetLocalTimeForTesting(&SeventeenthOfJune);
    log_path_ = folder_.path() / "debug.log";
    test::ResetLogFileForTesting(WideFromPath(log_path_));
    saved_directory_ = fs::current_path();
  }
  // Faults go first so that they cannot affect the cleanup itself. The working directory must
  // leave the temporary folder before that folder is deleted, since Windows refuses to remove a
  // directory that is in use as the current one.
  void TearDown() override {
    winapi::testing::ClearFaults();
    fs::current_path(saved_directory_);
    LogDestination = LOG_DEST_FILE;
    ShowProcessId = false;
    ShowThreadId = false;
    ShowTimestamp = true;
    ShowTickCount = false;
    MinimumSeverity = 0;
    CheckState = 0;
    ErrorDialogsEnabled = false;
    test::SetLocalTimeForTesting(nullptr);
    // Closes the file, so that the folder can go.
    test::ResetLogFileForTesting(WideFromPath(folder_.path() / "after.log"));
  }

  // Destroyed together with the fixture, which happens after TearDown, so the log file is already
  // closed and the working directory restored when the folder is removed.
  winapi::testing::ScopedTempDir folder_{"logging_test_"};
  fs::path log_path_;
  fs::path saved_directory_;
};

// The name in the prefix is whatever follows the last separator of either kind: "a/b\\c/d" gives
// "d", and "folder\\" gives nothing. A null file name is written as an empty one, and the line
// number is printed as it is, even when negative.
TEST_F(LoggingTest, PrefixNamesSeverityBaseNameAndLine) {
  LogDestination = LOG_DEST_DEBUGGER;
  const struct {
    const char* file;
    int line;
    LogSeverity severity;
    const char* expected;
  } cases[] = {
      {"MainLoader", 147, LOG_ERROR, "[0617/104215:ERROR:MainLoader(147)] text\n"},
      {"files\\file_path", 12, LOG_INFO, "[0617/104215:INFO:file_path(12)] text\n"},
      {"base/lazy_instance", 3, LOG_WARNING, "[0617/104215:WARNING:lazy_instance(3)] text\n"},
      {"a/b\\c/d", 1, LOG_ERROR_REPORT, "[0617/104215:ERROR_REPORT:d(1)] text\n"},
      {"folder\\", 9, LOG_ERROR, "[0617/104215:ERROR:(9)] text\n"},
      {nullptr, 128, LOG_ERROR, "[0617/104215:ERROR:(128)] text\n"},
      {"", 0, LOG_ERROR, "[0617/104215:ERROR:(0)] text\n"},
      {"v", -5, VERBOSEn(2), "[0617/104215:VERBOSE2:v(-5)] text\n"},
      {"v", 1, LOG_VERBOSE, "[0617/104215:VERBOSE1:v(1)] text\n"},
  };
  // Lowered to the most verbose level in the table; with a higher minimum the VERBOSE2 row would
  // be dropped and read back as empty text.
  MinimumSeverity = VERBOSEn(2);
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, StandardErrorOf([&] { LOG_AT(c.file, c.line, c.severity) << "text"; }));
  }
}

// Process id, thread id, timestamp and tick count appear in that order, each followed by a colon
// and only when its setting is on. The severity follows whichever of them are present.
TEST_F(LoggingTest, PrefixFieldsFollowTheirSettings) {
  LogDestination = LOG_DEST_DEBUGGER;
  // Both ids are read on the thread that later runs the log statement, so they are the very values
  // the prefix has to show.
  const std::string pid = std::to_string(GetCurrentProcessId());
  const std::string tid = std::to_string(GetCurrentThreadId());
  const struct {
    bool process, thread, timestamp, ticks;
    std::string pattern;
  } cases[] = {
      {false, false, false, false, "\\[ERROR:f\\(1\\)\\] m\n"},
      {false, false, true, false, "\\[0617/104215:ERROR:f\\(1\\)\\] m\n"},
      {true, false, false, false, "\\[" + pid + ":ERROR:f\\(1\\)\\] m\n"},
      {false, true, false, true, "\\[" + tid + ":[0-9]+:ERROR:f\\(1\\)\\] m\n"},
      {true, true, true, true,
       "\\[" + pid + ":" + tid + ":0617/104215:[0-9]+:ERROR:f\\(1\\)\\] m\n"},
  };
  for (const auto& c : cases) {
    ShowProcessId = c.process;
    ShowThreadId = c.thread;
    ShowTimestamp = c.timestamp;
    ShowTickCount = c.ticks;
    const std::string written = StandardErrorOf([] { LOG_ERROR_AT("f", 1) << "m"; });
    // regex_match must cover the whole text, so a leftover colon from a field that is off fails
    // the row. The tick count cannot be predicted, so any digits will do.
    EXPECT_TRUE(std::regex_match(written, std::regex(c.pattern))) << written;
  }
}

// When the clock reports failure the prefix is built from zeros. Month 0 is still raised by one,
// giving 01, while day 0 stays 00, hence 0100/000000.
TEST_F(LoggingTest, UnknownLocalTimeReadsAsZeroedRecord) {
  LogDestination = LOG_DEST_DEBUGGER;
  test::SetLocalTimeForTesting(&UnknownLocalTime);
  EXPECT_EQ("[0100/000000:ERROR:f(1)] m\n", StandardErrorOf([] { LOG_ERROR_AT("f", 1) << "m"; }));
}

// Fields no real clock gives: each is still written as "%02d" writes it.
bool FieldsOutOfRange(std::tm* time) {
  // Becomes 00 after the one is added for the month. The day -7 already fills two places, and the
  // larger values run past the width of two without being cut.
  time->tm_mon = -1;
  time->tm_mday = -7;
  time->tm_hour = 100;
  time->tm_min = 2147483647;
  // Written as a subtraction because 2147483648 does not fit an int, so the smallest int cannot be
  // spelled as one negated int literal.
  time->tm_sec = -2147483647 - 1;
  return true;
}

TEST_F(LoggingTest, ClockFieldsOutOfRangeAreWrittenInFull) {
  LogDestination = LOG_DEST_DEBUGGER;
  test::SetLocalTimeForTesting(&FieldsOutOfRange);
  // The fields run together as 00, -7, a slash, 100, 2147483647 and -2147483648. The line number
  // is the smallest int as well, so code that negates a number to print its digits would show
  // here.
  EXPECT_EQ("[00-7/1002147483647-2147483648:ERROR:f(-2147483648)] m\n",
            StandardErrorOf([] { LOG_ERROR_AT("f", -2147483647 - 1) << "m"; }));
}

TEST_F(LoggingTest, RealClockGivesAPlausibleTimestamp) {
  LogDestination = LOG_DEST_DEBUGGER;
  // Null brings back the real clock, so only the shape and ranges of the stamp can be checked:
  // months 01 to 12, days 01 to 31, hours 00 to 23.
  test::SetLocalTimeForTesting(nullptr);
  const std::string written = StandardErrorOf([] { LOG_ERROR_AT("f", 1) << "m"; });
  EXPECT_TRUE(std::regex_match(
      written, std::regex("\\[(0[1-9]|1[0-2])(0[1-9]|[12][0-9]|3[01])/([01][0-9]|2[0-3])[0-5][0-9]"
                          "[0-6][0-9]:ERROR:f\\(1\\)\\] m\n")))
      << written;
}

// Wide text arrives as UTF-8, a null character pointer is written as "(null)", and a newline
// inside a message is kept without starting a second prefix.
TEST_F(LoggingTest, InsertedValuesFollowTheStreamRules) {
  LogDestination = LOG_DEST_DEBUGGER;
  ShowTimestamp = false;
  int object = 0;
  char expected_pointer[32];
  // The look of a pointer differs between C libraries, for null as well, so the expected text is
  // produced with "%p" at run time instead of being spelled out.
  std::snprintf(expected_pointer, sizeof(expected_pointer), "%p", static_cast<void*>(&object));
  char expected_null[32];
  std::snprintf(expected_null, sizeof(expected_null), "%p", static_cast<void*>(nullptr));
  // The accented letter needs two bytes in UTF-8 and the emoji four. In UTF-16 the emoji is a
  // surrogate pair, so converting unit by unit would spoil it. The four-unit substring below ends
  // right after the accented letter.
  const WideString wide = WIDE("caf\u00e9 \U0001F600");
  const char* null_text = nullptr;

  const std::string written = StandardErrorOf([&] {
    LOG_ERROR_AT("f", 1) << "two\nlines" << '|' << -7 << '|' << 4294967295u << '|' << &object << '|'
                         << static_cast<void*>(nullptr) << '|' << wide << '|'
                         << WideStringView(wide).substr(0, 4) << '|' << wide.c_str() << '|'
                         << null_text;
  });
  EXPECT_EQ(std::string("[ERROR:f(1)] two\nlines|-7|4294967295|") + expected_pointer + "|" +
                expected_null +
                "|caf\xC3\xA9 \xF0\x9F\x98\x80|caf\xC3\xA9|caf\xC3\xA9 \xF0\x9F\x98\x80|(null)\n",
            written);
}

// A value of every kind a message writes itself, each bound to show a
// formatting fault (a sign, a width, the type's own width in a base).
template <typename Out>
void InsertEveryKind(Out& out) {
  // Narrow types matter in hex: a short of -1 has to come out as ffff, not ffffffff. The two long
  // long limits are the values with the longest digits, and the character types must print as
  // characters, not as numbers.
  out << true << '|' << static_cast<signed char>('s') << static_cast<unsigned char>('u') << '|'
      << static_cast<short>(-1) << '|' << static_cast<unsigned short>(65535) << '|' << -7 << '|'
      << 7 << '|' << 7u << '|' << -8L << '|' << 8UL << '|' << std::numeric_limits<long long>::min()
      << '|' << std::numeric_limits<unsigned long long>::max() << '|' << std::string("string")
      << '|' << std::string_view("view") << '|' << "text" << '|' << 'c';
}

// Until something changes a message's formatting its values are written
// straight into its text, after that through a standard stream: either way
// each comes out as a string stream in the same state writes it.
TEST_F(LoggingTest, ValuesComeOutAsAStreamInTheSameStateWritesThem) {
  LogDestination = LOG_DEST_DEBUGGER;
  ShowTimestamp = false;
  // Applies the same formatting and the same values to a plain string stream and to a message,
  // then compares the two. No expected text is spelled out, so a new state needs just one more
  // call below.
  const auto check = [this](const char* name, auto format) {
    std::ostringstream expected;
    format(expected);
    InsertEveryKind(expected);
    const std::string written = StandardErrorOf([&] {
      // Destroying the message at the end of this lambda is what writes it, so it has to live
      // inside the captured statement.
      LogMessage message("f", 1, LOG_ERROR);
      format(message.stream());
      InsertEveryKind(message.stream());
    });
    EXPECT_EQ("[ERROR:f(1)] " + expected.str() + "\n", written) << name;
  };
  // Changes nothing, so this case covers the direct path; the cases after it change the state
  // before the first value is inserted.
  check("a new stream's state", [](auto&) {});
  check("hex", [](auto& out) { out << std::hex; });
  check("octal with its base shown", [](auto& out) { out << std::oct << std::showbase; });
  check("signs and words", [](auto& out) { out << std::showpos << std::boolalpha; });
  // A width lasts for one insertion only, so just the leading true is padded, to "____1", and the
  // separator after it is not.
  check("a width for the first", [](auto& out) { out << std::setfill('_') << std::setw(5); });
  check("upper-case hex", [](auto& out) { out << std::uppercase << std::hex << std::left; });
}

// A message's text is its own: the formatting one message sets does not carry
// over to the next, and a message built while another's text is being
// evaluated neither mixes into it nor loses its own, however long either is.
std::string Inner(size_t length) {
  // This message is finished and written before the function returns, while the caller's message
  // is still being put together.
  LOG_ERROR_AT("inner", 2) << std::string(length, 'i');
  return "outer";
}

TEST_F(LoggingTest, EachMessageStartsWithAnEmptyStreamInItsFirstState) {
  LogDestination = LOG_DEST_DEBUGGER;
  ShowTimestamp = false;
  EXPECT_EQ("[ERROR:f(1)] ff|   1.2|x*****\n[ERROR:f(2)] 255|1.25|  x\n", StandardErrorOf([] {
              LOG_ERROR_AT("f", 1) << std::setbase(16) << 255 << '|' << std::setw(6)
                                   << std::setiosflags(std::ios_base::fixed) << std::setprecision(1)
                                   << 1.25 << '|' << std::setfill('*')
                                   << std::setiosflags(std::ios_base::left) << std::setw(6) << 'x';
              LOG_ERROR_AT("f", 2) << 255 << '|' << 1.25 << '|' << std::setw(3) << 'x';
            }));
  // One short and one very long inner text, so the separation holds whatever the size of the text
  // a message has to keep.
  for (const size_t length : {size_t{3}, size_t{10000}}) {
    const std::string inner = "[ERROR:inner(2)] " + std::string(length, 'i') + "\n";
    // The inner line comes first because the outer message is written only at the end of its own
    // statement. The second call shows that logging inside another message leaves nothing behind
    // for later ones.
    EXPECT_EQ(inner + "[ERROR:f(1)] before outer after\n" + inner, StandardErrorOf([length] {
                LOG_ERROR_AT("f", 1) << "before " << Inner(length) << " after";
                Inner(length);
              }))
        << length;
  }
}

// Errors reach standard error even with no destination set at all. Lower severities get there only
// through the debugger destination, and the file destination alone keeps them off.
TEST_F(LoggingTest, OnlyErrorsAndAboveGoToStandardErrorUnlessTheDebuggerDestinationIsSet) {
  // Lets the verbose row pass the severity filter, so its silence comes from the choice of
  // destination and not from being dropped earlier.
  MinimumSeverity = LOG_VERBOSE;
  const struct {
    int destination;
    LogSeverity severity;
    bool on_standard_error;
  } cases[] = {
      {LOG_DEST_FILE, LOG_VERBOSE, false},
      {LOG_DEST_FILE, LOG_WARNING, false},
      {LOG_DEST_FILE, LOG_ERROR, true},
      {LOG_DEST_FILE, LOG_ERROR_REPORT, true},
      {LOG_DEST_DEBUGGER, LOG_INFO, true},
      {0, LOG_INFO, false},
      {0, LOG_ERROR, true},
  };
  for (const auto& c : cases) {
    LogDestination = c.destination;
    const std::string written = StandardErrorOf([&] { LOG_AT("f", 1, c.severity) << "m"; });
    EXPECT_EQ(c.on_standard_error, !written.empty()) << c.destination << " " << c.severity;
  }
}

// A plain check writes its condition followed by ". " and then any streamed text, so the trailing
// space remains when nothing is streamed. A comparison instead adds both operands in brackets, as
// in (0 vs. 1), and streamed text follows directly.
TEST_F(LoggingTest, ChecksWriteTheirConditionAndOperands) {
  // Checks write only while this is 1. With the destination at 0 the failure still reaches
  // standard error, because its severity is above error.
  CheckState = 1;
  LogDestination = 0;
  ShowTimestamp = false;
  const bool ready = true;
  const int key = 0;
  const int dir_current = 1;
  int object = 0;
  char pointer[32];
  std::snprintf(pointer, sizeof(pointer), "%p", static_cast<void*>(&object));
  char null_pointer[32];
  std::snprintf(null_pointer, sizeof(null_pointer), "%p", static_cast<void*>(nullptr));
  // Held as a pointer to const so that both operands of the pointer comparison have the same type;
  // the failure text must show addresses and not the int behind them.
  const int* address = &object;

  const struct {
    std::function<void()> site;
    std::string expected;
  } cases[] = {
      {[&] { CHECK_AT("at_exit", 28, !ready); },
       "[ERROR_REPORT:at_exit(28)] Check failed: !ready. \n"},
      {[&] { CHECK_AT("at_exit", 28, !ready) << "and more"; },
       "[ERROR_REPORT:at_exit(28)] Check failed: !ready. and more\n"},
      {[&] { CHECK_TEXT_AT("x", 2, !ready, "ready == false"); },
       "[ERROR_REPORT:x(2)] Check failed: ready == false. \n"},
      {[&] { NOTREACHED_AT("at_exit", 35) << "Tried to ~AtExitManager without an AtExitManager"; },
       "[ERROR_REPORT:at_exit(35)] Check failed: false. Tried to ~AtExitManager without an "
       "AtExitManager\n"},
      {[&] { CHECK_OP_AT("path_service", 186, key, >=, dir_current, "key >= base::DIR_CURRENT"); },
       "[ERROR_REPORT:path_service(186)] Check failed: key >= base::DIR_CURRENT (0 vs. 1)\n"},
      {[&] { CHECK_OP_AT("s", 1, -5, ==, 5, "a == b") << " more"; },
       "[ERROR_REPORT:s(1)] Check failed: a == b (-5 vs. 5) more\n"},
      {[&] { CHECK_OP_AT("u", 2, 4294967295u, <, 1u, "big < 1"); },
       "[ERROR_REPORT:u(2)] Check failed: big < 1 (4294967295 vs. 1)\n"},
      {[&] { CHECK_OP_AT("p", 3, address, ==, static_cast<const int*>(nullptr), "p == nullptr"); },
       std::string("[ERROR_REPORT:p(3)] Check failed: p == nullptr (") + pointer + " vs. " +
           null_pointer + ")\n"},
      // Checks that hold write nothing.
      {[&] { CHECK_AT("x", 1, ready); }, ""},
      {[&] { CHECK_OP_AT("x", 1, key, <, dir_current, "key < dir"); }, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, StandardErrorOf(c.site));
}

// Neither the condition, the operands nor the streamed values may run when a check is off, so call
// sites can put costly expressions there but must not depend on their side effects.
TEST_F(LoggingTest, SitesThatAreOffEvaluateNothing) {
  LogDestination = 0;
  int evaluations = 0;
  // Returns 0 so that each condition would fail if it were evaluated: 0 == 1 is false for the
  // plain checks and for the comparison alike. A site that was wrongly active would therefore also
  // write text.
  auto count = [&evaluations] {
    ++evaluations;
    return 0;
  };
  const struct {
    int check_state;
    LogSeverity minimum;
  } cases[] = {{0, 0}, {2, 0}, {-1, 0}, {1, LOG_FATAL}};
  for (const auto& c : cases) {
    CheckState = c.check_state;
    MinimumSeverity = c.minimum;
    const std::string written = StandardErrorOf([&] {
      CHECK_AT("x", 1, count() == 1);
      CHECK_TEXT_AT("x", 1, count() == 1, "text") << count();
      CHECK_OP_AT("x", 1, count(), ==, count() + 1, "a == b") << count();
      NOTREACHED_AT("x", 1) << count();
    });
    EXPECT_EQ("", written);
    EXPECT_EQ(0, evaluations) << c.check_state << " " << c.minimum;
  }
}

TEST_F(LoggingTest, MinimumSeverityThreeDropsErrorsButKeepsChecks) {
  LogDestination = 0;
  ShowTimestamp = false;
  CheckState = 1;
  MinimumSeverity = LOG_ERROR_REPORT;
  int evaluations = 0;
  const std::string written = StandardErrorOf([&] {
    // Dropped by the minimum, so the increment never runs. That leaves evaluations at 0, which is
    // what makes the check on the next line fail and write its text.
    LOG_ERROR_AT("e", 1) << ++evaluations;
    CHECK_AT("c", 2, evaluations == 1);
  });
  EXPECT_EQ(0, evaluations);
  EXPECT_EQ("[ERROR_REPORT:c(2)] Check failed: evaluations == 1. \n", written);
}

TEST_F(LoggingTest, AppendsToTheFileAndSeeksToItsEndBeforeEveryMessage) {
  // Existing content must survive the first open, which shows that the log appends and does not
  // truncate.
  WriteText(log_path_, "earlier line\n");
  LOG_AT("f", 1, LOG_INFO) << "first";
  // Another process appends between two messages.
  WriteText(log_path_, "other process\n", true);
  // The file has grown by a line this process did not write. Writing at the position remembered
  // from the first message would overwrite "other process", so the end has to be found again each
  // time.
  LOG_AT("f", 2, LOG_INFO) << "second";
  EXPECT_EQ(
      "earlier line\n"
      "[0617/104215:INFO:f(1)] first\n"
      "other process\n"
      "[0617/104215:INFO:f(2)] second\n",
      ReadText(log_path_));
}

// Without the file destination, asking for the log file to be open succeeds but creates nothing,
// so callers cannot take a true result as proof that a file exists.
TEST_F(LoggingTest, NothingReachesTheFileWithoutTheFileDestination) {
  LogDestination = LOG_DEST_DEBUGGER;
  StandardErrorOf([] { LOG_AT("f", 1, LOG_INFO) << "m"; });
  EXPECT_FALSE(fs::exists(log_path_));
  EXPECT_TRUE(EnsureLogFileOpen());
  EXPECT_FALSE(fs::exists(log_path_));
}

TEST_F(LoggingTest, FallsBackToDebugLogInTheCurrentDirectory) {
  const fs::path work = folder_.path() / "work";
  fs::create_directories(work);
  fs::current_path(work);
  // The "missing" folder is never created, so opening this path fails and the log turns to
  // debug.log in the current directory, which was changed just above for that reason.
  test::ResetLogFileForTesting(WideFromPath(folder_.path() / "missing" / "debug.log"));
  LOG_AT("f", 1, LOG_INFO) << "in the current directory";
  EXPECT_EQ("[0617/104215:INFO:f(1)] in the current directory\n", ReadText(work / "debug.log"));
}

TEST_F(LoggingTest, WhenNeitherFileOpensTheNextMessageTriesAgain) {
  const fs::path work = folder_.path() / "work";
  // A folder where the fallback file would be.
  fs::create_directories(work / "debug.log");
  fs::current_path(work);
  test::ResetLogFileForTesting(WideFromPath(folder_.path() / "missing" / "debug.log"));
  // Failing to open a file does not silence the message elsewhere: as an error it still reaches
  // standard error, though it is lost for the file.
  EXPECT_EQ("[0617/104215:ERROR:f(1)] lost\n",
            StandardErrorOf([] { LOG_ERROR_AT("f", 1) << "lost"; }));
  EXPECT_FALSE(EnsureLogFileOpen());

  // Removing the blocking folder lets the next message open the fallback. A failed open is
  // therefore not remembered, and the lost message is not written later either.
  fs::remove(work / "debug.log");
  LOG_AT("f", 2, LOG_INFO) << "kept";
  EXPECT_EQ("[0617/104215:INFO:f(2)] kept\n", ReadText(work / "debug.log"));
}

TEST_F(LoggingTest, DefaultFileBesideTheExecutableFallsBackWhenItCannotBeOpened) {
  // The file beside the test executable is shared with other test programs,
  // so the layer is told to refuse it rather than writing there.
  if (!winapi::testing::FailCreateFile(DefaultLogFilePath(), ERROR_ACCESS_DENIED)) {
    GTEST_SKIP() << "no fault injection on this platform";
  }
  // Moves the fallback into the temporary folder; otherwise the refused message would land in
  // whatever directory the test program was started from.
  fs::current_path(folder_.path());
  test::ResetLogFileForTesting(WideString());
  LOG_AT("f", 1, LOG_INFO) << "refused beside the executable";
  EXPECT_EQ("[0617/104215:INFO:f(1)] refused beside the executable\n",
            ReadText(folder_.path() / "debug.log"));
}

// A log statement can stand between a failing system call and the code that reads its error, so
// the value must come through unchanged on success, on a failed check and when no file opens.
TEST_F(LoggingTest, LastErrorIsTheSameAfterAMessage) {
  // Opening an existing file sets ERROR_ALREADY_EXISTS inside the message.
  WriteText(log_path_, "");
  CheckState = 1;
  const struct {
    const char* name;
    std::function<void()> site;
  } cases[] = {
      {"error", [] { LOG_ERROR_AT("f", 1) << "m"; }},
      {"info", [] { LOG_AT("f", 1, LOG_INFO) << "m"; }},
      {"check", [] { NOTREACHED_AT("f", 1); }},
      {"comparison", [] { CHECK_OP_AT("f", 1, 1, ==, 2, "1 == 2"); }},
  };
  // Read inside the statement: capturing standard error may itself change
  // the value.
  DWORD after = 0;
  for (const auto& c : cases) {
    // Closes the file again so that each case goes through opening it, the step that changes the
    // last error. Without this only the first case would cover it.
    test::ResetLogFileForTesting(WideFromPath(log_path_));
    StandardErrorOf([&] {
      SetLastError(4321);
      c.site();
      after = GetLastError();
    });
    EXPECT_EQ(4321u, after) << c.name;
  }
  // And when no file can be opened at all.
  fs::create_directories(folder_.path() / "work" / "debug.log");
  fs::current_path(folder_.path() / "work");
  // Here both the named path and the fallback fail to open. Starting from 0 shows that neither
  // failure leaves its own code behind.
  test::ResetLogFileForTesting(WideFromPath(folder_.path() / "missing" / "x.log"));
  StandardErrorOf([&] {
    SetLastError(0);
    LOG_ERROR_AT("f", 1) << "m";
    after = GetLastError();
  });
  EXPECT_EQ(0u, after);
}

// The lock's name comes from the default path beside the executable, not from the redirected one:
// this test's log lies in a temporary folder, yet the lock is found under the executable's folder.
TEST_F(LoggingTest, LogFileIsBesideTheExecutableAndItsLockIsNamedAfterIt) {
  WideChar executable[MAX_PATH] = {};
  ASSERT_NE(0u, GetModuleFileNameW(nullptr, executable, MAX_PATH));
  WideString expected(executable);
  expected.resize(expected.rfind(WIDE('\\')) + 1);
  expected += WIDE("debug.log");
  EXPECT_EQ(expected, DefaultLogFilePath());

  LOG_AT("f", 1, LOG_INFO) << "creates the lock";
  WideString lock_name = expected;
  for (WideChar& c : lock_name) {
    // A backslash in a kernel object name is reserved for the namespace prefix, so those of the
    // path become slashes. The prefix is inserted after this loop to keep its own:
    // C:\dir\debug.log gives Global\C:/dir/debug.log.
    if (c == WIDE('\\')) c = WIDE('/');
  }
  lock_name.insert(0, WIDE("Global\\"));
  // Creating a mutex that already exists succeeds and sets ERROR_ALREADY_EXISTS. That also shows
  // the log keeps its handle open after the message, because a mutex disappears with its last
  // handle.
  const HANDLE lock = CreateMutexW(nullptr, FALSE, lock_name.c_str());
  ASSERT_NE(nullptr, lock);
  EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
  CloseHandle(lock);
}

TEST_F(LoggingTest, HeldLockDelaysOneMessageAndNoneIsLost) {
  // Another holder of the log's lock that never lets go while messages are
  // written (here a thread; the wait is the same for another process).
  WideString lock_name = DefaultLogFilePath();
  ASSERT_FALSE(lock_name.empty());
  for (WideChar& c : lock_name) {
    if (c == WIDE('\\')) c = WIDE('/');
  }
  lock_name.insert(0, WIDE("Global\\"));
  std::promise<void> held;
  std::promise<void> done;
  // A mutex belongs to a thread, and its owner can take it again without waiting, so the main
  // thread could not block itself. The same thread must also release it, hence the second promise
  // that keeps this one alive.
  std::thread holder([&] {
    const HANDLE lock = CreateMutexW(nullptr, FALSE, lock_name.c_str());
    const bool owned = lock && WaitForSingleObject(lock, INFINITE) == WAIT_OBJECT_0;
    // Signalled even if the mutex could not be taken, so the main thread is never left waiting
    // here.
    held.set_value();
    done.get_future().wait();
    if (owned) ReleaseMutex(lock);
    if (lock) CloseHandle(lock);
  });
  held.get_future().wait();
  // The wait for a held lock is bounded and the line is written regardless. The holder lets go
  // only after the second message, so neither of the two can have had the lock.
  LOG_AT("f", 1, LOG_INFO) << "waited for the lock, then wrote without it";
  LOG_AT("f", 2, LOG_INFO) << "did not wait again";
  done.set_value();
  holder.join();
  // The holder has released the mutex and ended by now, so this message can take the lock in the
  // normal way.
  LOG_AT("f", 3, LOG_INFO) << "took the lock again";
  EXPECT_EQ(
      "[0617/104215:INFO:f(1)] waited for the lock, then wrote without it\n"
      "[0617/104215:INFO:f(2)] did not wait again\n"
      "[0617/104215:INFO:f(3)] took the lock again\n",
      ReadText(log_path_));
}

TEST_F(LoggingTest, LineCutByAFullDiskIsTakenBack) {
  const std::string first = "[0617/104215:INFO:f(1)] first\n";
  // The first line is 30 bytes long, so the limit is 40: the second message stops after
  // "[0617/1042". Those ten bytes must be removed again, or the fourth message would continue
  // them.
  if (!winapi::testing::LimitFileWrites(WideFromPath(log_path_), first.size() + 10)) {
    GTEST_SKIP() << "no fault injection on this platform";
  }
  LOG_AT("f", 1, LOG_INFO) << "first";
  LOG_AT("f", 2, LOG_INFO) << "cut after ten bytes";
  LOG_AT("f", 3, LOG_INFO) << "not written at all";
  // Lifts the limit, as if space had been freed. The fourth message must then start directly after
  // the first one's newline, with no gap or fragment between them.
  winapi::testing::ClearFaults();
  LOG_AT("f", 4, LOG_INFO) << "after space was freed";
  LOG_AT("f", 5, LOG_INFO) << "and the next";
  EXPECT_EQ(first +
                "[0617/104215:INFO:f(4)] after space was freed\n"
                "[0617/104215:INFO:f(5)] and the next\n",
            ReadText(log_path_));
}

TEST_F(LoggingTest, LineThatAnotherWriterLeftCutIsEndedFirst) {
  // A writer killed inside its write, or stopped by a full disk.
  WriteText(log_path_, "[0617/104215:INFO:f(9)] cut sh");
  LOG_AT("f", 1, LOG_INFO) << "next";
  EXPECT_EQ("[0617/104215:INFO:f(9)] cut sh\n[0617/104215:INFO:f(1)] next\n", ReadText(log_path_));
}

#if !defined(_WIN32)
// Linux only: a FIFO can stand where the log file would be.
TEST_F(LoggingTest, LinuxOnlyFifoNamedLikeTheLogFileIsNotWaitedFor) {
  // Opening a FIFO for writing normally blocks until someone reads from it, and nobody does here.
  // The log must give up on it at once and use debug.log in the current directory.
  ASSERT_EQ(0, mkfifo(log_path_.c_str(), 0666));
  const fs::path work = folder_.path() / "work";
  fs::create_directories(work);
  fs::current_path(work);
  LOG_AT("f", 1, LOG_INFO) << "not into the FIFO";
  EXPECT_EQ("[0617/104215:INFO:f(1)] not into the FIFO\n", ReadText(work / "debug.log"));
}
#endif

TEST_F(LoggingTest, ErrorReportWithoutTheDisplayProgramShowsAMessageBox) {
  // Goes on only where the message box prints to standard error, which is also what makes its text
  // visible to the capture.
  if (!winapi::testing::MessageBoxWritesToStandardError()) {
    GTEST_SKIP() << "a real message box would wait for a person";
  }
  LogDestination = 0;
  ShowTimestamp = false;
  CheckState = 1;
  const std::string line = "[ERROR_REPORT:f(1)] Check failed: false. shown\n";
  EXPECT_EQ(line, StandardErrorOf([] { NOTREACHED_AT("f", 1) << "shown"; }));
  ErrorDialogsEnabled = true;
  // The line appears twice: once from the log itself and once from the message box, which shows
  // the complete line including its prefix. With dialogs off, above, it appears once.
  EXPECT_EQ(line + line, StandardErrorOf([] { NOTREACHED_AT("f", 1) << "shown"; }));
  // Errors are never shown in a dialog.
  EXPECT_EQ("[ERROR:f(1)] m\n", StandardErrorOf([] { LOG_ERROR_AT("f", 1) << "m"; }));
  // Nor is an empty text.
  EXPECT_EQ("", StandardErrorOf([] { ShowErrorDialog(""); }));
}

// The death-test child may be a fresh run of this program, so the file it
// writes lies at a path both can name: fixed per build of this program.
fs::path DeathTestLogPath() {
  WideChar executable[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, executable, MAX_PATH);
  // Hashing the executable's path turns it into digits that fit in a file name, so programs in
  // different folders normally get different files.
  const size_t hash = std::hash<std::string>()(Utf8FromWide(executable));
  return fs::temp_directory_path() / ("logging_death_test_" + std::to_string(hash) + ".log");
}

// Uses no fixture, so the real clock is in effect and the patterns accept any digits in the
// timestamp.
TEST(LoggingDeathTest, FatalWritesTheWholeTextThenStopsTheProcess) {
  const fs::path path = DeathTestLogPath();
  // The log appends, so a file left by an interrupted run would put extra text before the line
  // matched below.
  fs::remove(path);
  const std::string text = std::string(3000, 'z') + "END";
  // The statement runs in a child process, so the redirected path does not affect this one and
  // needs no undoing. It also means that the file is the only way to see the full text afterwards.
  EXPECT_DEATH(
      {
        test::ResetLogFileForTesting(WideFromPath(path));
        LOG_AT("fatal_site", 9, LOG_FATAL) << text;
      },
      "FATAL:fatal_site\\(9\\)\\] z+END");
  const std::string written = ReadText(path);
  fs::remove(path);
  // Standard error is matched loosely above; here the count must be exactly 3000 and END must be
  // present, so text cut short before the process stopped would fail.
  EXPECT_TRUE(
      std::regex_match(written, std::regex("\\[[0-9/]+:FATAL:fatal_site\\(9\\)\\] z{3000}END\n")))
      << written.size();
}

// ---------------------------------------------------------------------------
// Several processes: temporary copies of logging_child, each directory with
// its own log file and lock.

// logging_child beside this program, with this program's suffix.
fs::path ChildProgram() {
  WideChar executable[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, executable, MAX_PATH);
  // The layer reports POSIX paths with '\', which fs reads only as '/'.
  std::string self = Utf8FromWide(executable);
  for (char& c : self) {
    if (c == '\\') c = '/';
  }
  const fs::path path = fs::u8path(self);
  // Takes its own suffix as the sign of the platform: /build/logging_test leads to
  // /build/logging_child, and a program ending in .exe leads to logging_child.exe.
  return path.parent_path() / (path.extension() == ".exe" ? "logging_child.exe" : "logging_child");
}

// Owns one started process and its two handles. The destructor waits for the process to end, so
// leaving a test early on a failed assertion does not leave children writing into a folder that is
// about to be deleted.
class Child {
 public:
  Child(const fs::path& program, const std::string& arguments, const fs::path& directory) {
    const WideString path = WideFromPath(program);
    // The quotes keep a program path with spaces together as the first argument. CreateProcessW
    // may write to its command line, so this has to be a modifiable string and not a literal.
    WideString command_line = WIDE("\"") + path + WIDE("\" ") + WideFromUtf8(arguments);
    const WideString folder = WideFromPath(directory);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    started_ = CreateProcessW(path.c_str(), &command_line[0], nullptr, nullptr, FALSE, 0, nullptr,
                              folder.c_str(), &startup, &process_) != FALSE;
  }
  ~Child() {
    if (started_) {
      Wait();
      CloseHandle(process_.hThread);
      CloseHandle(process_.hProcess);
    }
  }
  // A copy would close the same handles a second time.
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return started_; }
  // The exit code, or -1 when it never started.
  long Wait() {
    if (!started_) return -1;
    // The handle stays signalled once the process has ended, so waiting again returns at once.
    // That is needed because tests call this and the destructor then calls it again.
    WaitForSingleObject(process_.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return static_cast<long>(code);
  }

 private:
  bool started_ = false;
  PROCESS_INFORMATION process_ = {};
};

// Keeps the program's folder and the working directory apart, so a log file shows by its place
// which of the two was used.
class LoggingProcessesTest : public testing::Test {
 protected:
  void SetUp() override {
    app_ = folder_.path() / "app";
    work_ = folder_.path() / "work";
    fs::create_directories(app_);
    fs::create_directories(work_);
    program_ = app_ / ChildProgram().filename();
    // Checked before the copy because copy_file throws when its source is missing; this way the
    // failure names the path.
    ASSERT_TRUE(fs::exists(ChildProgram())) << ChildProgram();
    fs::copy_file(ChildProgram(), program_);
  }

  winapi::testing::ScopedTempDir folder_{"logging_test_"};
  fs::path app_;
  fs::path work_;
  fs::path program_;
};

// Six processes with 300 lines each, plus the line already there, must give 1801 lines. A lost
// line lowers the count, and a torn or mixed one fails the pattern.
TEST_F(LoggingProcessesTest, ProcessesWritingAtOnceLoseNoLineAndTearNone) {
  constexpr int kProcesses = 6;
  constexpr int kLines = 300;
  WriteText(app_ / "debug.log", "earlier line\n");
  std::vector<std::unique_ptr<Child>> children;
  for (int i = 0; i < kProcesses; ++i) {
    children.push_back(std::make_unique<Child>(
        program_, "write c" + std::to_string(i) + " " + std::to_string(kLines), work_));
    // If one fails to start, the test returns here and the vector's destructors wait for those
    // already running.
    ASSERT_TRUE(children.back()->started());
  }
  for (auto& child : children) EXPECT_EQ(0, child->Wait());

  const std::vector<std::string> lines = Lines(ReadText(app_ / "debug.log"));
  ASSERT_EQ(static_cast<size_t>(1 + kProcesses * kLines), lines.size());
  EXPECT_EQ("earlier line", lines[0]);
  const std::regex line_pattern(
      "\\[[0-9]{4}/[0-9]{6}:INFO:logging_child\\(40\\)\\] c([0-9]+) ([0-9]+) x{120}");
  // Holds the number expected next for each process. A new entry starts at 0, so the first line of
  // each must be 0 and every later one exactly one higher, while lines of different processes may
  // interleave freely.
  std::map<int, int> next_of_child;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[i], match, line_pattern)) << lines[i];
    // Each process's lines arrive complete and in its own order.
    const int child = std::stoi(match[1]);
    EXPECT_EQ(next_of_child[child]++, std::stoi(match[2])) << lines[i];
  }
  for (int i = 0; i < kProcesses; ++i) EXPECT_EQ(kLines, next_of_child[i]) << i;
  // The working directory received nothing.
  EXPECT_FALSE(fs::exists(work_ / "debug.log"));
}

// A line that a full disk cut short in one process is no line for the next
// writer, in whatever process, to continue.
TEST_F(LoggingProcessesTest, LineCutInOneProcessIsNotContinuedByAnother) {
  WriteText(app_ / "debug.log", "earlier line\n");
  {
    // Lives in its own block so that this process has ended before the next one starts, which
    // leaves the file as the only thing the two share.
    Child cut(program_, "cut 20", work_);
    ASSERT_TRUE(cut.started());
    const long code = cut.Wait();
    // The child exits with 77 when it cannot set up the write limit; any other non-zero code is a
    // real failure.
    if (code == 77) GTEST_SKIP() << "no fault injection on this platform";
    ASSERT_EQ(0, code);
  }
  Child next(program_, "write c0 1", work_);
  ASSERT_TRUE(next.started());
  EXPECT_EQ(0, next.Wait());
  const std::vector<std::string> lines = Lines(ReadText(app_ / "debug.log"));
  // Just the earlier line and the new one may remain, so the bytes of the cut line must be gone
  // from the file and not merely ended with a newline.
  ASSERT_EQ(2u, lines.size()) << ReadText(app_ / "debug.log");
  EXPECT_EQ("earlier line", lines[0]);
  EXPECT_TRUE(std::regex_match(
      lines[1], std::regex("\\[[0-9]{4}/[0-9]{6}:INFO:logging_child\\(40\\)\\] c0 0 x{120}")))
      << lines[1];
}

TEST_F(LoggingProcessesTest, InstalledUnderALongPathLogsBesideItselfOnly) {
  // More than MAX_PATH units in all, so a fixed path buffer would cut it
  // inside one of these folders.
  const fs::path deep =
      app_ / std::string(100, 'd') / std::string(100, 'e') / std::string(100, 'f');
  // The Windows runtime's directory listing cannot walk paths this long, so
  // the folder's own removal would leave them: they go here, one by one.
  struct RemoveDeepFolders {
    // Deletes the two files first and then the folders from the innermost outwards, since remove
    // only takes empty directories. Errors are ignored because some of these may never have been
    // created, and a destructor must not throw.
    ~RemoveDeepFolders() {
      std::error_code ignored;
      fs::remove(deep / "debug.log", ignored);
      fs::remove(deep / name, ignored);
      for (fs::path folder = deep; folder != top; folder = folder.parent_path()) {
        fs::remove(folder, ignored);
      }
    }
    // The order has to match the braces that fill it. The object is declared before the child, so
    // it is destroyed after it, when the program has ended and its file can be deleted.
    fs::path deep, name, top;
  } remove_deep_folders{deep, program_.filename(), app_};
  // MAX_PATH is 260 including the terminating null, so 259 units is the longest path a fixed
  // buffer holds. The three folder names alone bring 300.
  ASSERT_GT(WideFromPath(deep / program_.filename()).size(), 259u);
  std::error_code error;
  fs::create_directories(deep, error);
  if (!error) fs::copy_file(program_, deep / program_.filename(), error);
  if (error) GTEST_SKIP() << "long paths are not supported here: " << error.message();
  Child child(deep / program_.filename(), "write long 2", work_);
  if (!child.started()) GTEST_SKIP() << "programs under long paths do not start here";
  EXPECT_EQ(0, child.Wait());
  EXPECT_EQ(2u, Lines(ReadText(deep / "debug.log")).size());
  // Searches the whole temporary tree, so a log written at a cut-off path or in the working
  // directory is found as well.
  for (const auto& entry : fs::recursive_directory_iterator(folder_.path())) {
    if (entry.path().filename() == "debug.log") {
      EXPECT_EQ(deep / "debug.log", entry.path());
    }
  }
}

TEST_F(LoggingProcessesTest, ErrorReportStartsTheDisplayProgramWithTheWholeMessage) {
  // The same helper plays both parts: under this name, beside the program, it is the display
  // program that gets the message.
  fs::copy_file(ChildProgram(), app_ / "debug_message.exe");
  Child child(program_, "report", work_);
  ASSERT_TRUE(child.started());
  EXPECT_EQ(0, child.Wait());

  const std::string logged = ReadText(app_ / "debug.log");
  EXPECT_TRUE(std::regex_match(
      logged, std::regex("\\[[0-9/]+:ERROR_REPORT:logging_child\\(60\\)\\] Check failed: false\\. "
                         "shown in a dialog\n")))
      << logged;
  // The program's own arguments, joined: the message's words and nothing
  // before them (not even the program's own name).
  auto words = [](const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string word; in >> word;) out.push_back(word);
    return out;
  };
  // Read right after the child ends, with no separate wait for the display program, so the child
  // has to outlast the writing of dialog.txt.
  EXPECT_EQ(words(logged), words(ReadText(work_ / "dialog.txt")));
}

// Being unable to create the mutex must not cost a message: the first is written without it. The
// second comes once creation works again, so one failure must not stop later use of the log.
TEST_F(LoggingProcessesTest, MessagesWithoutTheMutexAreWrittenAndItsCreationIsRetried) {
  Child child(program_, "no-mutex", work_);
  ASSERT_TRUE(child.started());
  const long code = child.Wait();
  if (code == 77) GTEST_SKIP() << "no fault injection on this platform";
  EXPECT_EQ(0, code);
  const std::vector<std::string> lines = Lines(ReadText(app_ / "debug.log"));
  ASSERT_EQ(2u, lines.size());
  // The bracket before the text is the end of the prefix, so this finds the message right at its
  // start and not somewhere inside a damaged line.
  EXPECT_NE(std::string::npos, lines[0].find("] without the lock"));
  EXPECT_NE(std::string::npos, lines[1].find("] with the lock"));
}

}  // namespace
}  // namespace base
