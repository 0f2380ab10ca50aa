// PROXY headers on raw connections to a server that believes those of
// 127.0.0.1 (--proxy-from): a listed proxy's header names the client in the
// request log and in the refusal delay, on plain and TLS listeners alike; a
// listed address without a good header, and a header from 127.0.0.2, which
// is not listed, are refused and logged. Linux routes all of 127/8 to
// loopback, so a socket bound to 127.0.0.2 is another peer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>

#include "client_session.h"
#include "good_proxy_header.h"
#include "protocol/operations.h"
#include "support/raw_connection.h"

namespace tarsel::testing {
namespace {

constexpr char kProxy[] = "127.0.0.1";
constexpr char kUnlisted[] = "127.0.0.2";
constexpr int kCloseMs = 5000;

const std::string kV1Tcp4 = "PROXY TCP4 192.0.2.7 198.51.100.1 40000 9000\r\n";
// 192.0.2.7:40000 and 2001:db8::7:40000, to port 9000.
const std::string kV2Inet = Hex("0d0a0d0a000d0a515549540a 21 11 000c c0000207 c6336401 9c40 2328");
const std::string kV2Inet6 =
    Hex("0d0a0d0a000d0a515549540a 21 21 0024 20010db8000000000000000000000007"
        "20010db8000000000000000000000001 9c40 2328");

ServerOptions Listing(const std::string& proxies, bool tls = false) {
  ServerOptions options;
  options.tls = tls;
  options.serveArgs = {"--proxy-from", proxies, "--open-timeout", "2"};
  return options;
}

std::string OpenFrame(const std::string& token) {
  return RequestFrame(OP_OpenPKIServer, {{token}});
}

std::string PeerOf(const RawConnection& connection) {
  return "peer=" + connection.LocalAddress();
}

// The line that names the proxy and the reason, and no request routed.
void ExpectRefusedUnrouted(const ServerProcess& server, const RawConnection& connection,
                           const std::string& reason) {
  ASSERT_TRUE(server.LogShows(PeerOf(connection) + " " + reason)) << server.Log();
  EXPECT_EQ(server.Log().find(" op="), std::string::npos) << server.Log();
}

class ProxyFromTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Started()) << server_.Failure(); }
  ServerProcess server_{Listing(std::string(kProxy) + "/32")};
};

