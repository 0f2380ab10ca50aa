// The exposition as a scraper reads it: a request lands in its own series
// and in the histogram's buckets from the first bound it fits.
#include "metrics.h"

#include <gtest/gtest.h>

#include <string>

#include "support/metric_sample.h"

#include "protocol/operations.h"
#include "result_codes.h"

namespace tarsel::server {
namespace {

using tarsel::testing::Sample;

TEST(MetricsText, ARequestCountsByOperationCodeAndLatencyBucket) {
  const std::string random = "operation=\"GenRandom\"";
  const std::string bucket = "tarsel_request_duration_seconds_bucket{" + random + ",le=";
  const struct {
    std::string series;
    double added;
  } kExpected[] = {
      {"tarsel_requests_total{" + random + ",code=\"0\"}", 2},
      {"tarsel_requests_total{" + random + ",code=\"21\"}", 1},
      {"tarsel_requests_total{operation=\"unknown\",code=\"4\"}", 1},
      {bucket + "\"0.00005\"}", 0},
      {bucket + "\"0.001\"}", 1},
      {bucket + "\"0.0025\"}", 1},
      {bucket + "\"0.005\"}", 2},
      {bucket + "\"10\"}", 2},
      {bucket + "\"+Inf\"}", 3},
      {"tarsel_request_duration_seconds_count{" + random + "}", 3},
      {"tarsel_request_duration_seconds_sum{" + random + "}", 12.004},
  };
  StartCounting();
  const std::string before = MetricsText({});
  CountRequest(OP_GenRandom, kRcOk, std::chrono::microseconds(1000));
  CountRequest(OP_GenRandom, kRcOk, std::chrono::microseconds(3000));
  CountRequest(OP_GenRandom, kRcBadRandomLength, std::chrono::seconds(12));
  CountRequest(99, kRcUnknownOperation, std::chrono::microseconds(10));
  const std::string after = MetricsText({});
  for (const auto& expected : kExpected) {
    SCOPED_TRACE(expected.series);
    EXPECT_NEAR(Sample(after, expected.series) - Sample(before, expected.series), expected.added,
                1e-6);
  }
}

TEST(MetricsText, GaugesShowWhatWasReadAndCertificatesCountDownToNotAfter) {
  Gauges gauges;
  gauges.connections = 7;
  gauges.unopenedConnections = 2;
  gauges.frameMemoryBytes = 65536;
  gauges.now = 1000;
  gauges.certificates = {{"sign", 4600}, {"tls", 400}};
  const std::string text = MetricsText(gauges);
  EXPECT_EQ(Sample(text, "tarsel_connections"), 7);
  EXPECT_EQ(Sample(text, "tarsel_unopened_connections"), 2);
  EXPECT_EQ(Sample(text, "tarsel_frame_memory_bytes"), 65536);
  EXPECT_EQ(Sample(text, "tarsel_certificate_expiry_seconds{certificate=\"sign\"}"), 3600);
  EXPECT_EQ(Sample(text, "tarsel_certificate_expiry_seconds{certificate=\"tls\"}"), -600);
}

}  // namespace
}  // namespace tarsel::server
