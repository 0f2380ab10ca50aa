// One line per request on standard error: time, peer, operation, result
// code and duration. Never tokens, keys or payloads. Lines go through a
// bounded queue, so logging never waits on whoever reads standard error.
#ifndef TARSEL_SERVER_REQUEST_LOG_H
#define TARSEL_SERVER_REQUEST_LOG_H

#include <chrono>
#include <cstdint>
#include <string>

namespace tarsel::server {

void LogRequest(const std::string& peer, std::int32_t opcode, std::int32_t code,
                std::chrono::steady_clock::duration duration);
void LogEvent(const std::string& text);
// Waits up to `limit` for the lines logged so far to reach standard error;
// false when it did not take them in time.
bool FlushLog(std::chrono::milliseconds limit);

}  // namespace tarsel::server

#endif
