// tarsel-server renew, the reload that serves what it made, and the warning
// of certificates that expire soon.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "client_session.h"

namespace tarsel::testing {
namespace {

// The exit status of `tarsel-server ARGS`, with what it printed in `*out`.
int RunServer(const std::string& args, std::string* out = nullptr) {
  const int status = Shell("(" + ServerBinary() + " " + args + " 2>&1)", out);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Renew(const ServerProcess& server, const std::string& args, std::string* out = nullptr) {
  return RunServer("renew '" + server.DataDir() + "' " + args, out);
}

// Base64 DER, as the server sends a certificate.
std::string CertificateFileText(const std::string& path) {
  std::string text;
  Shell("openssl x509 -in '" + path + "' -outform DER | base64 -w0", &text);
  return text;
}

// The certificate a TLS listener presents, as CertificateFileText gives it.
std::string TlsPeerCertificate(const ServerProcess& server) {
  std::string text;
  Shell("openssl s_client -connect 127.0.0.1:" + std::to_string(server.TlsPort()) +
            " </dev/null 2>/dev/null | openssl x509 -outform DER | base64 -w0",
        &text);
  return text;
}

// Every file of the directory with its mode and digest.
std::string Snapshot(const std::string& dir) {
  std::string listing;
  Shell("cd '" + dir +
            "' && find . -printf '%p %m\\n' | sort && find . -type f | sort | "
            "xargs sha256sum",
        &listing);
  return listing;
}

// What was made with the old keys before a renewal, to be checked after it.
struct OldWork {
  std::string signCert;
  std::string signature;
  std::string signedData;
  std::string stampedData;
  std::string stamp;
  std::string ciphertext;
};

class RenewTest : public ::testing::Test, protected SessionCalls {
 protected:
  static ServerOptions Options() {
    ServerOptions options;
    options.tls = true;
    // Renew keeps a token's key: that case has a test of its own.
    options.tokenKeys = false;
    return options;
  }
  void SetUp() override {
    server_ = std::make_unique<ServerProcess>(Options());
    OpenSession(*server_);
  }
  void TearDown() override { client_.reset(); }
  std::string Path(const std::string& name) const { return server_->DataDir() + "/" + name; }

  int VerifySignature(const std::string& cert, const std::string& data,
                      const std::string& signature) {
    return SOF_VerifySignedData(client_->handle(), cert.c_str(), data.c_str(), signature.c_str(),
                                client_->Error());
  }
  int VerifyStamp(const std::string& data, const std::string& stamp) {
    return SOF_VerifyTimeStamp(client_->handle(), data.c_str(), stamp.c_str(), client_->Error());
  }

  // A signature, PKCS#7 signed data, a time stamp whose request left out
  // certReq (so that it names its signer by hash alone) and a ciphertext
  // for the encryption key.
  OldWork MakeOldWork() {
    OldWork work;
    work.signCert = ServerCert(kSignSelector);
    work.signature = Text(SOF_SignData, "signed before").text;
    work.signedData = Text(SOF_SignDataByP7, "signed data before").text;
    work.stampedData = "stamped before";
    const std::string dataFile = WriteTemp(server_->DataDir(), "stamped.txt", work.stampedData);
    EXPECT_EQ(Shell("openssl ts -query -data '" + dataFile + "' -sha256 -out '" + dataFile +
                    ".tsq' 2>&1"),
              0);
    const Outcome stamp = Text(SOF_CreateTimeStampResponse, Base64(ReadFile(dataFile + ".tsq")));
    EXPECT_EQ(stamp.code, 0) << stamp.text;
    work.stamp = stamp.text;
    const std::string encryptCert = ServerCert(kEncryptSelector);
    EXPECT_EQ(SOF_PubKeyEncrypt(client_->handle(), encryptCert.c_str(), "secret before",
                                client_->Output(), client_->Error()),
              0)
        << client_->ErrorText();
    work.ciphertext = client_->OutputText();
    return work;
  }
  void ExpectOldWorkVerifies(const OldWork& work) {
    EXPECT_EQ(VerifySignature(work.signCert, "signed before", work.signature), 0)
        << client_->ErrorText();
    EXPECT_EQ(
        SOF_VerifySignedDataByP7(client_->handle(), work.signedData.c_str(), client_->Error()), 0)
        << client_->ErrorText();
    EXPECT_EQ(VerifyStamp(work.stampedData, work.stamp), 0) << client_->ErrorText();
  }

  std::unique_ptr<ServerProcess> server_;
};

// Each certificate renewed, with or without a new key, is served after
// SIGHUP, the old one kept in retired/; what the old keys made still
// verifies, after the reload and after a restart on the directory.
TEST_F(RenewTest, EachCertificateIsServedAfterSighupAndOldWorkStillVerifies) {
  const OldWork work = MakeOldWork();
  const struct {
    const char* name;
    // 0 for the TLS listener's.
    int selector;
    bool newKey;
  } cases[] = {
      {"sign", kSignSelector, true},
      {"encrypt", kEncryptSelector, false},
      {"tsa", kTsaSelector, true},
      {"tls", 0, true},
  };
  auto served = [&](int selector) {
    return selector == 0 ? TlsPeerCertificate(*server_) : ServerCert(selector);
  };
  std::vector<std::string> before;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    before.push_back(served(c.selector));
    ASSERT_EQ(before.back(), CertificateFileText(Path(c.name + std::string(".pem"))));
    std::string out;
    ASSERT_EQ(
        Renew(*server_, std::string("--cert ") + c.name + (c.newKey ? " --new-key" : ""), &out), 0)
        << out;
    std::string retired;
    Shell("ls '" + Path("retired") + "'", &retired);
    EXPECT_NE(retired.find(std::string(c.name) + "-"), std::string::npos) << retired;
    // The old key is kept only when a new one replaced it.
    EXPECT_EQ(Shell("ls '" + Path("retired") + "'/" + c.name + "-*.key >/dev/null 2>&1") == 0,
              c.newKey)
        << retired;
  }
  server_->Signal(SIGHUP);
  ASSERT_TRUE(LogShows(*server_, "reloaded ", 1)) << server_->Log();
  OpenSession(*server_);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string now = served(cases[i].selector);
    EXPECT_EQ(now, CertificateFileText(Path(cases[i].name + std::string(".pem"))));
    EXPECT_NE(now, before[i]);
  }
  ExpectOldWorkVerifies(work);
  // The new signing key signs, and the old certificate no longer fits it.
  const std::string signature = Text(SOF_SignData, "signed after").text;
  EXPECT_EQ(VerifySignature(ServerCert(kSignSelector), "signed after", signature), 0)
      << client_->ErrorText();
  EXPECT_NE(VerifySignature(work.signCert, "signed after", signature), 0);
  // The encryption key stayed: what was encrypted for it still opens.
  char* plain = client_->Output();
  EXPECT_EQ(SOF_PriKeyDecrypt(client_->handle(), work.ciphertext.c_str(), plain, client_->Error()),
            0)
      << client_->ErrorText();
  EXPECT_EQ(std::string(plain, 13), "secret before");

