// Keys in a SoftHSM2 token: what init leaves on disk and in the token, why
// serve refuses to start, and a token that fails while the server runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "client_session.h"
#include "crypto/pkcs11_keys.h"
#include "crypto/pkcs11_uri.h"

namespace tarsel::testing {
namespace {

using server::Pkcs11KeyLocation;
using server::Pkcs11Session;
using server::TokenKeyProtection;

// Starts servers whose keys sit in a SoftHSM2 token and inspects them from outside: through the
// files init wrote, a PKCS#11 session of the test's own, the text of a refused start and the codes
// of client calls. TokenOptions selects the token, ServerProcess has run init and serve once it is
// constructed, and the beforeServe hook is where a case spoils something in between. The parent of
// the data directory holds the PIN file and softhsm2.conf, so the cases reach both through the
// root above it.
constexpr const char* kPairs[] = {"sign", "encrypt", "tsa"};

// Uses the server's own reader, so the test logs in with the same string the server does. A failed
// read is recorded but does not stop the caller. If the PIN then came back empty, the grep for it
// below would match any line and fail too, rather than pass unnoticed.
std::string Pin(const ServerProcess& server) {
  std::string pin;
  std::string reason;
  EXPECT_TRUE(server::ReadPinFile(server.PinFile(), &pin, &reason)) << reason;
  return pin;
}

ServerOptions TokenOptions(const std::string& keyType) {
  ServerOptions options;
  options.keyType = keyType;
  options.tokenKeys = true;
  return options;
}

class TokenInitTest : public ::testing::TestWithParam<const char*> {};

TEST_P(TokenInitTest, LeavesOnlyUrisOnDiskAndTheKeysGuardedInTheToken) {
  ServerProcess server(TokenOptions(GetParam()));
  ASSERT_TRUE(server.Started()) << server.Failure();
  ASSERT_TRUE(server.InToken());
  const std::string pin = Pin(server);
  std::string listing;
  // The listing is compared whole, so a file that init adds or drops shows here. There is no
  // sign.key, encrypt.key or tsa.key because those pairs have a .uri instead; the root CA and TLS
  // keys remain files even with a token.
  ASSERT_EQ(Shell("ls '" + server.DataDir() + "'", &listing), 0);
  EXPECT_EQ(listing,
            "app-token\nencrypt.pem\nencrypt.uri\nroot-ca.key\nroot-ca.pem\nsign.pem\nsign.uri\n"
            "tls.key\ntls.pem\ntsa.pem\ntsa.uri\n");
  // grep exits with 0 on a match, hence the wish for another status. -F takes the PIN literally
  // and -- keeps one that starts with a dash from being read as an option.
  EXPECT_NE(Shell("grep -rqF -- '" + pin + "' '" + server.DataDir() + "'"), 0)
      << "the PIN is in the data directory";

  ::setenv("SOFTHSM2_CONF", server.SoftHsmConf().c_str(), 1);
  std::string reason;
  // SoftHSM finds its token store through SOFTHSM2_CONF when the module is initialised, so the
  // variable has to be set before this call. It is overwritten for each key type because each run
  // has a server and token of its own.
  const auto session = Pkcs11Session::Open(SoftHsmModule(), kTestTokenLabel, pin, &reason);
  ASSERT_NE(session, nullptr) << reason;
  for (const char* pair : kPairs) {
    SCOPED_TRACE(pair);
    Pkcs11KeyLocation location;
    const std::string uri = ReadFileBytes(server.DataDir() + "/" + pair + ".uri");
    // The parser gets the first line without its newline; with no newline in the file, find gives
    // npos and substr takes the whole text.
    ASSERT_TRUE(server::ParsePkcs11Uri(uri.substr(0, uri.find('\n')), &location, &reason))
        << reason;
    EXPECT_EQ(location.pinFile, server.PinFile());
    EXPECT_EQ(location.object, std::string("tarsel-") + pair);
    TokenKeyProtection protection;
    ASSERT_TRUE(session->FindPrivateKey(location.id, &protection, &reason)) << reason;
    // In PKCS#11 terms a sensitive key cannot be read out in plain text and one that is not
    // extractable cannot be wrapped out either. The last check is stronger than the second: a key
    // that was made extractable and locked down later would pass that one and fail this one.
    EXPECT_TRUE(protection.sensitive);
    EXPECT_FALSE(protection.extractable);
    EXPECT_TRUE(protection.neverExtractable);
  }
}

INSTANTIATE_TEST_SUITE_P(KeyTypes, TokenInitTest, ::testing::Values("rsa", "ec"));

TEST(TokenInit, RefusesSm2AndAnIncompleteSetOfFlags) {
  char pattern[] = "/tmp/pkcs11-init-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string init = ServerBinary() + " init " + dir + "/data ";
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
    // The refusal has to come before init writes key material, or a corrected second run would
    // meet leftovers. The signing certificate stands for the whole set here.
    EXPECT_NE(Shell("test -e " + dir + "/data/sign.pem"), 0) << "init wrote files";
  }
  Shell("rm -rf '" + dir + "'");
}

// Each case breaks what serve needs of the token after init; serve must
// then refuse, and say why. The fixture keeps the token's configuration and
// the PIN file beside the data directory.
TEST(TokenServe, RefusesToStartNamingTheCause) {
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
      {"the token is gone",
       [&](const std::string& root) { softHsm(root, "--delete-token --token " + label); },
       "no token labelled 'tarsel-test'"},
      {"a token without the keys",
       [&](const std::string& root) {
         // The PIN is read first and given to a new token of the same label. Finding the token and
         // logging in then still succeed, and the lookup of the private key is the step left to
         // fail.
         const std::string pin = ReadFileBytes(root + "/pin");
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
      // Saved before breakIt runs, because two of the cases overwrite or delete this file. The
      // copy is what the failure text is searched for at the end, and the check that it is not
      // empty also proves that the hook ran.
      pin = ReadFileBytes(root + "/pin");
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

// While the token fails, each operation that needs its key answers its own
// failure code, and the server serves on; once the token works, so do they.
TEST(TokenServe, AFailingTokenFailsTheOperationAndTheServerGoesOn) {
  ServerOptions options = TokenOptions("rsa");
  options.pkcs11Module = TARSEL_FAILING_MODULE;
  ServerProcess server(options);
  ASSERT_TRUE(server.Started()) << server.Failure();
  ClientSession client(server);
  ASSERT_EQ(client.openCode(), 0) << client.ErrorText();
  const PKIServerHandle h = client.handle();
  // The inner lambda fetches certificate 2 into the client's output buffer and returns a copy,
  // which lives until the call ends. Without the copy, the input and the result of the encryption
  // would share one buffer.
  ASSERT_EQ(SOF_PubKeyEncrypt(
                h,
                [&] {
                  EXPECT_EQ(SOF_GetServerCertificate(h, 2, client.Output(), client.Error()), 0);
                  return client.OutputText();
                }()
                    .c_str(),
                "secret", client.Output(), client.Error()),
            0);
  const std::string sealed = client.OutputText();
  ASSERT_EQ(SOF_CreateTimeStampRequest(h, "stamp me", client.Output(), client.Error()), 0);
  const std::string request = client.OutputText();

  const struct {
    const char* name;
    std::function<int()> call;
    int failure;
  } kOperations[] = {
      {"SignData", [&] { return SOF_SignData(h, "data", client.Output(), client.Error()); }, 50},
      {"SignDataByP7", [&] { return SOF_SignDataByP7(h, "data", client.Output(), client.Error()); },
       204},
      {"SignDataXML",
       [&] { return SOF_SignDataXML(h, "<a>b</a>", client.Output(), client.Error()); }, 226},
      {"CreateTimeStampResponse",
       [&] {
         return SOF_CreateTimeStampResponse(h, request.c_str(), client.Output(), client.Error());
       },
       243},
      {"PriKeyDecrypt",
       [&] { return SOF_PriKeyDecrypt(h, sealed.c_str(), client.Output(), client.Error()); },
       kPriKeyDecryptFailed},
  };
  const std::string breaker = server.SoftHsmConf() + ".fail";
  // The passes give a baseline, the failure and the recovery, all on one connection, so a server
  // that dropped the session or kept a dead token handle would fail in the third. The module is
  // switched by the presence of the .fail file; on the first pass there is none to remove, and the
  // result of remove is ignored.
  for (const bool broken : {false, true, false}) {
    if (broken) {
      WriteTemp(server.DataDir() + "/..", "softhsm2.conf.fail", "");
    } else {
      std::remove(breaker.c_str());
    }
    for (const auto& operation : kOperations) {
      SCOPED_TRACE(std::string(operation.name) + (broken ? " while broken" : ""));
      EXPECT_EQ(operation.call(), broken ? operation.failure : 0) << client.ErrorText();
    }
  }
}

}  // namespace
}  // namespace tarsel::testing
