// TLS between the library and the server: what a client refuses to trust,
// what the server does with clients that do not speak TLS, and the
// listeners, trust file and reload around it. That every operation works
// over TLS is shown by the tls/ runs of the operations suites.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "api/client_error_text.h"
#include "client_session.h"
#include "protocol/operations.h"
#include "support/client_hello.h"
#include "support/raw_connection.h"
#include "support/scripted_peer.h"
#include "tarsel/client.hpp"
#include "test_certificates.h"

namespace tarsel::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

struct Opened {
  int code;
  std::string text;
};

Opened OpenAt(const std::string& address, const std::string& token) {
  PKIServerHandle handle = nullptr;
  char error[64] = {};
  const int code = SOF_OpenPKIServer(address.c_str(), token.c_str(), &handle, error);
  SOF_ClosePKIServer(&handle);
  return {code, error};
}

std::string TextOf(Failure failure) {
  return std::string(FailureTextOf(failure));
}

// The log line of a handshake the server refused, and no request behind it.
void ExpectHandshakeRefusedUnrouted(const ServerProcess& server) {
  const std::string log = server.Log();
  EXPECT_NE(log.find("peer=127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find("TLS handshake failed"), std::string::npos) << log;
  EXPECT_EQ(log.find(" op="), std::string::npos) << log;
}

// A TLS-only server whose certificate, in place of init's, the test issues
// from the data directory's root.
ServerOptions OwnCertificate(const IssueOptions& issue) {
  ServerOptions options;
  options.tls = true;
  options.serveArgs = {"--listen", "none"};
  options.beforeServe = [issue](const std::string& dataDir) {
    std::string key;
    const std::string cert = IssueCertificate(dataDir, issue, &key);
    ASSERT_FALSE(cert.empty());
    WriteTemp(dataDir, "tls.pem", cert);
    WriteTemp(dataDir, "tls.key", key);
  };
  return options;
}

// Trusts this server's root alone: the test's certificates name their
// issuer only by subject, which every data directory's root shares.
void TrustOnlyItsRoot(const ServerProcess& server) {
  ::setenv("TARSEL_CA_FILE", (server.DataDir() + "/root-ca.pem").c_str(), 1);
}

TEST(TlsOpen, RefusesACertificateItMustNotTrustBeforeSendingTheToken) {
  const struct {
    const char* name;
    IssueOptions issue;
    Failure expected;
  } cases[] = {
      {"unknown CA", {1, -1, 30, false, true, "IP:127.0.0.1"}, Failure::kTlsUntrusted},
      {"forged by another key", {2, -1, 30, true, false, "IP:127.0.0.1"}, Failure::kTlsUntrusted},
      {"expired", {3, -30, -1, false, false, "IP:127.0.0.1"}, Failure::kTlsValidity},
      {"not yet valid", {4, 1, 30, false, false, "IP:127.0.0.1"}, Failure::kTlsValidity},
      {"for another name",
       {5, -1, 30, false, false, "DNS:other.example"},
       Failure::kTlsNameMismatch},
      {"for another address", {6, -1, 30, false, false, "IP:127.0.0.2"}, Failure::kTlsNameMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerProcess server(OwnCertificate(c.issue));
    ASSERT_TRUE(server.Started()) << server.Failure();
    TrustOnlyItsRoot(server);
    const Opened opened = OpenAt(server.TlsAddress(), server.Token());
    EXPECT_EQ(opened.code, RC_CONNECT);
    EXPECT_EQ(opened.text, TextOf(c.expected));
    ASSERT_TRUE(server.LogShows("TLS handshake failed"));
    ExpectHandshakeRefusedUnrouted(server);
  }
}

// The same certificate is taken once it names the host the client asked for.
TEST(TlsOpen, MatchesTheHostByNameOrAddress) {
  ServerProcess server(OwnCertificate({7, -1, 30, false, false, "DNS:localhost,IP:127.0.0.1"}));
  ASSERT_TRUE(server.Started()) << server.Failure();
  TrustOnlyItsRoot(server);
  const std::string port = std::to_string(server.TlsPort());
  EXPECT_EQ(OpenAt("tls://localhost:" + port, server.Token()).code, RC_OK);
  EXPECT_EQ(OpenAt("tls://127.0.0.1:" + port, server.Token()).code, RC_OK);
}

// The subject's name stands in for the host only on a certificate that has
// no DNS or IP entry at all.
TEST(TlsOpen, TakesTheSubjectsNameOnlyWithoutNameOrAddressEntries) {
  const struct {
    const char* name;
    const char* subjectAltName;
    int code;
  } cases[] = {
      {"beside an IP entry", "IP:127.0.0.1", RC_CONNECT},
      {"with no entries", "", RC_OK},
  };
  long serial = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IssueOptions issue;
    issue.serial = serial++;
    issue.commonName = "localhost";
    issue.subjectAltName = c.subjectAltName;
    ServerProcess server(OwnCertificate(issue));
    ASSERT_TRUE(server.Started()) << server.Failure();
    TrustOnlyItsRoot(server);
    const Opened opened =
        OpenAt("tls://localhost:" + std::to_string(server.TlsPort()), server.Token());
    EXPECT_EQ(opened.code, c.code);
    if (c.code != RC_OK) {
      EXPECT_EQ(opened.text, TextOf(Failure::kTlsNameMismatch));
    }
  }
}

// The server sends its certificate with a root that copies the trusted one's
// subject, serial and key identifier over another key: no anchor of trust.
TEST(TlsOpen, RefusesAChainToACopyOfItsRootUnderAnotherKey) {
  IssueOptions issue;
  issue.serial = 12;
  issue.subjectAltName = "IP:127.0.0.1";
  issue.fromForgedRoot = true;
  ServerProcess server(OwnCertificate(issue));
  ASSERT_TRUE(server.Started()) << server.Failure();
  std::string root, forged;
  const std::string fields = " -noout -subject -serial -ext subjectKeyIdentifier";
  ASSERT_EQ(Shell("openssl x509" + fields + " -in " + server.DataDir() + "/root-ca.pem", &root), 0);
  // x509 reads the first certificate of a file: the chain's second is read
  // through `openssl crl2pkcs7 | pkcs7 -print_certs` in file order.
  ASSERT_EQ(Shell("openssl crl2pkcs7 -nocrl -certfile " + server.DataDir() +
                      "/tls.pem | openssl pkcs7 -print_certs | awk '/BEGIN/{n++} n==2' | "
                      "openssl x509" +
                      fields,
                  &forged),
            0);
  ASSERT_EQ(forged, root);
  TrustOnlyItsRoot(server);
  const Opened opened = OpenAt(server.TlsAddress(), server.Token());
  EXPECT_EQ(opened.code, RC_CONNECT);
  EXPECT_EQ(opened.text, TextOf(Failure::kTlsUntrusted));
  ASSERT_TRUE(server.LogShows("TLS handshake failed"));
  ExpectHandshakeRefusedUnrouted(server);
}

class TrustFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Started()) << server_.Failure();
    kept_ = std::getenv("TARSEL_CA_FILE");
  }
  void TearDown() override { ::setenv("TARSEL_CA_FILE", kept_.c_str(), 1); }

  ServerOptions Tls() {
    ServerOptions options;
    options.tls = true;
    return options;
  }
  ServerProcess server_{Tls()};
  std::string kept_;
};

