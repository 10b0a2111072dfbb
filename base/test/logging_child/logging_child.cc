// A program that the logging tests start from temporary copies, so that each
// run has its own directory and therefore its own "debug.log" and log mutex.
//
//   logging_child write <tag> <count>   writes <count> INFO lines "<tag> <i> xxx..."
//   logging_child report                fails a check with error dialogs on
//   logging_child no-mutex              logs while the log mutex cannot be created
//   logging_child cut <bytes>           logs one line while the disk of the log
//                                       file has <bytes> bytes free (77 where
//                                       that cannot be simulated)
//   logging_child acked <tag> <count> <file>
//                                       as "write", and after each line appends
//                                       "<i>\n" to <file> with one write, so that
//                                       whoever kills it knows which lines it
//                                       reported written
//
// A copy named "debug_message.exe" instead appends its whole command line
// (its arguments joined by blanks) and a line feed to "dialog.txt" in the
// current directory.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/logging.h"
#include "base/logging_file.h"
#include "base/logging_internal.h"
#include "base/strings/utf_string_conversions.h"
#include "winapi/testing/faults.h"
#include "winapi/windows_api.h"

namespace {

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

int RecordDialog(int argc, char** argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    if (i) line += ' ';
    line += argv[i];
  }
  line += '\n';
  FILE* out = std::fopen("dialog.txt", "ab");
  if (!out) return 2;
  std::fputs(line.c_str(), out);
  std::fclose(out);
  return 0;
}

int Write(const char* tag, int count) {
  // Long enough that a torn write would show.
  const std::string padding(120, 'x');
  for (int i = 0; i < count; ++i) {
    LOG_AT("logging_child", 40, base::LOG_INFO) << tag << ' ' << i << ' ' << padding;
  }
  return 0;
}

int WriteAcknowledged(const char* tag, int count, const char* acknowledgements) {
  FILE* out = std::fopen(acknowledgements, "ab");
  if (!out) return 2;
  const std::string padding(120, 'x');
  for (int i = 0; i < count; ++i) {
    LOG_AT("logging_child", 40, base::LOG_INFO) << tag << ' ' << i << ' ' << padding;
    std::fprintf(out, "%d\n", i);
    std::fflush(out);
  }
  std::fclose(out);
  return 0;
}

// 0 when a message was written while CreateMutexW failed and the next one
// created the mutex; 77 where faults cannot be injected.
int WriteWithoutMutex() {
  if (!winapi::testing::FailCreateMutex(ERROR_ACCESS_DENIED)) return 77;
  LOG_AT("logging_child", 50, base::LOG_INFO) << "without the lock";
  winapi::testing::ClearFaults();
  LOG_AT("logging_child", 52, base::LOG_INFO) << "with the lock";
  WideString name = base::DefaultLogFilePath();
  for (WideChar& c : name) {
    if (c == WIDE('\\')) c = WIDE('/');
  }
  name.insert(0, WIDE("Global\\"));
  const HANDLE again = CreateMutexW(nullptr, FALSE, name.c_str());
  if (!again) return 3;
  return GetLastError() == ERROR_ALREADY_EXISTS ? 0 : 4;
}

int WriteCut(int free_bytes) {
  if (!winapi::testing::LimitFileWrites(base::DefaultLogFilePath(),
                                        static_cast<uint64_t>(free_bytes))) {
    return 77;
  }
  LOG_AT("logging_child", 70, base::LOG_INFO) << "cut short by a full disk";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  WideChar self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (EndsWith(base::Utf8FromWide(self), "debug_message.exe")) return RecordDialog(argc, argv);

  if (argc == 4 && std::strcmp(argv[1], "write") == 0) return Write(argv[2], std::atoi(argv[3]));
  if (argc == 5 && std::strcmp(argv[1], "acked") == 0) {
    return WriteAcknowledged(argv[2], std::atoi(argv[3]), argv[4]);
  }
  if (argc == 2 && std::strcmp(argv[1], "report") == 0) {
    base::CheckState = 1;
    base::ErrorDialogsEnabled = true;
    NOTREACHED_AT("logging_child", 60) << "shown in a dialog";
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "no-mutex") == 0) return WriteWithoutMutex();
  if (argc == 3 && std::strcmp(argv[1], "cut") == 0) return WriteCut(std::atoi(argv[2]));
  std::fprintf(stderr, "logging_child: unknown command\n");
  return 1;
}
