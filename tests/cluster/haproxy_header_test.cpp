// The real HAProxy in front of the server with send-proxy (v1) and
// send-proxy-v2: the client connects from 127.0.0.2, HAProxy from
// 127.0.0.1, the one address --proxy-from lists. The server's log naming
// 127.0.0.2 and the client's own port is what the header alone could tell
// it. HAProxy's health checks, which reset their connections at once, leave
// no line.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "protocol/operations.h"
#include "support/haproxy_process.h"
#include "support/raw_connection.h"
#include "support/server_fixture.h"

namespace tarsel::testing {
namespace {

// Polls `condition` every 50 ms for up to `seconds`.
template <typename Condition>
bool Eventually(int seconds, Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

class HaproxyHeaderTest : public ::testing::TestWithParam<const char*> {};

TEST_P(HaproxyHeaderTest, TheServerNamesTheClientBehindHaproxy) {
  ServerOptions options;
  options.serveArgs = {"--proxy-from", "127.0.0.1"};
  ServerProcess server(options);
  ASSERT_TRUE(server.Started()) << server.Failure();
  HaproxyProcess proxy({server.Port()}, 1, GetParam());
  ASSERT_TRUE(proxy.Started()) << proxy.Failure();
  ASSERT_TRUE(Eventually(5, [&] { return proxy.ServerStatus("s1").rfind("UP", 0) == 0; }))
      << proxy.ServerStatus("s1");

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
                         ::testing::Values("send-proxy", "send-proxy-v2"), [](const auto& row) {
                           return std::string(row.param).find("v2") == std::string::npos ? "V1"
                                                                                         : "V2";
                         });

}  // namespace
}  // namespace tarsel::testing
