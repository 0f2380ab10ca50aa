// The recipe of docs/deployment.md run as written, on loopback: HAProxy in
// TCP mode before three TLS instances of one data directory, each reading
// the PROXY v2 header from HAProxy (127.0.0.1) and checked on its metrics
// port. The client connects from 127.0.0.2, which only the header can tell
// an instance. One instance's token can be made to fail its signatures.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TarselServer_c.h"
#include "cluster/connect_from.h"
#include "support/haproxy_process.h"
#include "support/server_fixture.h"

namespace tarsel::testing {
namespace {

constexpr char kClient[] = "127.0.0.2";
// Checks every 200 ms, fall 2 and rise 2, behind a health result the
// server keeps a while.
constexpr int kVerdictSeconds = 15;

ServerOptions InstanceOptions(bool ownSoftHsmConf) {
  ServerOptions options;
  options.tls = true;
  options.tokenKeys = true;
  options.pkcs11Module = TARSEL_FAILING_MODULE;
  options.ownSoftHsmConf = ownSoftHsmConf;
  options.serveArgs = {"--proxy-from", "127.0.0.1", "--metrics-listen", "127.0.0.1:0"};
  return options;
}

// The instance's log lines of opens that name the client.
int ClientOpens(const ServerProcess& instance) {
  std::istringstream log(instance.Log());
  int count = 0;
  for (std::string line; std::getline(log, line);) {
    if (line.find(std::string("peer=") + kClient + ":") != std::string::npos &&
        line.find("op=34(OpenPKIServer) code=0") != std::string::npos) {
      ++count;
    }
  }
  return count;
}

// Whether the instances' logs show `expected` opens each within 5 s: the
// server writes its log from a thread of its own.
bool OpensWithin5s(const std::vector<const ServerProcess*>& instances,
                   const std::vector<int>& expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    bool all = true;
    for (std::size_t i = 0; i < instances.size(); ++i) {
      all = all && ClientOpens(*instances[i]) == expected[i];
    }
    if (all) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// A handle through HAProxy's frontend, closed at the end.
class Handle {
 public:
  Handle(const std::string& address, const std::string& token)
      : openCode_(SOF_OpenPKIServer(address.c_str(), token.c_str(), &handle_, error_.data())) {}
  ~Handle() { SOF_ClosePKIServer(&handle_); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  int OpenCode() const { return openCode_; }
  int Sign() { return SOF_SignData(handle_, "through the recipe", output_.data(), error_.data()); }
  std::string ErrorText() const { return error_.c_str(); }

 private:
  PKIServerHandle handle_ = nullptr;
  std::string output_ = std::string(64 * 1024, '\0');
  std::string error_ = std::string(64 * 1024, '\0');
  int openCode_;
};

TEST(RecipeTest, ChecksTakeOutAnInstanceThatCannotSignAndBringItBack) {
  ServerProcess first(InstanceOptions(false));
  ASSERT_TRUE(first.Started()) << first.Failure();
  ASSERT_TRUE(first.InToken()) << "softhsm2 is needed";
  ServerProcess failing(InstanceOptions(true), first.DataDir());
  ServerProcess third(InstanceOptions(false), first.DataDir());
  ASSERT_TRUE(failing.Started()) << failing.Failure();
  ASSERT_TRUE(third.Started()) << third.Failure();
  const std::vector<const ServerProcess*> instances = {&first, &failing, &third};
  HaproxyProcess proxy({BackendOf(first), BackendOf(failing), BackendOf(third)});
  ASSERT_TRUE(proxy.Started()) << proxy.Failure();
  for (const char* name : {"s1", "s2", "s3"}) {
    ASSERT_TRUE(proxy.StatusWithin(name, "UP", kVerdictSeconds)) << name << proxy.Log();
  }
  // As a client of the recipe trusts it: the directory's root alone.
  ASSERT_EQ(::setenv("TARSEL_CA_FILE", (first.DataDir() + "/root-ca.pem").c_str(), 1), 0);
  TarselConnectFrom(kClient, proxy.Port());

  // Three handles held at once: leastconn gives one to each instance.
  std::vector<std::unique_ptr<Handle>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<Handle>(proxy.TlsAddress(), first.Token()));
    ASSERT_EQ(held.back()->OpenCode(), 0) << held.back()->ErrorText();
    EXPECT_EQ(held.back()->Sign(), 0) << held.back()->ErrorText();
  }
  EXPECT_TRUE(OpensWithin5s(instances, {1, 1, 1})) << first.Log() << failing.Log() << third.Log();

  std::ofstream(failing.SoftHsmConf() + ".fail");
  ASSERT_TRUE(proxy.StatusWithin("s2", "DOWN", kVerdictSeconds)) << proxy.ServerStatus("s2");
  // on-marked-down shutdown-sessions: the handle held there fails at once.
  int dropped = 0;
  for (const auto& handle : held) {
    const int code = handle->Sign();
    if (code == RC_SEND || code == RC_RECEIVE) {
      ++dropped;
    } else {
      EXPECT_EQ(code, 0) << handle->ErrorText();
    }
  }
  EXPECT_EQ(dropped, 1);
  // New connections go to the others.
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<Handle>(proxy.TlsAddress(), first.Token()));
    ASSERT_EQ(held.back()->OpenCode(), 0) << held.back()->ErrorText();
    EXPECT_EQ(held.back()->Sign(), 0) << held.back()->ErrorText();
  }
  EXPECT_TRUE(OpensWithin5s(instances, {3, 1, 3})) << proxy.Log();

  std::remove((failing.SoftHsmConf() + ".fail").c_str());
  ASSERT_TRUE(proxy.StatusWithin("s2", "UP", kVerdictSeconds)) << proxy.ServerStatus("s2");
  // Back, and with no connections the one leastconn picks.
  Handle back(proxy.TlsAddress(), first.Token());
  ASSERT_EQ(back.OpenCode(), 0) << back.ErrorText();
  EXPECT_EQ(back.Sign(), 0) << back.ErrorText();
  EXPECT_TRUE(OpensWithin5s(instances, {3, 2, 3})) << proxy.Log();

  // The checks never touched the TLS listeners, and every connection named
  // the client, not HAProxy.
  for (const ServerProcess* instance : instances) {
    const std::string log = instance->Log();
    EXPECT_EQ(log.find("TLS handshake failed"), std::string::npos) << log;
    EXPECT_EQ(log.find("peer=127.0.0.1:"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace tarsel::testing
