// Keys in a SoftHSM2 token: what init leaves on disk and in the token, why
// serve refuses to start, and a token that fails while the server runs.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "client_session.h"
#include "crypto/pkcs11_keys.h"
#include "crypto/pkcs11_uri.h"
#include "result_codes.h"
#include "support/temp_dir.h"

namespace tarsel::testing {
namespace {

using server::Pkcs11Session;

// Starts servers whose keys sit in a SoftHSM2 token and inspects them from outside: through the
// files init wrote, a PKCS#11 session of the test's own, the text of a refused start and the codes
// of client calls. TokenOptions selects the token, ServerProcess has run init and serve once it is
// constructed, and the beforeServe hook is where a case spoils something in between. The parent of
// the data directory holds the PIN file and softhsm2.conf, so the cases reach both through the
// root above it.
constexpr const char* kPairs[] = {"sign", "encrypt", "tsa"};

std::string Pin(const ServerProcess& server) {
  server::TextResult pin = server::ReadPinFile(server.PinFile());
  EXPECT_TRUE(pin.ok()) << pin.reason;
  return pin.value;
}

ServerOptions TokenOptions(const std::string& keyType) {
  ServerOptions options;
  options.keyType = keyType;
  options.tokenKeys = true;
  return options;
}

// A server of rsa token keys, through the failing module when asked, with a
// client's session open on it.
class ServingToken : public ::testing::Test {
 protected:
  void Start(bool throughFailingModule) {
    ServerOptions options = TokenOptions("rsa");
    if (throughFailingModule) options.pkcs11Module = TARSEL_FAILING_MODULE;
    server_.emplace(options);
    ASSERT_TRUE(server_->Started()) << server_->Failure();
    client_.emplace(*server_);
    ASSERT_EQ(client_->openCode(), 0) << client_->ErrorText();
  }

