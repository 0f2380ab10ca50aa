#include "request_log.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>

#include "log_queue.h"
#include "protocol/operations.h"

namespace tarsel::server {
namespace {

// Room for some thousands of lines: a burst waits here, a reader that has
// stopped loses lines rather than stalling the server.
constexpr std::size_t kQueueBytes = 256 * 1024;

LogSettings& Configured() {
  static LogSettings settings;
  return settings;
}

// The log file's descriptor once ConfigureLog opened it, else -1.
int& LogFileDescriptor() {
  static int fd = -1;
  return fd;
}

// Never destroyed, so that exit does not wait on a writer stuck on a full
// pipe and a line logged late still has a queue.
LogQueue& Destination() {
  static LogQueue* const queue = [] {
    const LineShape shape =
        Configured().format == LogFormat::kJson ? LineShape::kJson : LineShape::kText;
    if (LogFileDescriptor() < 0) return new LogQueue(STDERR_FILENO, kQueueBytes, shape);
    return new LogQueue(LogFileDescriptor(), Configured().file, kQueueBytes, shape);
  }();
  return *queue;
}

bool Shown(LogLevel level) {
  return level <= Configured().level;
}

void PushJson(const nlohmann::ordered_json& line) {
  Destination().Push(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

Status ConfigureLog(const LogSettings& settings) {
  if (!settings.file.empty() && LogFileDescriptor() < 0) {
    LogFileDescriptor() = OpenLogFile(settings.file);
    if (LogFileDescriptor() < 0) {
      return Fail("cannot open the log file " + settings.file + ": " + std::strerror(errno) +
                  " (log-file)");
    }
  }
  Configured() = settings;
  return Ok();
}

void LogRequest(const RequestRecord& request) {
  if (!Configured().requestLines || !Shown(LogLevel::kInfo)) return;
  const Operation* operation = FindOperation(request.opcode);
  const std::string_view name = operation != nullptr ? operation->name : "unknown";
  // In whole microseconds: printing a floating-point number costs more.
  const long long micros =
      std::chrono::duration_cast<std::chrono::microseconds>(request.duration).count();
  if (Configured().format == LogFormat::kJson) {
    PushJson({{"level", "info"},
              {"peer", request.peer},
              {"op", name},
              {"opcode", request.opcode},
              {"code", request.code},
              {"duration_ms", static_cast<double>(micros) / 1000},
              {"bytes_in", request.bytesIn},
              {"bytes_out", request.bytesOut}});
    return;
  }
  char text[240];
  const int length = std::snprintf(
      text, sizeof text, "peer=%s op=%d(%.*s) code=%d ms=%lld.%03lld in=%zu out=%zu",
      request.peer.c_str(), request.opcode, static_cast<int>(name.size()), name.data(),
      request.code, micros / 1000, micros % 1000, request.bytesIn, request.bytesOut);
  Destination().Push(std::string_view(text, std::min<std::size_t>(length, sizeof text - 1)));
}

void LogEvent(const std::string& text, LogLevel level) {
  if (!Shown(level)) return;
  if (Configured().format == LogFormat::kJson) {
    PushJson({{"level", NameOf(kLogLevels, level)}, {"message", text}});
  } else {
    Destination().Push(
        level == LogLevel::kInfo ? text : std::string(NameOf(kLogLevels, level)) + ": " + text);
  }
}

void LogListening(const std::string& text) {
  if (Configured().format == LogFormat::kJson) {
    PushJson({{"level", "info"}, {"message", text}});
    return;
  }
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

void ReopenLog() {
  Destination().Reopen();
}

bool FlushLog(std::chrono::milliseconds limit) {
  return Destination().Flush(limit);
}

}  // namespace tarsel::server
