// One line per request on standard error, or appended to a log file:
// time, peer, operation, result code, duration and sizes, as text or as one
// JSON object. Never tokens, keys or payloads. Lines go through a bounded
// queue, so logging never waits on whoever reads the log.
#ifndef TARSEL_SERVER_REQUEST_LOG_H
#define TARSEL_SERVER_REQUEST_LOG_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "crypto/result.h"
#include "names.h"

namespace tarsel::server {

enum class LogFormat { kText, kJson };
inline constexpr Named<LogFormat> kLogFormats[] = {{LogFormat::kText, "text"},
                                                   {LogFormat::kJson, "json"}};
// In order of importance: a level shows its own lines and the more important.
enum class LogLevel { kError, kWarn, kInfo };
inline constexpr Named<LogLevel> kLogLevels[] = {
    {LogLevel::kError, "error"}, {LogLevel::kWarn, "warn"}, {LogLevel::kInfo, "info"}};

struct LogSettings {
  LogFormat format = LogFormat::kText;
  LogLevel level = LogLevel::kInfo;
  bool requestLines = true;
  // Empty: standard error.
  std::string file;
};

// Before the first line is logged; later calls change nothing. Opens the
// log file, if any: a failure names it.
Status ConfigureLog(const LogSettings& settings);

struct RequestRecord {
  const std::string& peer;
  std::int32_t opcode;
  std::int32_t code;
  std::chrono::steady_clock::duration duration;
  std::size_t bytesIn;
  std::size_t bytesOut;
};

void LogRequest(const RequestRecord& request);
void LogEvent(const std::string& text, LogLevel level = LogLevel::kInfo);
// Where the server is bound ("listening on ADDRESS", "metrics on URL"): a
// line on standard output for text, which scripts read the port from, or an
// info line of the JSON log at any level.
void LogListening(const std::string& text);
// Opens the log file anew between two lines (after logrotate renamed it);
// nothing without one.
void ReopenLog();
// Waits up to `limit` for the lines logged so far to reach the log;
// false when it did not take them in time.
bool FlushLog(std::chrono::milliseconds limit);
// Long enough for a reader that is only slow; an exit does not wait longer
// on a log that nobody reads.
inline constexpr std::chrono::seconds kLogFlushTime{2};

}  // namespace tarsel::server

#endif