// Each header comes in the same segment as the open behind it: the open is
// only answered when the header was read to its last byte and no further.
TEST_F(ProxyFromTest, AListedProxysHeaderNamesTheClientInTheRequestLog) {
  const GoodProxyHeader cases[] = {
      {"v1 TCP4", kV1Tcp4, "192.0.2.7:40000"},
      {"v1 TCP6", "PROXY TCP6 2001:db8::6 2001:db8::1 40001 9000\r\n", "2001:db8::6:40001"},
      {"v2 IPv4", kV2Inet, "192.0.2.7:40000"},
      {"v2 IPv6", kV2Inet6, "2001:db8::7:40000"},
      {"v1 UNKNOWN", "PROXY UNKNOWN\r\n", ""},
      {"v2 LOCAL", Hex("0d0a0d0a000d0a515549540a 20 00 0000"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection proxy(server_.Port());
    Response response;
    ASSERT_TRUE(proxy.Exchange(c.header + OpenFrame(server_.Token()), &response));
    EXPECT_EQ(response.code, 0);
    const std::string peer = *c.client != '\0' ? "peer=" + std::string(c.client) : PeerOf(proxy);
    EXPECT_TRUE(server_.LogShows(peer + " op=34(OpenPKIServer) code=0")) << server_.Log();
  }
}

// A header in pieces is taken as it comes, within the open's deadline.
TEST_F(ProxyFromTest, AHeaderInPiecesIsReadToItsEnd) {
  RawConnection proxy(server_.Port());
  for (const std::string piece : {"PROX", "Y TCP4 192.0.2.7 198.51", ".100.1 40000 9000\r"}) {
    ASSERT_TRUE(proxy.Send(piece));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  Response response;
  ASSERT_TRUE(proxy.Exchange("\n" + OpenFrame(server_.Token()), &response));
  EXPECT_EQ(response.code, 0);
  EXPECT_TRUE(server_.LogShows("peer=192.0.2.7:40000 op=34")) << server_.Log();
}

// Refused opens are held back per client, not per proxy: the sixth from
// one client waits, the first from another client through the same proxy
// is not held, and the stop's summary counts the client's refusals.
TEST_F(ProxyFromTest, RefusedOpensAreCountedByTheClientTheHeaderNames) {
  auto refuse = [&](const std::string& client) {
    RawConnection proxy(server_.Port());
    const auto sent = std::chrono::steady_clock::now();
    Response response;
    EXPECT_TRUE(proxy.Exchange(
        "PROXY TCP4 " + client + " 198.51.100.1 40000 9000\r\n" + OpenFrame("guess"), &response));
    EXPECT_EQ(response.code, kOpenRefused);
    return std::chrono::steady_clock::now() - sent;
  };
  for (int i = 0; i < 5; ++i) refuse("192.0.2.7");
  EXPECT_GE(refuse("192.0.2.7"), std::chrono::milliseconds(250));
  refuse("192.0.2.8");
  EXPECT_EQ(server_.Stop(), 0);
  const std::string log = server_.Log();
  EXPECT_NE(log.find("peer=192.0.2.7 1 more opens refused"), std::string::npos) << log;
  EXPECT_NE(log.find("peer=192.0.2.8:40000 open refused: the application token does not match\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("peer=127.0.0.1"), std::string::npos) << log;
}

TEST_F(ProxyFromTest, AListedAddressWithoutAGoodHeaderIsClosedWithTheReason) {
  const struct {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"an open and no header", OpenFrame("guess"), "PROXY header refused: no PROXY header"},
      {"a v1 line with a bad address", "PROXY TCP4 192.0.2 198.51.100.1 40000 9000\r\n",
       "PROXY header refused: v1 address is not IPv4"},
      {"a v2 header of a bad version", Hex("0d0a0d0a000d0a515549540a 11"),
       "PROXY header refused: v2 version is not 2"},
      {"a v1 line longer than 107 bytes", "PROXY UNKNOWN " + std::string(100, 'a'),
       "PROXY header refused: v1 line longer than 107 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection proxy(server_.Port());
    ASSERT_TRUE(proxy.Send(c.bytes));
    EXPECT_TRUE(proxy.ClosedWithin(kCloseMs));
    ExpectRefusedUnrouted(server_, proxy, std::string(c.reason) + "; connection closed");
  }
}

// A header that stops half-way holds its place no longer than an open.
TEST_F(ProxyFromTest, AHeaderThatStallsIsCutOffAtTheOpenDeadline) {
  RawConnection proxy(server_.Port());
  ASSERT_TRUE(proxy.Send("PROXY TCP4 192.0.2.7 "));
  EXPECT_TRUE(proxy.ClosedWithin(10000));
  ExpectRefusedUnrouted(server_, proxy, "PROXY header not completed in time, connection closed");
}

// From an address not listed, a header is refused before anything it says
// is believed; a plain client there is served as ever.
TEST_F(ProxyFromTest, AHeaderFromAnotherAddressIsRefusedAndItsClientsServed) {
  for (const std::string& header : {kV1Tcp4, kV2Inet}) {
    RawConnection other(server_.Port(), kUnlisted);
    ASSERT_TRUE(other.Connected());
    ASSERT_TRUE(other.Send(header + OpenFrame(server_.Token())));
    EXPECT_TRUE(other.ClosedWithin(kCloseMs));
    ExpectRefusedUnrouted(server_, other,
                          "PROXY header from an address not in --proxy-from; connection closed");
  }
  RawConnection client(server_.Port(), kUnlisted);
  ASSERT_TRUE(client.Open(server_.Token()));
  EXPECT_TRUE(server_.LogShows(PeerOf(client) + " op=34(OpenPKIServer) code=0")) << server_.Log();
  EXPECT_EQ(server_.Log().find("192.0.2.7"), std::string::npos) << server_.Log();
}

// Without --proxy-from nobody's header is believed.
TEST(ProxyFrom, NoneByDefault) {
  ServerProcess server;
  ASSERT_TRUE(server.Started()) << server.Failure();
  RawConnection proxy(server.Port());
  ASSERT_TRUE(proxy.Send(kV2Inet6 + OpenFrame(server.Token())));
  EXPECT_TRUE(proxy.ClosedWithin(kCloseMs));
  ExpectRefusedUnrouted(server, proxy, "PROXY header from an address not in --proxy-from");
}

struct FreeSsl {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

// A TLS client on the connection as it stands, the certificate unchecked
// (what is tested is what comes before the handshake): sends `request` and
// reads one response frame. Waits are bounded by the socket's time-out; a
// write to a connection the server closed fails rather than signals.
bool TlsExchange(int fd, const std::string& request, Response* response) {
  std::signal(SIGPIPE, SIG_IGN);
  const timeval wait{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::unique_ptr<SSL_CTX, FreeSsl> context(SSL_CTX_new(TLS_client_method()));
  std::unique_ptr<SSL, FreeSsl> ssl(context ? SSL_new(context.get()) : nullptr);
  if (!ssl || SSL_set_fd(ssl.get(), fd) != 1 || SSL_connect(ssl.get()) != 1) return false;
  if (SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())) <= 0) return false;
  std::string frame;
  char bytes[4096];
  // The frame's first four bytes are its whole length, little-endian.
  auto declared = [&] {
    std::uint32_t length = 0;
    for (int i = 3; i >= 0; --i) length = length << 8 | static_cast<unsigned char>(frame[i]);
    return length;
  };
  while (frame.size() < 4 || frame.size() < declared()) {
    const int count = SSL_read(ssl.get(), bytes, sizeof bytes);
    if (count <= 0) return false;
    frame.append(bytes, static_cast<std::size_t>(count));
  }
  return ReadResponse(frame, response);
}

// The header comes before the handshake, as HAProxy sends it in TCP mode.
TEST(ProxyFromTls, TheHeaderBeforeTheHandshakeNamesTheClient) {
  ServerProcess server(Listing(kProxy, true));
  ASSERT_TRUE(server.Started()) << server.Failure();
  RawConnection proxy(server.TlsPort());
  ASSERT_TRUE(proxy.Send(kV2Inet));
  Response response;
  ASSERT_TRUE(TlsExchange(proxy.Descriptor(), OpenFrame(server.Token()), &response));
  EXPECT_EQ(response.code, 0);
  EXPECT_TRUE(server.LogShows("peer=192.0.2.7:40000 op=34(OpenPKIServer) code=0")) << server.Log();

  // A handshake with no header first, and a header from another address.
  RawConnection bare(server.TlsPort());
  EXPECT_FALSE(TlsExchange(bare.Descriptor(), OpenFrame(server.Token()), &response));
  EXPECT_TRUE(server.LogShows(PeerOf(bare) + " PROXY header refused: no PROXY header"))
      << server.Log();
  RawConnection other(server.TlsPort(), kUnlisted);
  ASSERT_TRUE(other.Send(kV1Tcp4));
  EXPECT_FALSE(TlsExchange(other.Descriptor(), OpenFrame(server.Token()), &response));
  EXPECT_TRUE(server.LogShows(PeerOf(other) + " PROXY header from an address not in --proxy-from"))
      << server.Log();
  EXPECT_EQ(server.Log().find("TLS handshake failed"), std::string::npos) << server.Log();
}

}  // namespace
}  // namespace tarsel::testing