TEST_F(TrustFileTest, AFileThatCannotServeIsRefusedAndWithoutOneOnlyTheSystemIsTrusted) {
  const std::string empty = WriteTemp(server_.DataDir(), "empty.pem", "");
  const std::string notPem = WriteTemp(server_.DataDir(), "not.pem", "no certificate here\n");
  const struct {
    const char* name;
    const char* value;
    Failure expected;
  } cases[] = {
      {"missing file", "/nonexistent/roots.pem", Failure::kTlsTrustFile},
      {"empty file", empty.c_str(), Failure::kTlsTrustFile},
      {"no certificate in it", notPem.c_str(), Failure::kTlsTrustFile},
      // The test root is in no system store.
      {"unset", "", Failure::kTlsUntrusted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::setenv("TARSEL_CA_FILE", c.value, 1);
    const Opened opened = OpenAt(server_.TlsAddress(), server_.Token());
    EXPECT_EQ(opened.code, RC_CONNECT);
    EXPECT_EQ(opened.text, TextOf(c.expected));
  }
  EXPECT_EQ(server_.Log().find(" op="), std::string::npos) << server_.Log();
}

// A plain server answers the ClientHello as a bad frame; the client gives up
// on the handshake, and the server keeps serving.
TEST_F(TrustFileTest, APlainListenerBehindATlsAddressFailsTheHandshake) {
  const Opened opened =
      OpenAt("tls://127.0.0.1:" + std::to_string(server_.Port()), server_.Token());
  EXPECT_EQ(opened.code, RC_CONNECT);
  EXPECT_EQ(opened.text, TextOf(Failure::kTlsHandshake));
  EXPECT_EQ(OpenAt(server_.PlainAddress(), server_.Token()).code, RC_OK);
}

TEST(TlsListener, DropsAPlainClientAndOneThatStallsWithinTheOpenDeadline) {
  ServerOptions options;
  options.tls = true;
  options.serveArgs = {"--open-timeout", "2", "--frame-timeout", "30", "--idle-timeout", "30"};
  ServerProcess server(options);
  ASSERT_TRUE(server.Started()) << server.Failure();

  RawConnection plain(server.TlsPort());
  ASSERT_TRUE(plain.Connected());
  ASSERT_TRUE(plain.Send(RequestFrame(tarsel::OP_OpenPKIServer, {{server.Token()}})));
  EXPECT_TRUE(plain.ClosedWithin(5000));
  ASSERT_TRUE(server.LogShows("TLS handshake failed"));
  ExpectHandshakeRefusedUnrouted(server);

  RawConnection silent(server.TlsPort());
  const auto start = steady_clock::now();
  ASSERT_TRUE(silent.ClosedWithin(10000));
  EXPECT_GE(steady_clock::now() - start, milliseconds(1500));
  EXPECT_TRUE(server.LogShows("TLS handshake not completed in time"));

  EXPECT_EQ(OpenAt(server.TlsAddress(), server.Token()).code, RC_OK);
}

// A peer that takes the connection and never answers: the open ends with
// the client's wait, not the default 15 s.
TEST(TlsOpen, AStalledHandshakeEndsWithTheClientsWait) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::string target = "tls://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  // The system's store alone: no trust file an earlier test left behind.
  ::unsetenv("TARSEL_CA_FILE");
  ClientOptions options;
  options.waitSeconds = 1;
  const auto start = steady_clock::now();
  const auto opened = Client::Open(target, "token", options);
  const auto took = steady_clock::now() - start;
  ::close(listener);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().code, RC_CONNECT);
  EXPECT_EQ(opened.error().text, TextOf(Failure::kTlsTimeout));
  EXPECT_LT(took, std::chrono::seconds(5));
}

