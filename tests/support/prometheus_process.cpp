/*
 * Runs /usr/bin/prometheus as a child process against one metrics target and puts queries to its
 * HTTP API. The constructor writes the config, starts the child and polls until it is ready; only
 * then is port_ set, which is what Started() reports. Query needs that port, while Log reads the
 * child's output file and works after a failed start too.
 */
#include "support/prometheus_process.h"

#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/free_port.h"
#include "support/http_get.h"
#include "support/server_fixture.h"

namespace tarsel::testing {
namespace {

constexpr int kStartSeconds = 20;

std::string ScrapeLines(std::uint16_t targetPort) {
  return "global:\n"
         "  scrape_interval: 1s\n"
         "  scrape_timeout: 1s\n"
         "scrape_configs:\n"
         "  - job_name: tarsel-server\n"
         "    metrics_path: /metrics\n"
         "    static_configs:\n"
         "      - targets: ['127.0.0.1:" +
         std::to_string(targetPort) + "']\n";
}

// Letters, digits and _ - . stay as they are and every other byte becomes %XX, so "{" (0x7B) turns
// into "%7B".
std::string PercentEncoded(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : text) {
    // isalnum takes values of unsigned char; a plain char above 0x7F may be negative.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '_' || c == '-' || c == '.') {
      encoded += c;
    } else {
      encoded += {'%', kHex[byte >> 4], kHex[byte & 15]};
    }
  }
  return encoded;
}

}  // namespace

PrometheusProcess::PrometheusProcess(std::uint16_t targetPort) {
  if (::access("/usr/bin/prometheus", X_OK) != 0) {
    failure_ = "no /usr/bin/prometheus (Debian package prometheus)";
    return;
  }
  config_ = ScrapeLines(targetPort);
  std::ofstream(root_.Path("prometheus.yml")) << config_;
  const std::uint16_t port = FreeLoopbackPort();
  pid_ = SpawnLogged({"/usr/bin/prometheus", "--config.file=" + root_.Path("prometheus.yml"),
                      "--storage.tsdb.path=" + root_.Path("data"),
                      "--web.listen-address=127.0.0.1:" + std::to_string(port)},
                     root_.Path("prometheus.log"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStartSeconds);
  // A pid of -1 or a port of 0 skips the wait and goes straight to the failure text.
  while (pid_ > 0 && port != 0 && std::chrono::steady_clock::now() < deadline) {
    if (HttpGet(port, "/-/ready").status == 200) {
      port_ = port;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  failure_ = "prometheus did not become ready: " + Log();
}

PrometheusProcess::~PrometheusProcess() {
  if (pid_ > 0) StopChild(pid_, SIGTERM);
}

std::string PrometheusProcess::Query(const std::string& expression) const {
  const HttpAnswer answer = HttpGet(port_, "/api/v1/query?query=" + PercentEncoded(expression));
  if (answer.status != 200) return {};
  // The false turns exceptions off: a body that is not JSON gives a discarded value instead of a
  // throw.
  const nlohmann::json reply = nlohmann::json::parse(answer.body, nullptr, false);
  if (reply.is_discarded() || !reply.contains("data")) return {};
  const nlohmann::json& result = reply["data"]["result"];
  if (!result.is_array() || result.empty()) return {};
  // A series carries "value": [time, "text"], so index 1 is the sample as a string.
  return result[0]["value"][1].get<std::string>();
}

std::string PrometheusProcess::Log() const {
  return ReadFile(root_.Path("prometheus.log"));
}

}  // namespace tarsel::testing