  client_.reset();
  ASSERT_EQ(server_->Stop(), 0);
  ServerProcess restarted(Options(), server_->DataDir());
  ASSERT_NO_FATAL_FAILURE(OpenSession(restarted));
  ExpectOldWorkVerifies(work);
  client_.reset();
}

// A pair that does not load fails the reload by name and leaves the old
// pairs serving; the next good reload takes the new set.
TEST_F(RenewTest, ABrokenPairFailsTheReloadAndTheOldSetServesOn) {
  const std::string signCert = ServerCert(kSignSelector);
  const struct {
    const char* name;
    const char* file;
    std::string bytes;
    const char* logged;
  } cases[] = {
      {"a certificate of another key", "sign.pem", ReadFile(Path("encrypt.pem")),
       "does not belong"},
      {"a key that is not one", "sign.key", "not a key\n", "sign.key"},
      {"a retired certificate that is not one", "retired/tsa-00.pem", "not a certificate\n",
       "tsa-00.pem"},
  };
  ASSERT_EQ(Renew(*server_, "--cert sign --new-key"), 0);
  int failures = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string saved = ReadFile(Path(c.file));
    WriteTemp(server_->DataDir(), c.file, c.bytes);
    server_->Signal(SIGHUP);
    ASSERT_TRUE(LogShows(*server_, "reload failed: ", ++failures)) << server_->Log();
    EXPECT_TRUE(server_->LogShows(c.logged)) << server_->Log();
    EXPECT_EQ(ServerCert(kSignSelector), signCert);
    const std::string signature = Text(SOF_SignData, "still signing").text;
    EXPECT_EQ(VerifySignature(signCert, "still signing", signature), 0) << client_->ErrorText();
    if (saved.empty()) {
      Shell("rm -f '" + Path(c.file) + "'");
    } else {
      WriteTemp(server_->DataDir(), c.file, saved);
    }
  }
  server_->Signal(SIGHUP);
  ASSERT_TRUE(LogShows(*server_, "reloaded ", 1)) << server_->Log();
  EXPECT_EQ(ServerCert(kSignSelector), CertificateFileText(Path("sign.pem")));
  EXPECT_NE(ServerCert(kSignSelector), signCert);
}

