// The audit trail's file: one writer thread appends the lines in the order
// they arrive, chains each to the one before, and signs the chain's head at
// intervals. Durable lines are synced in groups: one fdatasync for all the
// lines that came while the last one ran, or soon after it answered theirs,
// and each request is told only then, on the writer's thread, so that no
// thread waits for the disk; but when a sync takes less than that hand-off,
// a request that finds the writer idle writes its line itself.
#ifndef TARSEL_SERVER_AUDIT_AUDIT_LOG_H
#define TARSEL_SERVER_AUDIT_AUDIT_LOG_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audit/audit_line.h"
#include "audit/audit_sync.h"
#include "crypto/result.h"

namespace tarsel::server {

struct AuditOptions {
  std::string path;
  std::string instance;
  AuditSync sync = AuditSync::kDurable;
  // A request whose line cannot be written is refused instead of answered.
  bool required = false;
  // A checkpoint after this many lines, or this long after the first line
  // it would cover, whichever comes first; and at a rotation and a stop.
  std::uint64_t checkpointLines = 1000;
  std::chrono::seconds checkpointInterval{60};
};

// A checkpoint's signature and the serial of the certificate a verifier
// checks it with.
struct CheckpointSignature {
  std::string signature;
  std::string serial;
};

// Signs a checkpoint's message with the server's signing key, on whatever
// holds it: the key in force at that checkpoint, which a reload may change.
struct CheckpointSigner {
  std::function<CryptoResult<CheckpointSignature>(std::string_view message)> sign;
  std::string method;
};

// Lines written to any audit file (checkpoints included) and syncs done, in
// this process; for a metrics endpoint.
std::uint64_t AuditLinesWritten();
std::uint64_t AuditSyncsDone();

// Where a file's chain goes on: the hash and number its next line takes,
// and whether its last line is a checkpoint.
struct AuditTail {
  std::string head;
  std::uint64_t seq = 1;
  bool checkpointed = true;
};

class AuditLog {
 public:
  // Called once for each submitted entry: whether its answer must be
  // refused. On the writer's thread when the answer waits for the line,
  // else before Submit returns; also then when syncs are quicker than a
  // hand-off and the writer is idle, once the line is on disk.
  using Answer = std::function<void(bool refuse)>;

  // Opens or creates the file (mode 0600). One that holds lines continues
  // the chain from its last line, which must be whole and an audit line.
  static CryptoResult<std::unique_ptr<AuditLog>> Open(AuditOptions options,
                                                      CheckpointSigner signer);
  // The same judgement of a file that is there, opened to append but
  // neither made nor written: why Open would refuse it, or where it goes on.
  static CryptoResult<AuditTail> Check(const std::string& path);
  // Close.
  ~AuditLog();
  AuditLog(const AuditLog&) = delete;
  AuditLog& operator=(const AuditLog&) = delete;

  // From any thread, which also renders the line. In the background, an
  // entry that finds many lines queued waits for its own to be written, so
  // that a writer behind holds no unbounded queue.
  void Submit(const AuditEntry& entry, Answer answer);
  // From any thread: after a checkpoint in the file written so far, lines
  // go to the file now at the path, as when logrotate has moved the old one.
  void Reopen();
  // Writes what is queued and a checkpoint, then ends the writer; lines
  // submitted after it are refused when the trail is required.
  void Close();

 private:
  struct Pending {
    // The line from its time on (EntryFields).
    std::string fields;
    Answer answer;
  };

  AuditLog(AuditOptions options, CheckpointSigner signer, int fd, std::uint64_t size,
           AuditTail tail);
  bool AnswerWaits() const;
  // Under `lock`: whether a durable line may be written on the thread that
  // submits it, without a hand-off to the writer and back; one at a time
  // waits a little while another request's thread writes.
  bool MayWriteHere(std::unique_lock<std::mutex>& lock);
  // Under `lock`, which it gives up while it writes, as the writer would, and
  // before it answers.
  void WriteHere(std::unique_lock<std::mutex>& lock, Pending pending);
  // Under the lock: signals the writer if it waits for what has come.
  void WakeWriter(bool lineWaits);
  // Under `lock`, once a sync's lines are answered: waits, half that sync at
  // most, for most of those callers' next lines, so that one sync takes them.
  void LingerForTheAnswered(std::unique_lock<std::mutex>& lock);
  void Run();
  // Whether the lines' answers are refused.
  bool WriteLines(const std::vector<Pending>& batch);
  void WriteCheckpoint();
  // Appends whole lines or nothing: a failed write is cut back off.
  Status Append(const std::string& text, bool sync);
  // Logs the first failure of a run and the first success after one.
  void Report(const Status& written);
  void ReopenFile();

  const AuditOptions options_;
  const CheckpointSigner signer_;

  // What the writer waits for, if it waits: only then does a line signal
  // it, since an awake writer takes everything queued when it comes round.
  enum class Waiting { kNot, kForLines, kForAWaitingLine, kForTheFile, kForTheAnswered };

  std::mutex mutex_;
  std::condition_variable wake_;
  Waiting waiting_ = Waiting::kNot;
  // A request's thread writes its line itself (WriteHere).
  bool leading_ = false;
  // A request's thread waits for the one that writes (MayWriteHere).
  bool spinning_ = false;
  // Lines a request's thread wrote filled a checkpoint.
  bool checkpointOwed_ = false;
  std::vector<Pending> pending_;
  // Callers answered after the last sync whose next durable line has not
  // come: the writer lingers a little for them before the next sync.
  std::size_t awaited_ = 0;
  // How many of them the writer stops waiting for.
  std::size_t awaitedAtMost_ = 0;
  bool reopenWanted_ = false;
  bool closing_ = false;

  // The writer's own once it runs, but a request's thread's while it leads.
  int fd_;
  std::uint64_t size_;
  std::string head_;
  std::uint64_t seq_;
  std::uint64_t sinceCheckpoint_ = 0;
  std::chrono::steady_clock::time_point checkpointDue_;
  bool failing_ = false;
  std::chrono::steady_clock::duration lastSync_{};
  // Whether the last sync took less than a hand-off; from any thread.
  std::atomic<bool> syncQuick_{false};

  std::thread writer_;
};

}  // namespace tarsel::server

#endif
