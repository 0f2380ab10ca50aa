// The audit trail of a running server: a line for each request a handler
// answered, checkpoints signed with the server's signing key (in a file or
// a token), rotation on SIGHUP, a restart on the same file, and a file
// removed under a server that must audit every answer.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "client_session.h"
#include "support/temp_dir.h"

namespace tarsel::testing {
namespace {

using Json = nlohmann::json;

std::vector<std::string> LinesOf(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Sha256Hex(const std::string& bytes) {
  const std::string path =
      WriteTemp("/tmp", "tarsel-audit-digest-" + std::to_string(::getpid()), bytes);
  std::string out;
  Shell("sha256sum " + path, &out);
  ::unlink(path.c_str());
  return out.substr(0, 64);
}

struct Verified {
  int status;
  std::string output;
};

class AuditTrailTest : public ::testing::Test, protected SessionCalls {
 protected:
  void TearDown() override {
    client_.reset();
    // The first made the data directory, which the others share.
    while (!servers_.empty()) servers_.pop_back();
  }

  void Serve(std::vector<std::string> extra = {}) {
    ServerOptions options;
    options.serveArgs = {"--audit-log", path_, "--instance", "audit-test"};
    options.serveArgs.insert(options.serveArgs.end(), extra.begin(), extra.end());
    servers_.push_back(dataDir_.empty() ? std::make_unique<ServerProcess>(options)
                                        : std::make_unique<ServerProcess>(options, dataDir_));
    server_ = servers_.back().get();
    ASSERT_TRUE(server_->Started()) << server_->Failure();
    dataDir_ = server_->DataDir();
    OpenSession(*server_);
  }

  void StopServer() {
    client_.reset();
    EXPECT_EQ(server_->Stop(), 0);
  }

  int Sign(const std::string& data) { return SOF_SignData(h(), data.c_str(), out(), err()); }

  Verified Verify(const std::string& files, const std::string& certs = "sign.pem") const {
    Verified verified;
    std::string given;
    for (std::size_t at = 0; at < certs.size();) {
      const std::size_t space = std::min(certs.find(' ', at), certs.size());
      given += " --cert " + dataDir_ + "/" + certs.substr(at, space - at);
      at = space + 1;
    }
    const int status = Shell(ServerBinary() + " audit verify " + files + given, &verified.output);
    verified.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return verified;
  }

  // A server started on path_ that must refuse to start, saying why.
  void ExpectRefusedSaying(const std::string& reason) const {
    ServerOptions options;
    options.serveArgs = {"--audit-log", path_};
    ServerProcess refused(options, dataDir_);
    EXPECT_FALSE(refused.Started());
    EXPECT_NE(refused.Failure().find("audit log " + path_ + reason), std::string::npos)
        << refused.Failure();
  }

  const TempDir scratch_{"tarsel-audit-trail"};
  const std::string dir_ = scratch_.Root();
  const std::string path_ = dir_ + "/audit.log";
  std::string dataDir_;
  std::vector<std::unique_ptr<ServerProcess>> servers_;
  ServerProcess* server_ = nullptr;
};

TEST_F(AuditTrailTest, RecordsWhatEachHandlerAnsweredAndVerifiesAfterAStop) {
  Serve();
  ASSERT_EQ(Sign("pay 100 to alice"), 0) << Err();
  const std::string signature = Out();
  EXPECT_EQ(SOF_GenRandom(h(), 70000, out(), err()), kBadRandomLength);
  const std::string refusal = Err();
  ASSERT_EQ(SOF_CreateTimeStampRequest(h(), "a contract", out(), err()), 0) << Err();
  const std::string tsRequest = Out();
  ASSERT_EQ(SOF_CreateTimeStampResponse(h(), tsRequest.c_str(), out(), err()), 0) << Err();
  const std::string tsResponse = Out();
  ASSERT_EQ(SOF_GetTimeStampInfo(h(), tsResponse.c_str(), 3, out(), err()), 0) << Err();
  const std::string tsSerial = Out();
  const std::string signingCert = ServerCert(1);
  ASSERT_EQ(SOF_GetCertInfo(h(), signingCert.c_str(), 2, out(), err()), 0) << Err();
  const std::string certSerial = Out();
  StopServer();

  const std::vector<std::string> lines = LinesOf(path_);
  // Seven requests and the stop's checkpoint; the open is no handler's.
  ASSERT_EQ(lines.size(), 8u);
  std::vector<Json> parsed;
  for (const std::string& line : lines) parsed.push_back(Json::parse(line));
  const Json& sign = parsed[0];
  EXPECT_EQ(sign["seq"], 1);
  EXPECT_EQ(sign["operation"], "SignData");
  EXPECT_EQ(sign["opcode"], 14);
  EXPECT_EQ(sign["code"], 0);
  EXPECT_EQ(sign["instance"], "audit-test");
  // The one application init makes holds the data directory's token.
  EXPECT_EQ(sign["application"], "default");
  EXPECT_EQ(sign["tls"], server_->Address().rfind("tls://", 0) == 0);
  EXPECT_EQ(sign["peer"].get<std::string>().rfind("127.0.0.1:", 0), 0u);
  EXPECT_EQ(sign["params"], Json::array({Sha256Hex("pay 100 to alice")}));
  EXPECT_EQ(sign["answer"], Sha256Hex(signature));
  EXPECT_FALSE(sign.contains("issued"));
  EXPECT_EQ(parsed[1]["code"], kBadRandomLength);
  EXPECT_EQ(parsed[1]["answer"], Sha256Hex(refusal + '\0'));
  EXPECT_EQ(parsed[3]["operation"], "CreateTimeStampResponse");
  EXPECT_EQ(parsed[3]["issued"], tsSerial);
  EXPECT_EQ(parsed[5]["operation"], "GetServerCertificate");
  EXPECT_EQ(parsed[5]["issued"], certSerial);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(parsed[i]["prev"], Sha256Hex(lines[i - 1])) << i;
  }
  EXPECT_EQ(parsed.back()["checkpoint"]["signer"], certSerial);

  const Verified verified = Verify(path_);
  EXPECT_EQ(verified.status, 0) << verified.output;
  EXPECT_EQ(verified.output, "intact: checked 8 lines and 1 checkpoint in 1 file\n");

  std::vector<std::string> changed = lines;
  changed[0].replace(changed[0].find("SignData"), 8, "SignFile");
  std::ofstream(dir_ + "/changed.log") << changed[0] << "\n" << changed[1] << "\n";
  const Verified tampered = Verify(dir_ + "/changed.log");
  EXPECT_EQ(tampered.status, 1);
  EXPECT_NE(tampered.output.find(dir_ + "/changed.log:1: changed"), std::string::npos)
      << tampered.output;
  EXPECT_EQ(Verify(dir_ + "/missing.log").status, 2);
  // A certificate that cannot be read checks nothing: a usage error, not a verdict.
  EXPECT_EQ(Verify(dir_ + "/changed.log", "missing.pem").status, 2);
}

TEST_F(AuditTrailTest, HangupReopensTheMovedFilesPathAndARestartContinuesTheChain) {
  Serve();
  ASSERT_EQ(Sign("before the rotation"), 0) << Err();
  const std::string moved = path_ + ".1";
  ASSERT_EQ(::rename(path_.c_str(), moved.c_str()), 0);
  server_->Signal(SIGHUP);
  ASSERT_TRUE(server_->LogShows("audit log " + path_ + " reopened")) << server_->Log();
  ASSERT_EQ(Sign("after the rotation"), 0) << Err();
  StopServer();
  Serve();
  ASSERT_EQ(Sign("after a restart"), 0) << Err();
  StopServer();

  const Verified inOrder = Verify(moved + " " + path_);
  EXPECT_EQ(inOrder.status, 0) << inOrder.output;
  // 1 line and the rotation's checkpoint; 1 line and a checkpoint for each run.
  EXPECT_EQ(inOrder.output, "intact: checked 6 lines and 3 checkpoints in 2 files\n");
  EXPECT_EQ(Verify(path_ + " " + moved).status, 1);

  // A last line cut short, as by a crash mid-write: the server will not add
  // to what it cannot follow.
  std::ofstream(path_, std::ios::app) << "{\"seq\":7,\"pr";
  ExpectRefusedSaying(": its last line is cut short");
}

// renew --new-key may be for a key that leaked: once a reload serves the new
// pair, the retired key signs nothing, checkpoints included.
TEST_F(AuditTrailTest, AfterARenewAndAReloadTheNewPairSignsTheCheckpoints) {
  Serve();
  ASSERT_EQ(Sign("before the renew"), 0) << Err();
  ASSERT_EQ(SOF_GetCertInfo(h(), ServerCert(1).c_str(), 2, out(), err()), 0) << Err();
  const std::string oldSerial = Out();
  ASSERT_EQ(Shell(ServerBinary() + " renew " + dataDir_ + " --cert sign --new-key"), 0);
  server_->Signal(SIGHUP);
  ASSERT_TRUE(server_->LogShows("reloaded " + dataDir_)) << server_->Log();
  ASSERT_EQ(Sign("after the renew"), 0) << Err();
  ASSERT_EQ(SOF_GetCertInfo(h(), ServerCert(1).c_str(), 2, out(), err()), 0) << Err();
  const std::string newSerial = Out();
  ASSERT_NE(newSerial, oldSerial);
  StopServer();

  const std::vector<std::string> lines = LinesOf(path_);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(Json::parse(lines.back())["checkpoint"]["signer"], newSerial);
  const std::string retired = "retired/sign-" + oldSerial + ".pem";
  const Verified both = Verify(path_, "sign.pem " + retired);
  EXPECT_EQ(both.status, 0) << both.output;
  // The checkpoint the reload's SIGHUP wrote may be either pair's; the
  // stop's is the new one's, which the retired certificate alone cannot check.
  const Verified retiredOnly = Verify(path_, retired);
  EXPECT_EQ(retiredOnly.status, 1) << retiredOnly.output;
  EXPECT_NE(retiredOnly.output.find("signed by the certificate with serial " + newSerial),
            std::string::npos)
      << retiredOnly.output;
}

// Two instances on one directory with one server.conf would name the same
// file: the second is refused, and the first's chain stays whole.
TEST_F(AuditTrailTest, ASecondServerOnTheSameFileIsRefused) {
  Serve();
  ExpectRefusedSaying(" is in use by another server");
  ASSERT_EQ(Sign("after the refusal"), 0) << Err();
  StopServer();
  const Verified verified = Verify(path_);
  EXPECT_EQ(verified.status, 0) << verified.output;
}

TEST_F(AuditTrailTest, ARemovedFileRefusesEveryAnswerUntilReopenedWhenRequired) {
  Serve({"--audit-required"});
  ASSERT_EQ(Sign("audited"), 0) << Err();
  ASSERT_EQ(::unlink(path_.c_str()), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Sign("not audited"), 6);
    EXPECT_NE(Err().find("the audit log cannot be written"), std::string::npos) << Err();
  }
  const std::string failure = "audit log " + path_ + " cannot be written: the file was removed";
  ASSERT_TRUE(server_->LogShows(failure)) << server_->Log();
  const std::string log = server_->Log();
  // Once for the run of failures, not once a request.
  EXPECT_EQ(log.find(failure), log.rfind(failure));
  server_->Signal(SIGHUP);
  ASSERT_TRUE(server_->LogShows("audit log " + path_ + " reopened")) << server_->Log();
  EXPECT_EQ(Sign("audited again"), 0) << Err();
  EXPECT_TRUE(server_->LogShows("audit log " + path_ + " written again")) << server_->Log();
}

// Under a megabyte of frame memory, a 3 MiB file is signed only as it
// arrives and a 300 KiB file's cipher is written over its frame; their lines
// hold the same digests as a whole request's would.
TEST_F(AuditTrailTest, AFileNeverHeldWholeIsRecordedAsAWholeOne) {
  Serve({"--max-frame-memory", "1048576"});
  std::string file(3 << 20, '\0');
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 31 >> 7);
  const std::string path = WriteTemp(dir_, "file.bin", file);
  ASSERT_EQ(SOF_SignFile(h(), path.c_str(), out(), err()), 0) << Err();
  const std::string small = WriteTemp(dir_, "small.bin", file.substr(0, 300 * 1024));
  const std::string key = "AAAAAAAAAAAAAAAAAAAAAA==";
  const std::string sealed = dir_ + "/sealed.bin";
  ASSERT_EQ(SOF_EncryptFile(h(), key.c_str(), small.c_str(), sealed.c_str(), err()), 0) << Err();
  StopServer();

