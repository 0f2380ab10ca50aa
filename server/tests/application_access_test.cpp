// Applications against a started server: what each token opens and may do,
// its rate, its expiry, and what `tarsel-server app` and a SIGHUP change for
// connections already open.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "client_session.h"

namespace tarsel::testing {
namespace {

// Upper-case hex, two digits a byte: 0x0a becomes "0A". The case matters, because the tests look
// for this text in the applications file as it stands. The buffer of three holds two digits and
// the terminating null.
std::string Sha256Hex(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::string hex;
  char pair[3];
  for (const unsigned char byte : digest) {
    std::snprintf(pair, sizeof pair, "%02X", byte);
    hex += pair;
  }
  return hex;
}

// Drops one final newline, then takes what follows the last one left: "added\nTOKEN\n" gives
// "TOKEN". Text of a single line comes back whole, and empty text stays empty.
std::string LastLine(const std::string& text) {
  std::string trimmed = text;
  if (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
  const std::size_t newline = trimmed.rfind('\n');
  return newline == std::string::npos ? trimmed : trimmed.substr(newline + 1);
}

class ApplicationsTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the tests need not check that
  // the server started.
  void SetUp() override { ASSERT_TRUE(server_->Started()) << server_->Failure(); }

  static ServerOptions Options() {
    ServerOptions options;
    options.keyType = "ec";
    return options;
  }

  // Runs `tarsel-server app ARGS` on the server's directory; its standard
  // output, or empty when it failed.
  std::string App(const std::string& args) {
    std::string out;
    const int status =
        Shell(ServerBinary() + " app " + args + " --data-dir '" + server_->DataDir() + "'", &out);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string. A failed command therefore marks the test failed and hands
    // on an empty string.
    EXPECT_EQ(status, 0) << args << ": " << out;
    return status == 0 ? out : std::string();
  }
  // Adds the application; its token.
  std::string Add(const std::string& args) { return LastLine(App("add " + args)); }

  // SIGHUP, then waits for the reload's line.
  void Reload() {
    // The log keeps the lines of earlier reloads, so the count to wait for grows with each call;
    // with a fixed 1, a second Reload would be satisfied by the first one's line. Changes made by
    // App take effect in the running server after this, not before.
    server_->Signal(SIGHUP);
    ASSERT_TRUE(LogShows(*server_, "reloaded ", ++reloads_)) << server_->Log();
  }

  // The session is a temporary that ends with this statement, so the check leaves no session
  // behind to affect later steps.
  int OpenCode(const std::string& token) { return ClientSession(*server_, token).openCode(); }

  // GoogleTest builds a new fixture for each test, so every test has its own server process and
  // directory, and the reload count starts again at 0.
  std::unique_ptr<ServerProcess> server_ = std::make_unique<ServerProcess>(Options());
  int reloads_ = 0;
};

using Call = std::function<int(ClientSession&)>;

// Has the shape of Call, so that it can stand in the table of cases beside the lambdas; it asks
// for 8 random bytes.
int Random(ClientSession& s) {
  return SOF_GenRandom(s.handle(), 8, s.Output(), s.Error());
}

TEST_F(ApplicationsTest, AddPrintsTheTokenAloneOnTheLastLineAndTheFileHoldsOnlyItsHash) {
  const std::string out = App("add billing --allow sign,verify --rate 10/20 --expires 2999-01-01");
  const std::string token = LastLine(out);
  EXPECT_EQ(token.size(), 64u) << out;
  EXPECT_EQ(token.find_first_not_of("0123456789ABCDEF"), std::string::npos) << out;
  // The first and the last occurrence are at the same place only when the token is printed once.
  EXPECT_EQ(out.find(token), out.rfind(token)) << "printed once: " << out;
  const std::string path = server_->DataDir() + "/applications.json";
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask keeps the permission bits and drops the file type that st_mode also carries. The file
  // must be readable and writable by its owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::string listing;
  // Plain ls hides names that begin with a dot, which a leftover temporary file would have; -A
  // shows them.
  Shell("ls -A '" + server_->DataDir() + "'", &listing);
  EXPECT_EQ(listing.find(".applications.json."), std::string::npos) << "a temporary file left";
  const std::string file = ReadFile(path);
  // The token itself must be absent and its digest present. Further down, the listing must not
  // show even the digest.
  EXPECT_EQ(file.find(token), std::string::npos) << file;
  EXPECT_NE(file.find(Sha256Hex(token)), std::string::npos) << file;

  const std::string listed = App("list");
  EXPECT_NE(listed.find("billing"), std::string::npos) << listed;
  EXPECT_NE(listed.find("sign,verify"), std::string::npos) << listed;
  EXPECT_EQ(listed.find(Sha256Hex(token)), std::string::npos) << listed;
}

TEST_F(ApplicationsTest, ATokenOpensForItsApplicationWhichMayUseItsFamiliesAndNoOthers) {
  // The two applications share no family, so each call in the table that one may make is refused
  // to the other. One reload picks up both additions.
  const std::string signer = Add("signer --allow sign,random");
  const std::string checker = Add("checker --allow verify,certificates");
  Reload();
  ClientSession signing(*server_, signer);
  ClientSession checking(*server_, checker);
  ASSERT_EQ(signing.openCode(), 0) << signing.ErrorText();
  ASSERT_EQ(checking.openCode(), 0) << checking.ErrorText();
  // Each session makes here what the verify calls need and the other could not: the signer may not
  // ask for certificates, and the checker may not sign.
  ASSERT_EQ(SOF_SignData(signing.handle(), "data", signing.Output(), signing.Error()), 0)
      << signing.ErrorText();
  const std::string signature = signing.OutputText();
  ASSERT_EQ(SOF_GetServerCertificate(checking.handle(), 1, checking.Output(), checking.Error()), 0)
      << checking.ErrorText();
  const std::string cert = checking.OutputText();

  const Call sign = [](ClientSession& s) {
    return SOF_SignData(s.handle(), "data", s.Output(), s.Error());
  };
  const Call verify = [&](ClientSession& s) {
    return SOF_VerifySignedData(s.handle(), cert.c_str(), "data", signature.c_str(), s.Error());
  };
  const Call validate = [&](ClientSession& s) {
    return SOF_ValidateCert(s.handle(), cert.c_str(), s.Error());
  };
  // The text need not be real ciphertext, since the one case that sends it expects to be refused
  // for its family.
  const Call decrypt = [](ClientSession& s) {
    return SOF_PriKeyDecrypt(s.handle(), "AAAA", s.Output(), s.Error());
  };
  const struct {
    const char* name;
    // A reference, so all cases run on the same two connections. Allowed calls that come after
    // refused ones thus also show that a refusal does not end the session.
    ClientSession& session;
    Call call;
    int code;
  } cases[] = {
      {"signer signs", signing, sign, 0},
      {"signer asks for random bytes", signing, Random, 0},
      {"signer verifies", signing, verify, kNotPermitted},
      {"signer validates", signing, validate, kNotPermitted},
      {"signer decrypts", signing, decrypt, kNotPermitted},
      {"checker verifies", checking, verify, 0},
      {"checker validates", checking, validate, 0},
      {"checker signs", checking, sign, kNotPermitted},
      {"checker asks for random bytes", checking, Random, kNotPermitted},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(c.session), c.code) << c.name << ": " << c.session.ErrorText();
    if (c.code == kNotPermitted) {
      EXPECT_NE(c.session.ErrorText().find("(operation not permitted for this application)"),
                std::string::npos)
          << c.session.ErrorText();
    }
  }
  // The signer's last three cases in the table were refusals, so this call shows that its
  // connection outlived them.
  EXPECT_EQ(SOF_SignData(signing.handle(), "more", signing.Output(), signing.Error()), 0)
      << "a refused family leaves the connection open: " << signing.ErrorText();
}

// The bucket holds 3 and refills one request in 1000 s: the fourth request
// is over the rate whichever connection sends it, and a reload that keeps
// the application keeps its bucket.
TEST_F(ApplicationsTest, ARequestBeyondTheRateIsRefusedOnAnyConnectionAndAfterAReload) {
  const std::string token = Add("metered --allow random --rate 0.001/3");
  Reload();
  // Two connections with one token, to show that the bucket belongs to the application and not to
  // the connection.
  ClientSession first(*server_, token);
  ClientSession second(*server_, token);
  ASSERT_EQ(first.openCode(), 0) << first.ErrorText();
  ASSERT_EQ(second.openCode(), 0) << second.ErrorText();
  // The calls alternate: first, second, first bring the level from 3 to 0, so the fourth is
  // refused although its own connection has made just one call before.
  EXPECT_EQ(Random(first), 0) << first.ErrorText();
  EXPECT_EQ(Random(second), 0) << second.ErrorText();
  EXPECT_EQ(Random(first), 0) << first.ErrorText();
  EXPECT_EQ(Random(second), kRateExceeded) << second.ErrorText();
  EXPECT_NE(second.ErrorText().find("(rate exceeded)"), std::string::npos) << second.ErrorText();
  EXPECT_EQ(Random(first), kRateExceeded) << "the connection stays open: " << first.ErrorText();

  Reload();
  // At 0.001 a second even ten seconds refill only 0.01 of a request, so a success here could only
  // mean that the reload had handed out a new bucket.
  EXPECT_EQ(Random(first), kRateExceeded) << first.ErrorText();
  ClientSession others(*server_);
  ASSERT_EQ(others.openCode(), 0) << others.ErrorText();
  EXPECT_EQ(Random(others), 0) << "another application has no rate: " << others.ErrorText();
}

TEST_F(ApplicationsTest, BothTokensOpenWhileRotatingAndARetiredOneEndsItsConnections) {
  const std::string older = Add("rotating --allow random");
  Reload();
  // Opened with the older token before the rotation and kept open, so that retiring the token
  // later can be seen to end a live connection.
  ClientSession early(*server_, older);
  ASSERT_EQ(early.openCode(), 0) << early.ErrorText();
  const std::string newer = LastLine(App("rotate rotating"));
  ASSERT_EQ(newer.size(), 64u);
  Reload();
  // After the rotation both tokens are good, which lets clients change over one by one.
  EXPECT_EQ(OpenCode(older), 0);
  EXPECT_EQ(OpenCode(newer), 0);
  ClientSession late(*server_, newer);
  ASSERT_EQ(late.openCode(), 0) << late.ErrorText();
  EXPECT_EQ(Random(early), 0) << early.ErrorText();

  std::string refused;
  // Calls Shell directly because App expects success. The redirection brings standard error into
  // the text, so a failed check shows what the command said.
  EXPECT_NE(
      Shell(ServerBinary() + " app rotate rotating --data-dir '" + server_->DataDir() + "' 2>&1",
            &refused),
      0)
      << "a third token: " << refused;
  App("retire-token rotating");
  Reload();
  EXPECT_EQ(OpenCode(older), kOpenRefused);
  EXPECT_EQ(OpenCode(newer), 0);
  // The first call after the reload is answered with the refusal, and the next finds the
  // connection closed. The order of the two checks matters, since the refusal is given once.
  EXPECT_EQ(Random(early), kOpenRefused) << early.ErrorText();
  EXPECT_GE(Random(early), 100) << "closed after the refusal: " << early.ErrorText();
  // This session opened with the newer token, so it goes on although it belongs to the same
  // application: what counts is the token a connection opened with.
  EXPECT_EQ(Random(late), 0) << late.ErrorText();
}

TEST_F(ApplicationsTest, RemovingAnApplicationEndsItsConnectionsAndNoOtherOnes) {
  const std::string gone = Add("gone --allow random");
  const std::string stays = Add("stays --allow random");
  Reload();
  // All three sessions open before the removal, so the reload is what ends the first one, and the
  // other two show that it ends no more than that.
  ClientSession ofGone(*server_, gone);
  ClientSession ofStays(*server_, stays);
  ClientSession ofDefault(*server_);
  for (ClientSession* session : {&ofGone, &ofStays, &ofDefault}) {
    ASSERT_EQ(session->openCode(), 0) << session->ErrorText();
  }
  App("remove gone");
  Reload();
  EXPECT_EQ(Random(ofGone), kOpenRefused) << ofGone.ErrorText();
  EXPECT_GE(Random(ofGone), 100) << "closed after the refusal: " << ofGone.ErrorText();
  EXPECT_EQ(Random(ofStays), 0) << ofStays.ErrorText();
  EXPECT_EQ(Random(ofDefault), 0) << ofDefault.ErrorText();
  // A new open with the removed token is refused too, not just the connection that was already
  // there.
  EXPECT_EQ(OpenCode(gone), kOpenRefused);
}

TEST_F(ApplicationsTest, AnApplicationPastItsExpiryIsRefusedAtTheOpen) {
  const std::string expired = "1111111111111111111111111111111111111111111111111111111111111111";
  const std::string current = "2222222222222222222222222222222222222222222222222222222222222222";
  // Builds one entry of the list by hand, with the token's digest in place of the token, so the
  // tests can open with tokens whose text they chose.
  auto entry = [](const char* name, const std::string& token, const char* expires) {
    return std::string("{\"name\": \"") + name + R"(", "allow": ["all"], "tokens": [{"sha256": ")" +
           Sha256Hex(token) + R"("}], "expires": ")" + expires + "\"}";
  };
  // Replaces the whole list, so the default application goes with it, which the last check relies
  // on. The expiries also cover both forms, a full UTC time and a day alone.
  WriteTemp(server_->DataDir(), "applications.json",
            "{\"applications\": [" + entry("expired", expired, "2020-01-01T00:00:00Z") + ", " +
                entry("current", current, "2999-01-01") + "]}\n");
  Reload();
  ClientSession refused(*server_, expired);
  EXPECT_EQ(refused.openCode(), kOpenRefused);
  EXPECT_NE(refused.ErrorText().find("has expired"), std::string::npos) << refused.ErrorText();
  EXPECT_EQ(OpenCode(current), 0);
  EXPECT_EQ(OpenCode(server_->Token()), kOpenRefused) << "the list no longer holds default";
}

TEST_F(ApplicationsTest, AListThatDoesNotParseAtSighupLeavesTheOldOneServing) {
  const std::string kept = Add("kept --allow random");
  Reload();
  WriteTemp(server_->DataDir(), "applications.json", "{\"applications\": [\n  {\"name\": }\n]}\n");
  server_->Signal(SIGHUP);
  ASSERT_TRUE(LogShows(*server_, "reload failed: ", 1)) << server_->Log();
  EXPECT_NE(server_->Log().find("applications.json: parse error at line 2"), std::string::npos)
      << server_->Log();
  // Both the added application and the default one must still open, so the failed reload dropped
  // nothing from the list in use.
  EXPECT_EQ(OpenCode(kept), 0);
  EXPECT_EQ(OpenCode(server_->Token()), 0);
}

// A directory made before applications: its app-token opens for every
// family, and the first `app add` keeps it so.
TEST(ApplicationsWithoutAList, AppTokenIsTheOneApplicationAndStaysSoAfterAnAdd) {
  ServerOptions options;
  options.keyType = "ec";
  // Removes the list after the directory is made and before the server reads it, so the server
  // starts with the app-token alone.
  options.beforeServe = [](const std::string& dir) {
    std::remove((dir + "/applications.json").c_str());
  };
  ServerProcess server(options);
  ASSERT_TRUE(server.Started()) << server.Failure();
  ClientSession before(server);
  ASSERT_EQ(before.openCode(), 0) << before.ErrorText();
  EXPECT_EQ(Random(before), 0) << before.ErrorText();
  EXPECT_EQ(SOF_SignData(before.handle(), "data", before.Output(), before.Error()), 0)
      << before.ErrorText();

  std::string out;
  ASSERT_EQ(
      Shell(ServerBinary() + " app add added --allow random --data-dir '" + server.DataDir() + "'",
            &out),
      0);
  server.Signal(SIGHUP);
  ASSERT_TRUE(LogShows(server, "reloaded ", 1)) << server.Log();
  // The last line of the command's output is the new token; its opening shows that the list made
  // by the add was loaded.
  EXPECT_EQ(ClientSession(server, LastLine(out)).openCode(), 0);
  // A session with no token given must still sign after the add, a family the added application
  // was not given, so the old token kept its rights. The session opened before the add goes on
  // working as well.
  ClientSession after(server);
  ASSERT_EQ(after.openCode(), 0) << after.ErrorText();
  EXPECT_EQ(SOF_SignData(after.handle(), "data", after.Output(), after.Error()), 0)
      << after.ErrorText();
  EXPECT_EQ(Random(before), 0) << before.ErrorText();
}

}  // namespace
}  // namespace tarsel::testing