// The peer sends its handshake a byte every 300 ms, each within one 1 s
// wait, and closes after 2.7 s: the 1 s bound the whole handshake, so the
// open ends by its time-out rather than by the close.
TEST(TlsOpen, AHandshakeThatTricklesInEndsWithTheClientsWait) {
  ScriptedPeer peer;
  // A handshake record's header for 1 kB, then bytes of it one at a time.
  const std::string record = std::string("\x16\x03\x03\x04\x00", 5) + std::string(10, '\x02');
  std::vector<PeerStep> steps =
      SendInPieces(record, {5, 1, 1, 1, 1, 1, 1, 1, 1, 1}, milliseconds(300));
  steps.push_back(Close());
  peer.Script(steps);

  ::unsetenv("TARSEL_CA_FILE");
  ClientOptions options;
  options.waitSeconds = 1;
  const auto opened = Client::Open("tls://" + peer.address(), "token", options);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().code, RC_CONNECT);
  EXPECT_EQ(opened.error().text, TextOf(Failure::kTlsTimeout));
}

TEST(TlsListener, OnlyATlsListenerPrintsOnlyItsLineAndServesTheDirectorysCertificate) {
  ServerOptions options;
  options.tls = true;
  options.serveArgs = {"--listen", "none"};
  ServerProcess server(options);
  ASSERT_TRUE(server.Started()) << server.Failure();
  EXPECT_EQ(server.Port(), 0);
  EXPECT_EQ(OpenAt(server.TlsAddress(), server.Token()).code, RC_OK);
  std::string names;
  ASSERT_EQ(Shell("openssl x509 -noout -ext subjectAltName,extendedKeyUsage -in " +
                      server.DataDir() + "/tls.pem",
                  &names),
            0);
  EXPECT_NE(names.find("DNS:localhost, IP Address:127.0.0.1, IP Address:0:0:0:0:0:0:0:1"),
            std::string::npos)
      << names;
  EXPECT_NE(names.find("TLS Web Server Authentication"), std::string::npos) << names;
}