  std::optional<ServerProcess> server_;
  std::optional<ClientSession> client_;
};

class TokenServe : public ServingToken {};

class TokenInitTest : public ::testing::TestWithParam<const char*> {};

TEST_P(TokenInitTest, LeavesOnlyUrisOnDiskAndTheKeysGuardedInTheToken) {
  ServerProcess server(TokenOptions(GetParam()));
  ASSERT_TRUE(server.Started()) << server.Failure();
  ASSERT_TRUE(server.InToken());
  const std::string pin = Pin(server);
  std::string listing;
  ASSERT_EQ(Shell("ls '" + server.DataDir() + "'", &listing), 0);
  EXPECT_EQ(listing,
            "app-token\napplications.json\nencrypt.pem\nencrypt.uri\nroot-ca.key\nroot-ca.pem\n"
            "sign.pem\nsign.uri\ntls.key\ntls.pem\ntsa.pem\ntsa.uri\n");
  EXPECT_NE(Shell("grep -rqF -- '" + pin + "' '" + server.DataDir() + "'"), 0)
      << "the PIN is in the data directory";

  ::setenv("SOFTHSM2_CONF", server.SoftHsmConf().c_str(), 1);
  const auto session = Pkcs11Session::Open(SoftHsmModule(), kTestTokenLabel, pin);
  ASSERT_TRUE(session.ok()) << session.reason;
  for (const char* pair : kPairs) {
    SCOPED_TRACE(pair);
    const std::string uri = ReadFile(server.DataDir() + "/" + pair + ".uri");
    const auto location = server::ParsePkcs11Uri(uri.substr(0, uri.find('\n')));
    ASSERT_TRUE(location.ok()) << location.reason;
    EXPECT_EQ(location.value.pinFile, server.PinFile());
    EXPECT_EQ(location.value.object, std::string("tarsel-") + pair);
    const auto protection = session.value->FindPrivateKey(location.value.id);
    ASSERT_TRUE(protection.ok()) << protection.reason;
    EXPECT_TRUE(protection.value.sensitive);
    EXPECT_FALSE(protection.value.extractable);
    EXPECT_TRUE(protection.value.neverExtractable);
  }
}

INSTANTIATE_TEST_SUITE_P(KeyTypes, TokenInitTest, ::testing::Values("rsa", "ec"));

TEST(TokenInit, RefusesSm2AndAnIncompleteSetOfFlags) {
  const TempDir dir("pkcs11-init");
  const std::string init = ServerBinary() + " init " + dir.Path("data") + " ";
  const struct {
    const char* name;
    std::string flags;
    const char* named;
  } kCases[] = {
      {"sm2",
       "--key-type sm2 --pkcs11-module " + SoftHsmModule() +
           " --pkcs11-token t --pin-file /dev/null",
       "sm2 keys stay in files"},
      {"no PIN file", "--pkcs11-module " + SoftHsmModule() + " --pkcs11-token t", "go together"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string out;
    EXPECT_NE(Shell("(" + init + c.flags + " 2>&1)", &out), 0);
    EXPECT_NE(out.find(c.named), std::string::npos) << out;
    EXPECT_NE(Shell("test -e " + dir.Path("data/sign.pem")), 0) << "init wrote files";
  }
}

// Each case breaks what serve needs of the token after init; serve must
// then refuse, and say why. The fixture keeps the token's configuration and
// the PIN file beside the data directory.
TEST_F(TokenServe, RefusesToStartNamingTheCause) {
  struct Case {
    const char* name;
    std::function<void(const std::string& root)> breakIt;
    const char* named;
  };
  const auto softHsm = [](const std::string& root, const std::string& arguments) {
    Shell("SOFTHSM2_CONF='" + root + "/softhsm2.conf' " + SoftHsmTool() + " " + arguments);
  };
  const std::string label = kTestTokenLabel;
  const Case cases[] = {
      {"the module is gone",
       [](const std::string& root) {
         Shell("sed -i 's|module-path=[^&]*|module-path=/nonexistent/libgone.so|' '" + root +
               "'/data/*.uri");
       },
       "cannot load the PKCS#11 module /nonexistent/libgone.so"},
      {"a wrong PIN", [](const std::string& root) { WriteTemp(root, "pin", "9999\n"); },
       "the PIN is wrong for token 'tarsel-test' (CKR_PIN_INCORRECT)"},
      {"no PIN file", [](const std::string& root) { std::remove((root + "/pin").c_str()); },
       "cannot read the PIN file"},
      {"a FIFO as the PIN file",
       [](const std::string& root) {
         std::remove((root + "/pin").c_str());
         ::mkfifo((root + "/pin").c_str(), 0600);
       },
       "/pin is not a regular file"},
      {"a PIN file with no PIN", [](const std::string& root) { WriteTemp(root, "pin", " \r\n"); },
       "/pin holds no PIN"},
      {"the token is gone",
       [&](const std::string& root) { softHsm(root, "--delete-token --token " + label); },
       "no token labelled 'tarsel-test'"},
      {"a token without the keys",
       [&](const std::string& root) {
         const std::string pin = ReadFile(root + "/pin");
         softHsm(root, "--delete-token --token " + label);
         softHsm(root, "--init-token --free --label " + label + " --pin " +
                           pin.substr(0, pin.find('\n')) + " --so-pin 0000-test");
       },
       "token 'tarsel-test' holds no such private key "
       "(pkcs11:token=tarsel-test;object=tarsel-sign"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::string pin;
    ServerOptions options = TokenOptions("ec");
    options.beforeServe = [&](const std::string& dataDir) {
      const std::string root = dataDir + "/..";
      pin = ReadFile(root + "/pin");
      pin = pin.substr(0, pin.find('\n'));
      row.breakIt(root);
    };
    ServerProcess server(options);
    EXPECT_FALSE(server.Started());
    EXPECT_NE(server.Failure().find(row.named), std::string::npos) << server.Failure();
    ASSERT_FALSE(pin.empty());
    EXPECT_EQ(server.Failure().find(pin), std::string::npos) << "the PIN was shown";
  }
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

// The operations that use the token's keys, each with the code it answers
// when the key cannot sign or decrypt, on one open connection.
class TokenKeyCalls {
 public:
  explicit TokenKeyCalls(ClientSession& client) : client_(client) {
    const PKIServerHandle h = client.handle();
    EXPECT_EQ(SOF_GetServerCertificate(h, 2, client.Output(), client.Error()), 0);
    const std::string certificate = client.OutputText();
    EXPECT_EQ(SOF_PubKeyEncrypt(h, certificate.c_str(), "secret", client.Output(), client.Error()),
              0);
    sealed_ = client.OutputText();
    EXPECT_EQ(SOF_CreateTimeStampRequest(h, "stamp me", client.Output(), client.Error()), 0);
    request_ = client.OutputText();
    char* out = client.Output();
    char* err = client.Error();
    calls_ = {
        {"SignData", [=] { return SOF_SignData(h, "data", out, err); }, 50},
        {"SignDataByP7", [=] { return SOF_SignDataByP7(h, "data", out, err); }, 204},
        {"SignDataXML", [=] { return SOF_SignDataXML(h, "<a>b</a>", out, err); }, 226},
        {"CreateTimeStampResponse",
         [=] { return SOF_CreateTimeStampResponse(h, request_.c_str(), out, err); }, 243},
        {"PriKeyDecrypt", [=] { return SOF_PriKeyDecrypt(h, sealed_.c_str(), out, err); },
         kPriKeyDecryptFailed},
    };
  }

  // Each call answers 0, or, when `failing`, its failure code and text.
  void ExpectAll(bool failing, const std::string& when) const {
    for (const Call& call : calls_) {
      SCOPED_TRACE(std::string(call.name) + " " + when);
      const int code = call.run();
      EXPECT_EQ(code, failing ? call.failure : 0) << client_.ErrorText();
      if (failing && code == call.failure) {
        const std::string text = server::ResultText(call.failure, server::TextEncoding::kGbk);
        EXPECT_EQ(client_.ErrorText().rfind(text, 0), 0u) << client_.ErrorText();
      }
    }
  }

  // Whether SignData succeeds within `seconds`, tried every 100 ms.
  bool SignsWithin(int seconds) const {
    for (int tries = 0; tries < seconds * 10; ++tries) {
      if (calls_.front().run() == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

 private:
  struct Call {
    const char* name;
    std::function<int()> run;
    int failure;
  };
  ClientSession& client_;
  std::string sealed_;
  std::string request_;
  std::vector<Call> calls_;
};

// While the token fails, each operation that needs its key answers its own
// failure code, and the server serves on; once the token works, so do they.
TEST_F(TokenServe, AFailingTokenFailsTheOperationAndTheServerGoesOn) {
  ASSERT_NO_FATAL_FAILURE(Start(true));
  ServerProcess& server = *server_;
  ClientSession& client = *client_;
  const TokenKeyCalls calls(client);
  const std::string breaker = server.SoftHsmConf() + ".fail";
  for (const bool broken : {false, true, false}) {
    if (broken) {
      WriteTemp(server.DataDir() + "/..", "softhsm2.conf.fail", "");
    } else {
      std::remove(breaker.c_str());
    }
    calls.ExpectAll(broken, broken ? "while broken" : "");
  }
}

// How a token goes away and comes back; `gone` says which of the two.
struct TokenAbsence {
  const char* name;
  bool throughFailingModule;
  void (*set)(const ServerProcess& server, bool gone);
};

void PrintTo(const TokenAbsence& absence, std::ostream* os) {
  *os << absence.name;
}

const TokenAbsence kAbsences[] = {
    // SoftHSM2 finds the folder again only when it is started afresh.
    {"FolderMovedAway", false,
     [](const ServerProcess& server, bool gone) {
       const std::string root = server.DataDir() + "/..";
       ASSERT_EQ(Shell(gone ? "mv '" + root + "/tokens' '" + root + "/tokens.away'"
                            : "mv '" + root + "/tokens.away' '" + root + "/tokens'"),
                 0);
     }},
    // Its sessions and login end; the slot says no token until it is back.
    {"SlotEmptied", true,
     [](const ServerProcess& server, bool gone) {
       const std::string removed = server.SoftHsmConf() + ".removed";
       if (gone) {
         WriteTemp(server.DataDir() + "/..", "softhsm2.conf.removed", "");
       } else {
         std::remove(removed.c_str());
       }
     }},
};

class TokenAbsenceTest : public ServingToken, public ::testing::WithParamInterface<TokenAbsence> {};

TEST_P(TokenAbsenceTest, OperationsFailWhileItIsGoneAndServeAgainOnceItIsBack) {
  ASSERT_NO_FATAL_FAILURE(Start(GetParam().throughFailingModule));
  ServerProcess& server = *server_;
  ClientSession& client = *client_;
  const TokenKeyCalls calls(client);
  calls.ExpectAll(false, "before");

  GetParam().set(server, true);
  // The first round meets the lost token, the second the tries to reopen it.
  calls.ExpectAll(true, "while gone");
  calls.ExpectAll(true, "while still gone");
  EXPECT_EQ(SOF_GenRandom(client.handle(), 16, client.Output(), client.Error()), 0)
      << client.ErrorText();
  EXPECT_EQ(SOF_GetServerCertificate(client.handle(), 1, client.Output(), client.Error()), 0)
      << client.ErrorText();

  GetParam().set(server, false);
  ASSERT_TRUE(calls.SignsWithin(10)) << client.ErrorText();
  calls.ExpectAll(false, "once back");
  ClientSession another(server);
  ASSERT_EQ(another.openCode(), 0) << another.ErrorText();
  TokenKeyCalls(another).ExpectAll(false, "on a new connection");
  EXPECT_EQ(::kill(server.Pid(), 0), 0) << "the server is gone";
  // Once each way, however many requests met the token gone.
  const std::string log = server.Log();
  EXPECT_EQ(Count(log, "warn: token 'tarsel-test' lost (CKR_"), 1u) << log;
  EXPECT_EQ(Count(log, "token 'tarsel-test' is back"), 1u) << log;
}

INSTANTIATE_TEST_SUITE_P(Ways, TokenAbsenceTest, ::testing::ValuesIn(kAbsences),
                         [](const auto& row) { return std::string(row.param.name); });

// Connections that sign at once while the token goes and comes back twice:
// each signature is made or fails with 50, none hangs, and all sign again
// once it is back.
TEST_F(TokenServe, ConnectionsSigningAtOnceLiveThroughTheTokenGoingAndComingBack) {
  ServerOptions options = TokenOptions("ec");
  options.pkcs11Module = TARSEL_FAILING_MODULE;
  ServerProcess server(options);
  ASSERT_TRUE(server.Started()) << server.Failure();
  constexpr int kConnections = 4;
  // Paced, so that the rounds outlast the token's two absences.
  constexpr int kMaxRounds = 10000;
  constexpr auto kPace = std::chrono::milliseconds(1);
  std::atomic<bool> stop{false};
  std::vector<std::vector<int>> codes(kConnections);
  std::vector<std::thread> threads;
  for (int i = 0; i < kConnections; ++i) {
    threads.emplace_back([&, i] {
      ClientSession client(server);
      if (client.openCode() != 0) return;
      for (int round = 0; round < kMaxRounds && !stop; ++round) {
        codes[i].push_back(SOF_SignData(client.handle(), "data", client.Output(), client.Error()));
        std::this_thread::sleep_for(kPace);
      }
    });
  }
  for (int cycle = 0; cycle < 2; ++cycle) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kAbsences[1].set(server, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kAbsences[1].set(server, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }
  stop = true;
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kConnections; ++i) {
    SCOPED_TRACE("connection " + std::to_string(i));
    ASSERT_FALSE(codes[i].empty());
    for (const int code : codes[i]) {
      EXPECT_TRUE(code == 0 || code == 50) << code;
    }
    EXPECT_EQ(codes[i].back(), 0);
    EXPECT_NE(std::find(codes[i].begin(), codes[i].end(), 50), codes[i].end())
        << "the token's absence met no signature";
  }
}

// While the token is gone, requests do not each try it again: the module is
// started afresh (as a token it does not list needs) at most once a second.
TEST_F(TokenServe, AGoneTokenIsTriedAtMostOnceASecond) {
  ASSERT_NO_FATAL_FAILURE(Start(true));
  ServerProcess& server = *server_;
  ClientSession& client = *client_;
  const std::string starts = server.SoftHsmConf() + ".starts";
  const auto Starts = [&] {
    const std::string lines = ReadFile(starts);
    return static_cast<int>(std::count(lines.begin(), lines.end(), '\n'));
  };
  const int before = Starts();
  kAbsences[1].set(server, true);
  constexpr int kRequests = 40;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRequests; ++i) {
    ASSERT_EQ(SOF_SignData(client.handle(), "data", client.Output(), client.Error()), 50);
  }
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
          .count();
  const int tries = Starts() - before;
  EXPECT_GE(tries, 1) << "the gone token was never tried again";
  EXPECT_LE(tries, 1 + seconds) << "over " << seconds << " s";
}

}  // namespace
}  // namespace tarsel::testing
