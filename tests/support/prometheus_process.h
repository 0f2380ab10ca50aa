// Starts a real Prometheus for a test: its own config and storage in a
// temporary folder, on a free loopback port, scraping one target's /metrics
// every second; stopped and removed at the end.
#ifndef TARSEL_TESTS_SUPPORT_PROMETHEUS_PROCESS_H
#define TARSEL_TESTS_SUPPORT_PROMETHEUS_PROCESS_H

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "support/temp_dir.h"

namespace tarsel::testing {

class PrometheusProcess {
 public:
  explicit PrometheusProcess(std::uint16_t targetPort);
  ~PrometheusProcess();
  PrometheusProcess(const PrometheusProcess&) = delete;
  PrometheusProcess& operator=(const PrometheusProcess&) = delete;

  // False with Failure() set when Prometheus is missing or not ready in time.
  bool Started() const { return port_ != 0; }
  const std::string& Failure() const { return failure_; }

  // The value of the first series an instant query of `expression` gives,
  // as Prometheus writes it; empty while there is none.
  std::string Query(const std::string& expression) const;
  // The scrape lines of the config, as given to Prometheus.
  const std::string& ScrapeConfig() const { return config_; }
  std::string Log() const;

 private:
  TempDir root_{"tarsel-prometheus-test"};
  std::string failure_;
  std::string config_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace tarsel::testing

#endif