// A directory made before TLS has no tls.pem: plain serves, TLS is refused
// by name; and a server must have some listener.
TEST(TlsListener, NeedsTheCertificateOnlyWhenAskedForTls) {
  ServerOptions options;
  options.beforeServe = [](const std::string& dataDir) {
    ASSERT_EQ(Shell("rm " + dataDir + "/tls.pem " + dataDir + "/tls.key"), 0);
  };
  ServerProcess old(options);
  ASSERT_TRUE(old.Started()) << old.Failure();
  EXPECT_EQ(OpenAt(old.PlainAddress(), old.Token()).code, RC_OK);

  std::string out;
  const std::string serve = ServerBinary() + " serve --data-dir " + old.DataDir();
  EXPECT_NE(Shell("(" + serve + " --tls-listen 127.0.0.1:0 2>&1)", &out), 0);
  EXPECT_NE(out.find("has no tls.pem: give --tls-cert and --tls-key"), std::string::npos) << out;
  EXPECT_NE(Shell("(" + serve + " --listen none 2>&1)", &out), 0);
  EXPECT_NE(out.find("no listener"), std::string::npos) << out;
}

TEST(TlsListener, WarnsOnceThatPlainTcpBeyondLoopbackTravelsInClear) {
  ServerOptions options;
  options.serveArgs = {"--listen", "0.0.0.0:0"};
  ServerProcess server(options);
  ASSERT_TRUE(server.Started()) << server.Failure();
  ASSERT_TRUE(server.LogShows("travel in clear"));
  const std::string log = server.Log();
  EXPECT_EQ(log.find("travel in clear"), log.rfind("travel in clear"));
}

