// The audit trail's writer and verifier together: what the writer appends
// verifies, and each way of tampering with it, or of failing to write it,
// shows with the line it happened at.
#include "audit/audit_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audit/audit_verify.h"
#include "crypto/certificate_issuer.h"
#include "crypto/certificate_text.h"
#include "crypto/keys.h"
#include "crypto/pkcs_text.h"
#include "crypto/signature.h"
#include "protocol/operations.h"
#include "self_signed.h"
#include "support/temp_dir.h"
#include "tarsel/info_types.hpp"

namespace tarsel::server {
namespace {

CheckpointSigner SignerOf(const SelfSignedPair& pair) {
  CheckpointSigner signer;
  signer.method = NameOf(kSignMethods, SignMethod::kSha256WithEcdsa);
  EVP_PKEY* key = pair.key.get();
  const std::string serial = CertificateInfo(pair.cert.get(), cert_info::kSerial).value;
  signer.sign = [key, serial](std::string_view message) -> CryptoResult<CheckpointSignature> {
    TextResult signature = SignBytes(key, SignMethod::kSha256WithEcdsa, message);
    if (!signature.ok()) return PassOn(std::move(signature));
    return Ok(CheckpointSignature{std::move(signature.value), serial});
  };
  return signer;
}

AuditEntry SignEntry(const std::string& data) {
  AuditEntry entry;
  entry.time = std::chrono::system_clock::now();
  entry.peer = "127.0.0.1:4000";
  entry.opcode = OP_SignData;
  entry.paramDigests = {Sha256Hex(data)};
  entry.answerDigest = Sha256Hex("signature of " + data);
  return entry;
}

std::vector<std::string> LinesOf(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

class AuditLogTest : public ::testing::Test {
 protected:
  AuditOptions Options(const std::string& path) const {
    AuditOptions options;
    options.path = path;
    options.instance = "unit";
    options.checkpointLines = 3;
    return options;
  }

  std::unique_ptr<AuditLog> Open(const AuditOptions& options) {
    CryptoResult<std::unique_ptr<AuditLog>> log = AuditLog::Open(options, SignerOf(pair_));
    EXPECT_TRUE(log.ok()) << log.reason;
    return std::move(log.value);
  }

  // Each entry waits for its line, so that lines and checkpoints fall
  // where the counts say; whether each answer was refused.
  static std::vector<bool> SubmitOneByOne(AuditLog& log, int count, int first = 0) {
    std::vector<bool> refused;
    for (int i = first; i < first + count; ++i) {
      std::promise<bool> answered;
      log.Submit(SignEntry("data " + std::to_string(i)),
                 [&answered](bool refuse) { answered.set_value(refuse); });
      refused.push_back(answered.get_future().get());
    }
    return refused;
  }

  AuditVerification Verify(const std::vector<std::string>& paths) const {
    CryptoResult<AuditVerification> checked = VerifyAuditFiles(paths, {pair_.cert.get()});
    EXPECT_TRUE(checked.ok()) << checked.reason;
    return checked.value;
  }

  // The file verifies whole, with these counts of lines, checkpoints and
  // lines after the last checkpoint.
  void ExpectIntact(std::uint64_t lines, std::uint64_t checkpoints,
                    std::uint64_t unsignedTail) const {
    const AuditVerification checked = Verify({path_});
    EXPECT_TRUE(checked.intact()) << checked.finding;
    EXPECT_EQ(checked.lines, lines);
    EXPECT_EQ(checked.checkpoints, checkpoints);
    EXPECT_EQ(checked.unsignedTail, unsignedTail);
  }

  // Polls, bounded: the writer reopens on its own thread.
  static bool AppearsWithin5s(const std::string& path) {
    for (int i = 0; i < 500; ++i) {
      if (::access(path.c_str(), F_OK) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  SelfSignedPair pair_ = SelfSigned("audit signer", CertificatePurpose::kSigning);
  const testing::TempDir scratch_{"tarsel-audit"};
  const std::string dir_ = scratch_.Root();
  const std::string path_ = dir_ + "/audit.log";
};

TEST_F(AuditLogTest, ChainsSignsAndContinuesTheSameFileAfterARestart) {
  const std::uint64_t writtenBefore = AuditLinesWritten();
  const std::uint64_t syncsBefore = AuditSyncsDone();
  {
    std::unique_ptr<AuditLog> log = Open(Options(path_));
    EXPECT_EQ(SubmitOneByOne(*log, 4), std::vector<bool>(4, false));
  }
  // 3 lines, a checkpoint, 1 line and the stop's checkpoint.
  std::vector<std::string> lines = LinesOf(path_);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_NE(lines[0].find(std::string("\"seq\":1,\"prev\":\"") + kZeroHash + "\""),
            std::string::npos);
  EXPECT_NE(lines[0].find("\"instance\":\"unit\""), std::string::npos);
  EXPECT_NE(lines[0].find("\"operation\":\"SignData\""), std::string::npos);
  EXPECT_NE(lines[0].find("\"params\":[\"" + Sha256Hex("data 0") + "\"]"), std::string::npos);
  EXPECT_NE(lines[1].find("\"prev\":\"" + Sha256Hex(lines[0]) + "\""), std::string::npos);
  EXPECT_NE(lines[3].find("\"checkpoint\":{\"lines\":3,"), std::string::npos);
  EXPECT_NE(lines[5].find("\"checkpoint\":{\"lines\":1,"), std::string::npos);
  EXPECT_EQ(AuditLinesWritten() - writtenBefore, 6u);
  // Durable: one sync a line when each waits for the one before.
  EXPECT_EQ(AuditSyncsDone() - syncsBefore, 6u);

  {
    std::unique_ptr<AuditLog> log = Open(Options(path_));
    SubmitOneByOne(*log, 1, 4);
  }
  lines = LinesOf(path_);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[6].rfind("{\"seq\":7,\"prev\":\"" + Sha256Hex(lines[5]) + "\"", 0), 0u);
  ExpectIntact(8, 3, 0);
}

// In memory a sync is quicker than a hand-off, so a line that finds the
// writer idle is written on its request's own thread, and answered there
// once it is in the file; the file still has one writer at a time: lines
// from threads at once chain in order, and checkpoints fall where the
// counts say.
TEST_F(AuditLogTest, AQuickSyncWritesALineOnItsOwnThreadAndKeepsTheChain) {
  char pattern[] = "/dev/shm/tarsel-audit-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) GTEST_SKIP() << "no /dev/shm here";
  const std::string dir = pattern;
  const std::string path = dir + "/audit.log";
  constexpr int kThreads = 4;
  constexpr int kEach = 30;
  std::atomic<int> answeredBeforeWritten{0};
  // Whether the answer came on the submitting thread.
  const auto submit = [&](AuditLog& log, const std::string& data) {
    const std::thread::id submitter = std::this_thread::get_id();
    std::promise<bool> onOwnThread;
    log.Submit(SignEntry(data), [&](bool refuse) {
      EXPECT_FALSE(refuse);
      if (Joined(LinesOf(path)).find(Sha256Hex(data)) == std::string::npos) {
        ++answeredBeforeWritten;
      }
      onOwnThread.set_value(std::this_thread::get_id() == submitter);
    });
    return onOwnThread.get_future().get();
  };
  int onOwnThread = 0;
  {
    std::unique_ptr<AuditLog> log = Open(Options(path));
    for (int i = 0; i < 6; ++i) {
      // Time for the writer to go idle after the line before.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      onOwnThread += submit(*log, "data " + std::to_string(i)) ? 1 : 0;
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          submit(*log, "thread " + std::to_string(t) + " line " + std::to_string(i));
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  const std::vector<std::string> lines = LinesOf(path);
  std::system(("rm -rf " + dir).c_str());
  EXPECT_GT(onOwnThread, 0);
  EXPECT_EQ(answeredBeforeWritten.load(), 0);
  // Waiting one by one: 3 lines and a checkpoint, twice.
  ASSERT_GE(lines.size(), 8u);
  EXPECT_NE(lines[3].find("\"checkpoint\":{\"lines\":3,"), std::string::npos) << lines[3];
  EXPECT_NE(lines[7].find("\"checkpoint\":{\"lines\":3,"), std::string::npos) << lines[7];
  std::size_t requests = 0;
  for (const std::string& line : lines) {
    requests += line.find("\"checkpoint\"") == std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(requests, 6u + kThreads * kEach);
  WriteFile(path_, Joined(lines));
  const AuditVerification checked = Verify({path_});
  EXPECT_TRUE(checked.intact()) << checked.finding;
  EXPECT_EQ(checked.lines, lines.size());
  EXPECT_EQ(checked.unsignedTail, 0u);
}

// On a disk the writer lingers after a sync for the next lines of the
// callers it answered; callers that stop at different times leave it waiting
// for lines that never come. Each answer still follows its own line's sync,
// no line is lost or reordered, and a stop in the middle of it all ends with
// a checkpoint.
TEST_F(AuditLogTest, CallersThatComeBackAfterTheirSyncOrStopAreEachAnsweredOnceTheirLineIsOnDisk) {
  constexpr int kThreads = 4;
  std::atomic<int> answeredBeforeWritten{0};
  std::atomic<int> refused{0};
  int submitted = 0;
  {
    std::unique_ptr<AuditLog> log = Open(Options(path_));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // Each comes back at once, as a client's next request would, until it stops.
      threads.emplace_back([&, t] {
        for (int i = 0; i < 8 + 6 * t; ++i) {
          const std::string data = "caller " + std::to_string(t) + " line " + std::to_string(i);
          std::promise<void> answered;
          log->Submit(SignEntry(data), [&](bool refuse) {
            refused += refuse ? 1 : 0;
            if (Joined(LinesOf(path_)).find(Sha256Hex(data)) == std::string::npos) {
              ++answeredBeforeWritten;
            }
            answered.set_value();
          });
          answered.get_future().get();
        }
      });
      submitted += 8 + 6 * t;
    }
    for (std::thread& thread : threads) thread.join();
    // One more that the stop finds lingering, or writing it.
    log->Submit(SignEntry("last"), [](bool) {});
  }
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(answeredBeforeWritten.load(), 0);
  const std::vector<std::string> lines = LinesOf(path_);
  std::size_t requests = 0;
  for (const std::string& line : lines) {
    requests += line.find("\"checkpoint\"") == std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(requests, static_cast<std::size_t>(submitted) + 1);
  const AuditVerification checked = Verify({path_});
  EXPECT_TRUE(checked.intact()) << checked.finding;
  EXPECT_EQ(checked.lines, lines.size());
  EXPECT_EQ(checked.unsignedTail, 0u);
}

// An application's name comes from outside: quotes, line ends and bytes
// that are not UTF-8 must not split or break the line.
TEST_F(AuditLogTest, ATextThatNeedsEscapingStaysOneLineThatVerifies) {
  AuditEntry entry = SignEntry("data");
  entry.application = "app \"one\"\n\\ \xff";
  {
    std::unique_ptr<AuditLog> log = Open(Options(path_));
    std::promise<bool> answered;
    log->Submit(entry, [&answered](bool refuse) { answered.set_value(refuse); });
    EXPECT_FALSE(answered.get_future().get());
  }
  const std::vector<std::string> lines = LinesOf(path_);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(lines[0])["application"], "app \"one\"\n\\ \xEF\xBF\xBD");
  EXPECT_TRUE(Verify({path_}).intact());
}

TEST_F(AuditLogTest, RefusesAtStartAFileWhoseLastLineIsNotAWholeAuditLine) {
  const struct {
    const char* what;
    std::string text;
    const char* reason;
  } cases[] = {
      {"cut short", "{\"seq\":1,\"prev\":\"" + std::string(kZeroHash) + "\"}\n{\"seq\":2,",
       "last line is cut short"},
      {"not JSON", "a line of something else\n", "not an audit line"},
      {"no chain", "{\"seq\":1,\"prev\":\"00\"}\n", "not an audit line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(path_, c.text);
    CryptoResult<std::unique_ptr<AuditLog>> log = AuditLog::Open(Options(path_), SignerOf(pair_));
    ASSERT_FALSE(log.ok());
    EXPECT_NE(log.reason.find("audit log " + path_), std::string::npos) << log.reason;
    EXPECT_NE(log.reason.find(c.reason), std::string::npos) << log.reason;
    std::ifstream in(path_, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.text);
  }
}

// Each way of tampering with a good file, and the line it is found at.
TEST_F(AuditLogTest, VerifyNamesTheFirstLineThatWasTamperedWith) {
  {
    std::unique_ptr<AuditLog> log = Open(Options(path_));
    SubmitOneByOne(*log, 5);
  }
  // 1 2 3 checkpoint(4) 5 6 checkpoint(7)
  const std::vector<std::string> good = LinesOf(path_);
  ASSERT_EQ(good.size(), 7u);
  ASSERT_TRUE(Verify({path_}).intact());

  auto changed = [](std::string line, const std::string& from, const std::string& to) {
    const std::size_t at = line.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? line : line.replace(at, from.size(), to);
  };
  // A chain rewritten from line 2 on, every link made good again: only the
  // checkpoint's signature can tell.
  std::vector<std::string> rewritten = good;
  rewritten[1] = changed(rewritten[1], "4000", "4001");
  for (std::size_t i = 2; i < rewritten.size(); ++i) {
    rewritten[i] = changed(rewritten[i], Sha256Hex(good[i - 1]), Sha256Hex(rewritten[i - 1]));
  }
  const SelfSignedPair other = SelfSigned("another signer", CertificatePurpose::kSigning);
  std::vector<std::string> forged = good;
  const std::string otherSignature =
      Base64Encode(SignBytes(other.key.get(), SignMethod::kSha256WithEcdsa,
                             CheckpointMessage(Sha256Hex(good[2])))
                       .value);
  const std::size_t signatureAt = forged[3].find("\"signature\":\"") + 13;
  forged[3].replace(signatureAt, forged[3].find('"', signatureAt) - signatureAt, otherSignature);

  const struct {
    const char* what;
    std::string text;
    std::string finding;
  } cases[] = {
      {"truncated last line", Joined(good).substr(0, Joined(good).size() - 20),
       ":7: the last line"},
      {"changed line", Joined({good[0], changed(good[1], "4000", "4001"), good[2], good[3]}),
       ":2: changed"},
      {"removed line", Joined({good[0], good[1], good[3], good[4]}), ":3: line 4 where line 3"},
      {"reordered lines", Joined({good[0], good[1], good[2], good[3], good[5], good[4]}),
       ":5: line 6 where line 5"},
      {"forged checkpoint", Joined(forged), ":4: checkpoint's signature does not verify"},
      {"rewritten chain", Joined(rewritten), ":4: checkpoint's signature does not verify"},
      {"not a line", Joined({good[0], "garbage", good[2]}), ":2: not an audit line"},
  };
  const std::string tampered = dir_ + "/tampered.log";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(tampered, c.text);
    const AuditVerification checked = Verify({tampered});
    EXPECT_EQ(checked.finding.rfind(tampered + c.finding, 0), 0u) << checked.finding;
  }
}

TEST_F(AuditLogTest, ARotatedChainVerifiesOnlyWithItsFilesInOrder) {
  const std::string moved = path_ + ".1";
  {
    std::unique_ptr<AuditLog> log = Open(Options(path_));
    SubmitOneByOne(*log, 2);
    ASSERT_EQ(::rename(path_.c_str(), moved.c_str()), 0);
    log->Reopen();
    ASSERT_TRUE(AppearsWithin5s(path_));
    SubmitOneByOne(*log, 2, 2);
  }
  // The moved file ends with the rotation's checkpoint.
  const std::vector<std::string> old = LinesOf(moved);
  ASSERT_EQ(old.size(), 3u);
  EXPECT_NE(old.back().find("\"checkpoint\""), std::string::npos);
  EXPECT_EQ(LinesOf(path_).front().rfind("{\"seq\":4,\"prev\":\"" + Sha256Hex(old.back()), 0), 0u);

  const AuditVerification inOrder = Verify({moved, path_});
  EXPECT_TRUE(inOrder.intact()) << inOrder.finding;
  EXPECT_EQ(inOrder.lines, 6u);
  EXPECT_EQ(Verify({path_}).finding, path_ +
                                         ":1: does not start a chain (its hash of the line "
                                         "before is not zero): give the files before it too");
  // A file given twice: the second time it follows nothing.
  EXPECT_EQ(Verify({moved, moved}).finding.rfind(moved + ":1: line 1 where line 4", 0), 0u);
}

// A token that cannot sign: the lines go on, unsigned, rather than stop.
TEST_F(AuditLogTest, ACheckpointThatCannotBeSignedIsLeftOutAndTheLinesGoOn) {
  CheckpointSigner failing = SignerOf(pair_);
  failing.sign = [](std::string_view) -> CryptoResult<CheckpointSignature> {
    return Fail("the token is gone");
  };
  {
    CryptoResult<std::unique_ptr<AuditLog>> log = AuditLog::Open(Options(path_), failing);
    ASSERT_TRUE(log.ok()) << log.reason;
    EXPECT_EQ(SubmitOneByOne(*log.value, 4), std::vector<bool>(4, false));
  }
  ExpectIntact(4, 0, 4);
}

// A file another put at the path holds lines that are not this chain's:
// the log goes on in the file it had, and leaves that one alone.
TEST_F(AuditLogTest, AReopenOntoAFileThatIsNotNewAndEmptyKeepsTheOldFile) {
  const std::string moved = path_ + ".1";
  const std::string foreign = "someone else's line\n";
  {
    std::unique_ptr<AuditLog> log = Open(Options(path_));
    SubmitOneByOne(*log, 1);
    ASSERT_EQ(::rename(path_.c_str(), moved.c_str()), 0);
    WriteFile(path_, foreign);
    log->Reopen();
    // The rotation's checkpoint comes just before the reopen is tried.
    for (int i = 0; i < 500 && LinesOf(moved).size() < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(LinesOf(moved).size(), 2u);
    EXPECT_EQ(SubmitOneByOne(*log, 1, 1), std::vector<bool>{false});
  }
  std::ifstream in(path_, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), foreign);
  const AuditVerification checked = Verify({moved});
  EXPECT_TRUE(checked.intact()) << checked.finding;
  EXPECT_EQ(checked.lines, 4u);
}

TEST_F(AuditLogTest, ARemovedFileRefusesRequiredLinesUntilReopened) {
  AuditOptions options = Options(path_);
  options.required = true;
  std::unique_ptr<AuditLog> log = Open(options);
  EXPECT_EQ(SubmitOneByOne(*log, 1), std::vector<bool>{false});
  ASSERT_EQ(::unlink(path_.c_str()), 0);
  EXPECT_EQ(SubmitOneByOne(*log, 2, 1), std::vector<bool>(2, true));
  log->Reopen();
  ASSERT_TRUE(AppearsWithin5s(path_));
  EXPECT_EQ(SubmitOneByOne(*log, 1, 3), std::vector<bool>{false});
  log->Close();
  // The refused lines never joined the chain: the new file follows line 1.
  EXPECT_EQ(LinesOf(path_).front().rfind("{\"seq\":2,", 0), 0u);
}

TEST_F(AuditLogTest, ALineThatCannotBeWrittenIsRefusedOnlyWhenRequired) {
  for (const bool required : {true, false}) {
    for (const AuditSync sync : {AuditSync::kDurable, AuditSync::kBackground}) {
      SCOPED_TRACE(std::string(required ? "required, " : "") + NameOf(kAuditSyncs, sync));
      AuditOptions options = Options("/dev/full");
      options.required = required;
      options.sync = sync;
      std::unique_ptr<AuditLog> log = Open(options);
      ASSERT_NE(log, nullptr);
      EXPECT_EQ(SubmitOneByOne(*log, 2), std::vector<bool>(2, required));
    }
  }
}

// A disk that fills mid-line: the part written is cut off, so the file
// still verifies and the next line would follow a whole one.
TEST_F(AuditLogTest, AFullDiskLeavesOnlyWholeLines) {
  const std::string mount = dir_ + "/small";
  ASSERT_EQ(::mkdir(mount.c_str(), 0700), 0);
  if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=16k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  AuditOptions options = Options(mount + "/audit.log");
  options.required = true;
  options.checkpointLines = 1000;
  std::vector<bool> refused;
  {
    std::unique_ptr<AuditLog> log = Open(options);
    // 16 KiB holds some dozens of lines.
    for (int i = 0; i < 1000 && (refused.empty() || !refused.back()); ++i) {
      refused.push_back(SubmitOneByOne(*log, 1, i).front());
    }
  }
  const AuditVerification checked = Verify({options.path});
  ::umount(mount.c_str());
  ASSERT_TRUE(refused.back()) << "the disk never filled";
  EXPECT_TRUE(checked.intact()) << checked.finding;
  EXPECT_EQ(checked.lines, refused.size() - 1);
}

}  // namespace
}  // namespace tarsel::server