  const std::vector<std::string> lines = LinesOf(path_);
  ASSERT_EQ(lines.size(), 3u);
  const Json signLine = Json::parse(lines[0]);
  EXPECT_EQ(signLine["operation"], "SignFile");
  EXPECT_EQ(signLine["params"], Json::array({Sha256Hex(file)}));
  const Json sealLine = Json::parse(lines[1]);
  EXPECT_EQ(sealLine["operation"], "EncryptFile");
  EXPECT_EQ(sealLine["params"],
            Json::array({Sha256Hex(key), Sha256Hex(file.substr(0, 300 * 1024))}));
  EXPECT_EQ(sealLine["answer"], Sha256Hex(ReadFile(sealed)));
}

// A cipher written over its frame is not sent when its line was not written.
TEST_F(AuditTrailTest, AFilesCipherIsRefusedWhenItsLineCannotBeWritten) {
  Serve({"--audit-required"});
  const std::string small = WriteTemp(dir_, "small.bin", std::string(300 * 1024, 'c'));
  const std::string sealed = dir_ + "/sealed.bin";
  ASSERT_EQ(::unlink(path_.c_str()), 0);
  EXPECT_EQ(SOF_EncryptFile(h(), "AAAAAAAAAAAAAAAAAAAAAA==", small.c_str(), sealed.c_str(), err()),
            6);
  EXPECT_NE(Err().find("the audit log cannot be written"), std::string::npos) << Err();
}

}  // namespace
}  // namespace tarsel::testing