// The key exchange is the client's choice: only the cheap groups and, in
// TLS 1.2, only ECDHE suites are taken, whatever else the client offers.
TEST(TlsListener, TakesOnlyCheapGroupsAndForwardSecretSuites) {
  ServerOptions options;
  options.tls = true;
  ServerProcess server(options);
  ASSERT_TRUE(server.Started()) << server.Failure();
  const struct {
    const char* name;
    const char* clientArgs;
    bool taken;
  } cases[] = {
      {"X25519", "-groups X25519", true},
      {"P-256", "-groups P-256", true},
      {"ffdhe8192", "-groups ffdhe8192", false},
      {"ffdhe2048", "-groups ffdhe2048", false},
      {"P-521", "-groups P-521", false},
      {"TLS 1.2 ECDHE", "-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256", true},
      {"TLS 1.2 plain RSA key exchange", "-tls1_2 -cipher AES128-SHA", false},
      {"TLS 1.2 finite-field DHE", "-tls1_2 -cipher DHE-RSA-AES128-GCM-SHA256", false},
      {"TLS 1.2 offering ffdhe8192 alone", "-tls1_2 -groups ffdhe8192", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    const int status =
        Shell("(openssl s_client -brief -connect 127.0.0.1:" + std::to_string(server.TlsPort()) +
                  " " + c.clientArgs + " </dev/null 2>&1)",
              &out);
    const bool established = out.find("CONNECTION ESTABLISHED") != std::string::npos;
    EXPECT_EQ(established, c.taken) << out;
    EXPECT_EQ(status == 0, c.taken) << out;
  }
}

// A renegotiation would compute a handshake on the serving loop: refused.
TEST(TlsListener, RefusesARenegotiation) {
  ServerOptions options;
  options.tls = true;
  ServerProcess server(options);
  ASSERT_TRUE(server.Started()) << server.Failure();
  std::string out;
  Shell("((echo R; sleep 1) | openssl s_client -tls1_2 -connect 127.0.0.1:" +
            std::to_string(server.TlsPort()) + " 2>&1)",
        &out);
  EXPECT_NE(out.find("RENEGOTIATING"), std::string::npos) << out;
  EXPECT_NE(out.find("no renegotiation"), std::string::npos) << out;
}

// With one loop and one handshake thread, a crowd of ClientHellos (each a
// P-256 key share and an RSA signature for the server) waits for the pool
// while the loop goes on answering an opened client: all its requests are
// answered before the last hello is. Had the loop computed the handshakes,
// they would have been done between its answers, long before the last.
TEST(TlsListener, AnswersAnOpenedClientWhileHandshakesWaitForTheirCryptography) {
  ServerOptions options;
  options.tls = true;
  options.serveArgs = {"--workers", "1", "--handshake-workers", "1"};
  ServerProcess server(options);
  ASSERT_TRUE(server.Started()) << server.Failure();
  RawConnection client(server.Port());
  ASSERT_TRUE(client.Open(server.Token()));
  const std::string hello = ClientHelloBytes("P-256");
  ASSERT_FALSE(hello.empty());

  constexpr int kHellos = 100;
  std::vector<std::unique_ptr<RawConnection>> hellos;
  for (int i = 0; i < kHellos; ++i) {
    hellos.push_back(std::make_unique<RawConnection>(server.TlsPort()));
    ASSERT_TRUE(hellos.back()->Send(hello));
  }
  // Sent at once, so that each answer only waits for the loop.
  constexpr int kRequests = 500;
  std::string requests;
  for (int i = 0; i < kRequests; ++i) requests += RequestFrame(OP_GenRandom, {{IntegerBytes(8)}});
  ASSERT_TRUE(client.Send(requests));
  for (int i = 0; i < kRequests; ++i) {
    std::string frame;
    Response response;
    ASSERT_TRUE(client.ReceiveFrame(&frame) && ReadResponse(frame, &response));
    ASSERT_EQ(response.code, 0);
  }
  int answered = 0;
  for (auto& connection : hellos) answered += connection->ReadableWithin(0) ? 1 : 0;
  EXPECT_LT(answered, kHellos);
  // They were handshakes in flight, not refused ones: each gets its answer.
  for (auto& connection : hellos) EXPECT_TRUE(connection->ReadableWithin(10000));
  EXPECT_EQ(server.Log().find("TLS handshake failed"), std::string::npos) << server.Log();
}

// A stop while hellos wait for the handshake thread: each waiting one is
// closed as soon as its step returns, and the server ends as when idle.
TEST(TlsListener, StopsWithHandshakesWaitingForTheirCryptography) {
  ServerOptions options;
  options.tls = true;
  options.serveArgs = {"--workers", "1", "--handshake-workers", "1"};
  ServerProcess server(options);
  ASSERT_TRUE(server.Started()) << server.Failure();
  const std::string hello = ClientHelloBytes("P-256");
  ASSERT_FALSE(hello.empty());
  std::vector<std::unique_ptr<RawConnection>> hellos;
  for (int i = 0; i < 200; ++i) {
    hellos.push_back(std::make_unique<RawConnection>(server.TlsPort()));
    ASSERT_TRUE(hellos.back()->Send(hello));
  }
  ASSERT_TRUE(hellos.front()->ReadableWithin(10000));
  const int status = server.Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(server.LogShows("stopped"));
}

// The certificate is read anew on SIGHUP: one for another name is refused,
// the directory's own is then taken without a restart.
TEST(TlsListener, SighupReloadsTheCertificate) {
  std::string ownCert;
  ServerOptions options = OwnCertificate({8, -1, 30, false, false, "DNS:other.example"});
  const auto issue = options.beforeServe;
  options.beforeServe = [&](const std::string& dataDir) {
    ASSERT_EQ(Shell("cp " + dataDir + "/tls.pem " + dataDir + "/init-tls.pem && cp " + dataDir +
                    "/tls.key " + dataDir + "/init-tls.key"),
              0);
    issue(dataDir);
  };
  ServerProcess server(options);
  ASSERT_TRUE(server.Started()) << server.Failure();
  TrustOnlyItsRoot(server);
  EXPECT_EQ(OpenAt(server.TlsAddress(), server.Token()).text, TextOf(Failure::kTlsNameMismatch));

  const std::string dir = server.DataDir();
  ASSERT_EQ(Shell("cp " + dir + "/init-tls.pem " + dir + "/tls.pem && cp " + dir +
                  "/init-tls.key " + dir + "/tls.key"),
            0);
  server.Signal(SIGHUP);
  ASSERT_TRUE(server.LogShows("and the TLS certificate"));
  EXPECT_EQ(OpenAt(server.TlsAddress(), server.Token()).code, RC_OK);
}

}  // namespace
}  // namespace tarsel::testing
