#include "request_log.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "log_queue.h"
#include "protocol/operations.h"

namespace tarsel::server {
namespace {

// Room for some thousands of lines: a burst waits here, a reader that has
// stopped loses lines rather than stalling the server.
constexpr std::size_t kQueueBytes = 256 * 1024;

// Never destroyed, so that exit does not wait on a writer stuck on a full
// pipe and a line logged late still has a queue.
LogQueue& StandardError() {
  static LogQueue* const queue = new LogQueue(STDERR_FILENO, kQueueBytes);
  return *queue;
}

}  // namespace

void LogRequest(const std::string& peer, std::int32_t opcode, std::int32_t code,
                std::chrono::steady_clock::duration duration) {
  const Operation* operation = FindOperation(opcode);
  const std::string_view name = operation != nullptr ? operation->name : "unknown";
  // In whole microseconds: printing a floating-point number costs more.
  const long long micros = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
  char text[200];
  const int length = std::snprintf(text, sizeof text, "peer=%s op=%d(%.*s) code=%d ms=%lld.%03lld",
                                   peer.c_str(), opcode, static_cast<int>(name.size()), name.data(),
                                   code, micros / 1000, micros % 1000);
  StandardError().Push(std::string_view(text, std::min<std::size_t>(length, sizeof text - 1)));
}

void LogEvent(const std::string& text) {
  StandardError().Push(text);
}

bool FlushLog(std::chrono::milliseconds limit) {
  return StandardError().Flush(limit);
}

}  // namespace tarsel::server