// What renew refuses leaves the directory as it was, byte for byte.
TEST(Renew, ARefusalLeavesEveryFileAsItWas) {
  ServerOptions options;
  options.tokenKeys = false;
  ServerProcess server(options);
  ASSERT_TRUE(server.Started()) << server.Failure();
  const std::string dir = server.DataDir();
  const struct {
    const char* name;
    const char* spoil;
    const char* args;
    int status;
    const char* says;
  } cases[] = {
      {"the root CA's key kept offline", "rm root-ca.key", "--cert sign", 1, "root-ca.key"},
      {"a root CA key that is not one", "echo garbage > root-ca.key", "--cert tsa --new-key", 1,
       "root-ca.key"},
      {"a root CA key that is a FIFO", "rm root-ca.key && mkfifo root-ca.key", "--cert tls", 1,
       "root-ca.key"},
      {"an unknown certificate", "true", "--cert root", 2, "root"},
      {"no days", "true", "--cert sign --days 0", 2, "--days"},
      // Last: it stays spoilt. A link planted as retired/ would take a
      // second name of the old key wherever it points.
      {"a retired/ that is a link", "mkdir .elsewhere && ln -s .elsewhere retired",
       "--cert sign --new-key", 1, "retired"},
  };
  const std::string rootKey = ReadFile(dir + "/root-ca.key");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Shell("cd '" + dir + "' && " + c.spoil), 0);
    const std::string before = Snapshot(dir);
    std::string out;
    EXPECT_EQ(RunServer("renew '" + dir + "' " + c.args, &out), c.status) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    EXPECT_EQ(Snapshot(dir), before);
    Shell("rm -f '" + dir + "/root-ca.key'");
    WriteTemp(dir, "root-ca.key", rootKey);
  }
}

// A key in a token stays there: renew issues its certificate anew, the
// reload serves it with the token's key, and --new-key is refused.
TEST(Renew, AKeyInATokenIsKeptAndANewOneRefused) {
  ServerOptions options;
  options.tokenKeys = true;
  ServerProcess server(options);
  ASSERT_TRUE(server.Started()) << server.Failure();
  ASSERT_TRUE(server.InToken());
  const std::string before = Snapshot(server.DataDir());
  std::string out;
  EXPECT_EQ(Renew(server, "--cert sign --new-key", &out), 1) << out;
  EXPECT_NE(out.find("PKCS#11 token"), std::string::npos) << out;
  EXPECT_EQ(Snapshot(server.DataDir()), before);

  ASSERT_EQ(Renew(server, "--cert sign", &out), 0) << out;
  server.Signal(SIGHUP);
  ASSERT_TRUE(LogShows(server, "reloaded ", 1)) << server.Log();
  ClientSession client(server);
  ASSERT_EQ(client.openCode(), 0) << client.ErrorText();
  ASSERT_EQ(
      SOF_GetServerCertificate(client.handle(), kSignSelector, client.Output(), client.Error()), 0);
  const std::string cert = client.OutputText();
  EXPECT_EQ(cert, CertificateFileText(server.DataDir() + "/sign.pem"));
  ASSERT_EQ(SOF_SignData(client.handle(), "in the token", client.Output(), client.Error()), 0)
      << client.ErrorText();
  const std::string signature = client.OutputText();
  EXPECT_EQ(SOF_VerifySignedData(client.handle(), cert.c_str(), "in the token", signature.c_str(),
                                 client.Error()),
            0)
      << client.ErrorText();
}

// From 30 days before a certificate expires, the start and each reload warn
// of it by name; one further off is not named.
TEST(ExpiryWarning, NamesACertificateThatExpiresWithinThirtyDays) {
  ServerOptions options;
  options.tokenKeys = false;
  options.tls = true;
  ServerProcess made(options);
  ASSERT_TRUE(made.Started()) << made.Failure();
  ASSERT_EQ(RunServer("renew '" + made.DataDir() + "' --cert sign --days 10"), 0);
  ASSERT_EQ(RunServer("renew '" + made.DataDir() + "' --cert tls --days 10"), 0);
  ASSERT_EQ(RunServer("renew '" + made.DataDir() + "' --cert tsa --days 40"), 0);
  ASSERT_EQ(made.Stop(), 0);

  ServerProcess server(options, made.DataDir());
  ASSERT_TRUE(server.Started()) << server.Failure();
  const std::string warning = "the sign certificate expires in 10 days";
  ASSERT_TRUE(LogShows(server, warning, 1)) << server.Log();
  EXPECT_TRUE(LogShows(server, "the tls certificate expires in 10 days", 1)) << server.Log();
  EXPECT_NE(server.Log().find("renew " + made.DataDir() + " --cert sign"), std::string::npos)
      << server.Log();
  server.Signal(SIGHUP);
  EXPECT_TRUE(LogShows(server, warning, 2)) << server.Log();
  EXPECT_EQ(server.Log().find("the tsa certificate"), std::string::npos) << server.Log();
  EXPECT_EQ(server.Log().find("the root certificate"), std::string::npos) << server.Log();
}

}  // namespace
}  // namespace tarsel::testing
