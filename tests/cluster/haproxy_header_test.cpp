// The real HAProxy in front of the server's plain listener with send-proxy
// (v1) and send-proxy-v2: the client connects from 127.0.0.2, HAProxy from
// 127.0.0.1, the one address --proxy-from lists. The server's log naming
// 127.0.0.2 and the client's own port is what the header alone could tell
// it. HAProxy's health checks, which go to the metrics port, leave no line.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "protocol/operations.h"
#include "support/haproxy_process.h"
#include "support/raw_connection.h"
#include "support/server_fixture.h"

namespace tarsel::testing {
namespace {

// The recipe's send-proxy-v2, and v1 in its place.
struct HeaderVersion {
  const char* name;
  const char* serverOptions;
};

void PrintTo(const HeaderVersion& version, std::ostream* out) {
  *out << version.name;
}

class HaproxyHeaderTest : public ::testing::TestWithParam<HeaderVersion> {};

TEST_P(HaproxyHeaderTest, TheServerNamesTheClientBehindHaproxy) {
  ServerOptions options;
  options.serveArgs = {"--proxy-from", "127.0.0.1", "--metrics-listen", "127.0.0.1:0"};
  options.tls = false;
  ServerProcess server(options);
  ASSERT_TRUE(server.Started()) << server.Failure();
  HaproxyProcess proxy({BackendOf(server)}, 1, GetParam().serverOptions);
  ASSERT_TRUE(proxy.Started()) << proxy.Failure();
  ASSERT_TRUE(proxy.StatusWithin("s1", "UP", 5)) << proxy.ServerStatus("s1");

  RawConnection client(proxy.Port(), "127.0.0.2");
  ASSERT_TRUE(client.Connected());
  ASSERT_TRUE(client.Open(server.Token()));
  Response response;
  ASSERT_TRUE(client.Exchange(RequestFrame(OP_GenRandom, {{IntegerBytes(8)}}), &response));
  EXPECT_EQ(response.code, 0);
  const std::string peer = "peer=" + client.LocalAddress();
  EXPECT_TRUE(server.LogShows(peer + " op=34(OpenPKIServer) code=0")) << server.Log();
  EXPECT_TRUE(server.LogShows(peer + " op=12(GenRandom) code=0")) << server.Log();

  // A few rounds of checks, every 200 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(proxy.ServerStatus("s1").rfind("UP", 0), 0u) << proxy.ServerStatus("s1");
  const std::string log = server.Log();
  EXPECT_EQ(log.find("PROXY header"), std::string::npos) << log;
  EXPECT_EQ(log.find("peer=127.0.0.1:"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Versions, HaproxyHeaderTest,
                         ::testing::Values(HeaderVersion{"V1", "no-send-proxy-v2 send-proxy"},
                                           HeaderVersion{"V2", ""}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tarsel::testing
