// The server's counters for Prometheus. Counting costs a relaxed atomic
// increment or two and never a lock, so that the request path does not
// notice it; the counters live as long as the process, as its log does.
#ifndef TARSEL_SERVER_METRICS_H
#define TARSEL_SERVER_METRICS_H

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "serving_certificates.h"

namespace tarsel::server {

// Until this is called (when the metrics port starts) the Count functions
// do nothing, so that a server without the port pays nothing for them.
void StartCounting();

// One answered request: its operation, result code and time in the server.
void CountRequest(std::int32_t opcode, std::int32_t code,
                  std::chrono::steady_clock::duration duration);
void CountReload(bool succeeded);
// One signature or decryption the PKCS#11 token refused or failed.
void CountTokenFailure();

// What is read when a scrape comes rather than counted.
struct Gauges {
  std::uint64_t connections = 0;
  std::uint64_t unopenedConnections = 0;
  std::uint64_t frameMemoryBytes = 0;
  std::uint64_t frameMemoryLimitBytes = 0;
  std::vector<ServingCertificate> certificates;
  std::time_t now = 0;
};

// Every metric in the Prometheus text exposition format 0.0.4.
std::string MetricsText(const Gauges& gauges);

}  // namespace tarsel::server

#endif
