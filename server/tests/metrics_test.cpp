// The metrics port of a running server: /metrics as promtool and a real
// Prometheus read it, what it refuses, and /healthz, which signs.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "client_session.h"
#include "support/http_get.h"
#include "support/metric_sample.h"
#include "support/prometheus_process.h"

namespace tarsel::testing {
namespace {

const std::string kSignedOk = "tarsel_requests_total{operation=\"SignData\",code=\"0\"}";

ServerOptions MetricsOptions() {
  ServerOptions options;
  options.serveArgs = {"--metrics-listen", "127.0.0.1:0"};
  return options;
}

std::string Scrape(const ServerProcess& server) {
  const HttpAnswer answer = HttpGet(server.MetricsPort(), "/metrics");
  EXPECT_EQ(answer.status, 200) << answer.headers;
  return answer.body;
}

// Seconds from now to the notAfter of the PEM certificate at `path`.
long long SecondsLeft(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return 0;
  X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (certificate == nullptr) return 0;
  int days = 0;
  int seconds = 0;
  ASN1_TIME_diff(&days, &seconds, nullptr, X509_get0_notAfter(certificate));
  X509_free(certificate);
  return days * 86400LL + seconds;
}

// What the server's answer becomes within 10 s, checked as often as its
// kept result allows.
HttpAnswer HealthWithin10s(const ServerProcess& server, int status) {
  HttpAnswer answer;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    answer = HttpGet(server.MetricsPort(), "/healthz");
    if (answer.status == status) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return answer;
}

class MetricsTest : public ::testing::Test, protected SessionCalls {
 protected:
  void SetUp() override {
    ServerOptions options = MetricsOptions();
    // The TLS certificate is one of those the port reports.
    options.tls = true;
    server_.emplace(options);
    ASSERT_NO_FATAL_FAILURE(OpenSession(*server_));
  }
  std::optional<ServerProcess> server_;
};

TEST_F(MetricsTest, AScrapePassesPromtoolAndCountsMoveWithRequests) {
  const std::string before = Scrape(*server_);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(SOF_SignData(h(), "counted", out(), err()), 0) << Err();
  EXPECT_EQ(SOF_SetSignMethod(h(), "NoSuchMethod", err()), kUnknownSignMethod);
  const std::string after = Scrape(*server_);

  const std::string refused = "tarsel_requests_total{operation=\"SetSignMethod\",code=\"10\"}";
  EXPECT_EQ(Sample(after, kSignedOk) - Sample(before, kSignedOk), 3) << after;
  EXPECT_EQ(Sample(after, refused) - Sample(before, refused), 1);
  EXPECT_EQ(Sample(after, "tarsel_request_duration_seconds_count{operation=\"SignData\"}"), 3);
  EXPECT_EQ(Sample(after, "tarsel_connections"), 1);
  EXPECT_EQ(Sample(after, "tarsel_unopened_connections"), 0);
  EXPECT_GT(Sample(after, "tarsel_frame_memory_limit_bytes"), 0);

  const std::string file = WriteTemp(server_->DataDir() + "/..", "scrape.txt", after);
  std::string verdict;
  EXPECT_EQ(Shell("promtool check metrics < '" + file + "' 2>&1", &verdict), 0) << verdict;
}

TEST_F(MetricsTest, ReloadsCountByOutcomeAndCertificatesCountDownToNotAfter) {
  const struct {
    const char* name;
    const char* file;
  } kCertificates[] = {{"root", "root-ca.pem"},
                       {"sign", "sign.pem"},
                       {"encrypt", "encrypt.pem"},
                       {"tsa", "tsa.pem"},
                       {"tls", "tls.pem"}};
  long long secondsLeft[std::size(kCertificates)];
  for (std::size_t i = 0; i < std::size(kCertificates); ++i) {
    secondsLeft[i] = SecondsLeft(server_->DataDir() + "/" + kCertificates[i].file);
  }
  server_->Signal(SIGHUP);
  ASSERT_TRUE(server_->LogShows("reloaded"));
  // A TLS certificate that does not parse fails the reload; the old one serves on.
  WriteTemp(server_->DataDir(), "tls.pem", "not a certificate\n");
  server_->Signal(SIGHUP);
  ASSERT_TRUE(server_->LogShows("reload failed"));
  const std::string text = Scrape(*server_);
  EXPECT_EQ(Sample(text, "tarsel_reloads_total{outcome=\"success\"}"), 1) << text;
  EXPECT_EQ(Sample(text, "tarsel_reloads_total{outcome=\"failure\"}"), 1);

  for (std::size_t i = 0; i < std::size(kCertificates); ++i) {
    SCOPED_TRACE(kCertificates[i].name);
    EXPECT_GT(secondsLeft[i], 0);
    EXPECT_NEAR(Sample(text, std::string("tarsel_certificate_expiry_seconds{certificate=\"") +
                                 kCertificates[i].name + "\"}"),
                static_cast<double>(secondsLeft[i]), 120);
  }
}

TEST_F(MetricsTest, OnlyGetAndHeadOfTheTwoPathsWithoutABodyAreAnswered) {
  const struct {
    const char* name;
    std::string request;
    int status;
  } kCases[] = {
      {"other path", "GET /metrics/x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", 404},
      {"head", "HEAD /metrics HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", 200},
      {"post", "POST /metrics HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\nab", 405},
      {"get with a body", "GET /healthz HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\nab", 413},
      {"chunked body",
       "GET /metrics HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n",
       413},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const HttpAnswer answer = HttpExchange(server_->MetricsPort(), c.request);
    EXPECT_EQ(answer.status, c.status) << answer.headers;
    if (c.status == 200) {
      EXPECT_TRUE(answer.body.empty());
    }
  }
}

class HealthFileKeysTest : public ::testing::TestWithParam<const char*> {};

TEST_P(HealthFileKeysTest, SignsAndAnswers200) {
  ServerOptions options = MetricsOptions();
  options.keyType = GetParam();
  options.tokenKeys = false;
  ServerProcess server(options);
  ASSERT_TRUE(server.Started()) << server.Failure();
  const HttpAnswer answer = HttpGet(server.MetricsPort(), "/healthz");
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body, "ok\n");
}

INSTANTIATE_TEST_SUITE_P(KeyTypes, HealthFileKeysTest, ::testing::Values("rsa", "ec", "sm2"));

// The token's signatures fail while `.fail` is beside its configuration.
TEST(HealthTokenTest, AFailingTokenIs503WithTheReasonUntilItSignsAgain) {
  ServerOptions options = MetricsOptions();
  options.tokenKeys = true;
  options.pkcs11Module = TARSEL_FAILING_MODULE;
  ServerProcess server(options);
  ASSERT_TRUE(server.Started()) << server.Failure();
  EXPECT_EQ(HttpGet(server.MetricsPort(), "/healthz").status, 200);

  WriteTemp(server.DataDir() + "/..", "softhsm2.conf.fail", "");
  const HttpAnswer broken = HealthWithin10s(server, 503);
  EXPECT_EQ(broken.status, 503);
  EXPECT_NE(broken.body.find("signing failed"), std::string::npos) << broken.body;
  EXPECT_GT(Sample(Scrape(server), "tarsel_token_failures_total"), 0);

  std::remove((server.SoftHsmConf() + ".fail").c_str());
  EXPECT_EQ(HealthWithin10s(server, 200).status, 200);
}

TEST(PrometheusTest, ScrapesTheServerAndAnswersACounterThroughItsApi) {
  ServerProcess server(MetricsOptions());
  ASSERT_TRUE(server.Started()) << server.Failure();
  ASSERT_NO_FATAL_FAILURE(SignOnOneSession(server, 2, "scraped"));
  PrometheusProcess prometheus(server.MetricsPort());
  ASSERT_TRUE(prometheus.Started()) << prometheus.Failure();
  std::string value;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (value.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    value = prometheus.Query(kSignedOk);
  }
  EXPECT_EQ(value, "2") << prometheus.Log();
  EXPECT_EQ(prometheus.Query("up{job=\"tarsel-server\"}"), "1");
}

}  // namespace
}  // namespace tarsel::testing
