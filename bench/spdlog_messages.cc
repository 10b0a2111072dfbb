// The yardstick of the launch benchmark's log row: N messages at warning
// level through spdlog's thread-safe file sink, each written out as it is
// made (one write per message, as the launcher's log does), in the form of
// the launcher's own lines. spdlog takes a lock within the process only; the
// launcher's log also takes a lock shared with every other process that
// writes the same file.
//
//   spdlog_messages <file> <count>
#include <cstdlib>
#include <memory>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const long count = std::strtol(argv[2], nullptr, 10);
  auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(argv[1]);
  spdlog::logger logger("bench", sink);
  // "[0103/123451:warning:logging_benchmark(30)] a message of a usual length"
  logger.set_pattern("[%m%d/%H%M%S:%l:%s(%#)] %v");
  logger.flush_on(spdlog::level::warn);
  const spdlog::source_loc site{"logging_benchmark", 30, ""};
  for (long i = 0; i < count; ++i) {
    logger.log(site, spdlog::level::warn, "a message of a usual length");
  }
  return 0;
}
