#include "audit/audit_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "crypto/pkcs_text.h"
#include "request_log.h"
#include "write_all.h"

namespace tarsel::server {
namespace {

// Far above any line this server writes: a longer last line is not one of
// its lines.
constexpr std::size_t kLongestLine = 64 * 1024;
// Some tens of MiB of lines waiting in the background at most.
constexpr std::size_t kMostQueued = 64 * 1024;
// How long the writer gathers lines that nobody waits for before it writes:
// one write for many, as the log queue does.
constexpr std::chrono::milliseconds kGatherTime{5};
// A sync this quick (memory, a power-safe write cache) may hold a request's
// own loop: shorter than a hand-off to the writer and back.
constexpr std::chrono::microseconds kQuickSync{20};
// Batches a request's thread writes before it leaves the rest to the writer.
constexpr int kRoundsHere = 4;
// The longest the writer lingers for answered callers' next lines, as a
// share of the last sync: a caller that does not come back costs the others
// half a sync at most, and one that comes back alone costs nothing.
constexpr int kLingerDivisor = 2;
// One in this many of them the next sync does not wait for: the slowest
// come with the sync after, instead of holding the rest.
constexpr std::size_t kLeftBehind = 4;

std::atomic<std::uint64_t> linesWritten{0};
std::atomic<std::uint64_t> syncsDone{0};

std::string ErrnoText() {
  return std::strerror(errno);
}

// The last line of a file of `size` bytes, without its line end.
TextResult ReadLastLine(const std::string& path, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail("cannot read audit log " + path + ": " + ErrnoText());
  const std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(size, kLongestLine));
  std::string bytes(tail, '\0');
  const ssize_t got = ::pread(fd, bytes.data(), tail, static_cast<off_t>(size - tail));
  ::close(fd);
  if (got != static_cast<ssize_t>(tail)) return Fail("cannot read audit log " + path);
  if (bytes.back() != '\n') {
    return Fail("audit log " + path +
                ": its last line is cut short; check it with `tarsel-server audit verify` and "
                "move it away");
  }
  bytes.pop_back();
  const std::size_t end = bytes.rfind('\n');
  if (end == std::string::npos && tail < size) {
    return Fail("audit log " + path + ": its last line is longer than any audit line");
  }
  return Ok(end == std::string::npos ? bytes : bytes.substr(end + 1));
}

// One server a file: two chains in one file break each other, and one
// writer's cutting back of a failed write would take the other's lines.
// A device such as /dev/null is no chain and is shared freely.
bool LockedByAnother(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

std::string InUse(const std::string& path) {
  return "audit log " + path + " is in use by another server: give each server its own --audit-log";
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The tail of the file open as `fd`, and its size.
CryptoResult<AuditTail> ReadTail(int fd, const std::string& path, std::uint64_t* size) {
  struct stat info {};
  // A device such as /dev/null may stand for a file; a FIFO would block the
  // writer on its reader.
  if (::fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISCHR(info.st_mode))) {
    return Fail("audit log " + path + " is not a regular file");
  }
  *size = static_cast<std::uint64_t>(info.st_size);
  AuditTail tail;
  tail.head = kZeroHash;
  if (*size == 0) return Ok(std::move(tail));
  TextResult last = ReadLastLine(path, *size);
  const std::optional<ChainFields> fields = last.ok() ? ReadChainFields(last.value) : std::nullopt;
  if (!fields) {
    if (!last.ok()) return PassOn(std::move(last));
    return Fail("audit log " + path + ": its last line is not an audit line");
  }
  tail.head = Sha256Hex(last.value);
  tail.seq = fields->seq + 1;
  tail.checkpointed = fields->checkpoint.has_value();
  return Ok(std::move(tail));
}

CryptoResult<int> OpenToAppend(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | flags, 0600);
  if (fd < 0) return Fail("cannot open audit log " + path + ": " + ErrnoText());
  return Ok(fd);
}

}  // namespace

std::uint64_t AuditLinesWritten() {
  return linesWritten.load(std::memory_order_relaxed);
}

std::uint64_t AuditSyncsDone() {
  return syncsDone.load(std::memory_order_relaxed);
}

CryptoResult<std::unique_ptr<AuditLog>> AuditLog::Open(AuditOptions options,
                                                       CheckpointSigner signer) {
  CryptoResult<int> fd = OpenToAppend(options.path, O_CREAT);
  if (!fd.ok()) return PassOn(std::move(fd));
  if (LockedByAnother(fd.value)) {
    ::close(fd.value);
    return Fail(InUse(options.path));
  }
  std::uint64_t size = 0;
  CryptoResult<AuditTail> tail = ReadTail(fd.value, options.path, &size);
  if (!tail.ok()) {
    ::close(fd.value);
    return PassOn(std::move(tail));
  }
  return Ok(std::unique_ptr<AuditLog>(
      new AuditLog(std::move(options), std::move(signer), fd.value, size, std::move(tail.value))));
}

CryptoResult<AuditTail> AuditLog::Check(const std::string& path) {
  CryptoResult<int> fd = OpenToAppend(path, 0);
  if (!fd.ok()) return PassOn(std::move(fd));
  std::uint64_t size = 0;
  CryptoResult<AuditTail> tail = ReadTail(fd.value, path, &size);
  ::close(fd.value);
  return tail;
}

AuditLog::AuditLog(AuditOptions options, CheckpointSigner signer, int fd, std::uint64_t size,
                   AuditTail tail)
    : options_(std::move(options)),
      signer_(std::move(signer)),
      fd_(fd),
      size_(size),
      head_(std::move(tail.head)),
      seq_(tail.seq) {
  // A tail left by the run before is signed by this run's first checkpoint.
  if (!tail.checkpointed) {
    sinceCheckpoint_ = 1;
    checkpointDue_ = std::chrono::steady_clock::now() + options_.checkpointInterval;
  }
  writer_ = std::thread([this] { Run(); });
}

AuditLog::~AuditLog() {
  Close();
  if (fd_ >= 0) ::close(fd_);
}

bool AuditLog::AnswerWaits() const {
  return options_.sync == AuditSync::kDurable || options_.required;
}

void AuditLog::Submit(const AuditEntry& entry, Answer answer) {
  std::string fields = EntryFields(entry, options_.instance);
  bool waits = AnswerWaits();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!closing_) {
      waits = waits || pending_.size() >= kMostQueued;
      if (options_.sync == AuditSync::kDurable && awaited_ > 0) --awaited_;
      Pending pending{std::move(fields), waits ? std::move(answer) : Answer()};
      if (MayWriteHere(lock)) {
        WriteHere(lock, std::move(pending));
        return;
      }
      pending_.push_back(std::move(pending));
      // A request's thread that writes takes the line with its own.
      if (!leading_) WakeWriter(waits);
      if (waits) return;
    }
  }
  // Closed: nothing more is written.
  if (answer) answer(waits && options_.required);
}

bool AuditLog::MayWriteHere(std::unique_lock<std::mutex>& lock) {
  // A sleeping writer has nothing queued and holds nothing of the file's.
  const auto quick = [this] {
    return options_.sync == AuditSync::kDurable && waiting_ == Waiting::kForLines &&
           syncQuick_.load(std::memory_order_relaxed);
  };
  // Another request's thread writes a line: one request waiting that out
  // costs less than a hand-off to it and a post back; more are better
  // taken by it in one write.
  if (leading_ && quick() && !spinning_) {
    spinning_ = true;
    const auto until = std::chrono::steady_clock::now() + kQuickSync;
    while (leading_ && quick() && std::chrono::steady_clock::now() < until) {
      lock.unlock();
      std::this_thread::yield();
      lock.lock();
    }
    spinning_ = false;
  }
  return quick() && !leading_;
}

void AuditLog::WriteHere(std::unique_lock<std::mutex>& lock, Pending pending) {
  leading_ = true;
  lock.unlock();
  const bool wasSigned = sinceCheckpoint_ == 0;
  const Answer own = std::exchange(pending.answer, nullptr);
  bool ownRefused = false;
  std::vector<Pending> batch;
  batch.push_back(std::move(pending));
  // Its own line, then those that came meanwhile: a few rounds, so that the
  // loop is not held long. Others' answers are posted to their loops.
  for (int round = 1;; ++round) {
    const bool refuse = WriteLines(batch);
    if (round == 1) ownRefused = refuse;
    for (Pending& each : batch) {
      if (each.answer) each.answer(refuse);
    }
    batch.clear();
    lock.lock();
    if (pending_.empty() || round == kRoundsHere || sinceCheckpoint_ >= options_.checkpointLines) {
      break;
    }
    batch.swap(pending_);
    lock.unlock();
  }
  leading_ = false;
  // Signed by the writer before the lines after them.
  checkpointOwed_ = sinceCheckpoint_ >= options_.checkpointLines;
  // The writer waits for the file, or now has a checkpoint to time or write,
  // or lines that came after the last round.
  if (waiting_ == Waiting::kForTheFile ||
      (waiting_ == Waiting::kForLines && (wasSigned || checkpointOwed_ || !pending_.empty()))) {
    waiting_ = Waiting::kNot;
    wake_.notify_one();
  }
  // Once the file is free for the next request's line.
  lock.unlock();
  own(ownRefused);
}

void AuditLog::WakeWriter(bool lineWaits) {
  if (waiting_ == Waiting::kForLines || (waiting_ == Waiting::kForAWaitingLine && lineWaits) ||
      (waiting_ == Waiting::kForTheAnswered &&
       (awaited_ <= awaitedAtMost_ || closing_ || reopenWanted_))) {
    waiting_ = Waiting::kNot;
    wake_.notify_one();
  }
}

void AuditLog::Reopen() {
  std::lock_guard<std::mutex> lock(mutex_);
  reopenWanted_ = true;
  WakeWriter(true);
}

void AuditLog::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    WakeWriter(true);
  }
  if (writer_.joinable()) writer_.join();
}

void AuditLog::LingerForTheAnswered(std::unique_lock<std::mutex>& lock) {
  waiting_ = Waiting::kForTheAnswered;
  wake_.wait_until(lock, std::chrono::steady_clock::now() + lastSync_ / kLingerDivisor,
                   [this] { return awaited_ <= awaitedAtMost_ || closing_ || reopenWanted_; });
  waiting_ = Waiting::kNot;
  // Those not back by now come with the sync after.
  awaited_ = 0;
}

void AuditLog::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // A request's thread has the file (WriteHere).
    if (leading_) {
      waiting_ = Waiting::kForTheFile;
      wake_.wait(lock);
      waiting_ = Waiting::kNot;
      continue;
    }
    const bool due = sinceCheckpoint_ > 0 && std::chrono::steady_clock::now() >= checkpointDue_;
    if (pending_.empty() && !reopenWanted_ && !closing_ && !due && !checkpointOwed_) {
      waiting_ = Waiting::kForLines;
      if (sinceCheckpoint_ > 0) {
        wake_.wait_until(lock, checkpointDue_);
      } else {
        wake_.wait(lock);
      }
      waiting_ = Waiting::kNot;
      continue;
    }
    // Nobody waits for these lines: more come while the writer waits.
    if (!AnswerWaits() && !closing_ && !reopenWanted_ && !pending_.empty() &&
        !pending_.back().answer) {
      waiting_ = Waiting::kForAWaitingLine;
      wake_.wait_for(lock, kGatherTime, [this] {
        return closing_ || reopenWanted_ || pending_.size() >= kMostQueued ||
               pending_.back().answer;
      });
      waiting_ = Waiting::kNot;
    }
    std::vector<Pending> batch;
    batch.swap(pending_);
    const bool reopen = std::exchange(reopenWanted_, false);
    const bool closing = closing_;
    const bool owed = std::exchange(checkpointOwed_, false);
    lock.unlock();
    if (owed) WriteCheckpoint();
    if (!batch.empty()) {
      const bool refuse = WriteLines(batch);
      if (options_.sync == AuditSync::kDurable) {
        // Set before the first answer, so that no caller's next line is missed.
        lock.lock();
        awaited_ = batch.size();
        awaitedAtMost_ = batch.size() / kLeftBehind;
        lock.unlock();
      }
      for (Pending& pending : batch) {
        if (pending.answer) pending.answer(refuse);
      }
    }
    const bool filled = sinceCheckpoint_ >= options_.checkpointLines;
    if (sinceCheckpoint_ > 0 && (due || filled || reopen || closing)) WriteCheckpoint();
    if (reopen) ReopenFile();
    lock.lock();
    // A quick sync costs less than the linger's own wake-up.
    if (options_.sync == AuditSync::kDurable && awaited_ > awaitedAtMost_ && !closing_ &&
        !reopenWanted_ && !syncQuick_.load(std::memory_order_relaxed)) {
      LingerForTheAnswered(lock);
    }
    if (closing && pending_.empty()) return;
  }
}

bool AuditLog::WriteLines(const std::vector<Pending>& batch) {
  std::string text;
  std::string head = head_;
  std::uint64_t seq = seq_;
  for (const Pending& pending : batch) {
    const std::string line = ChainedLine(seq++, head, pending.fields);
    head = Sha256Hex(line);
    text += line;
    text += '\n';
  }
  const Status written = Append(text, options_.sync == AuditSync::kDurable);
  if (written.ok()) {
    if (sinceCheckpoint_ == 0) {
      checkpointDue_ = std::chrono::steady_clock::now() + options_.checkpointInterval;
    }
    head_ = std::move(head);
    seq_ = seq;
    sinceCheckpoint_ += batch.size();
    linesWritten.fetch_add(batch.size(), std::memory_order_relaxed);
  }
  Report(written);
  return !written.ok() && options_.required;
}

void AuditLog::WriteCheckpoint() {
  CryptoResult<CheckpointSignature> signature = signer_.sign(CheckpointMessage(head_));
  if (!signature.ok()) {
    LogEvent("audit log " + options_.path + ": checkpoint not signed: " + signature.reason,
             LogLevel::kError);
    return;
  }
  Checkpoint checkpoint;
  checkpoint.time = std::chrono::system_clock::now();
  checkpoint.lines = sinceCheckpoint_;
  checkpoint.signerSerial = signature.value.serial;
  checkpoint.method = signer_.method;
  checkpoint.signature = Base64Encode(signature.value.signature);
  const std::string line =
      ChainedLine(seq_, head_, CheckpointFields(checkpoint, options_.instance));
  const Status written = Append(line + "\n", true);
  if (written.ok()) {
    head_ = Sha256Hex(line);
    ++seq_;
    sinceCheckpoint_ = 0;
    linesWritten.fetch_add(1, std::memory_order_relaxed);
  }
  Report(written);
}

Status AuditLog::Append(const std::string& text, bool sync) {
  struct stat info {};
  // Lines written to a removed file would be lost with it.
  if (::fstat(fd_, &info) != 0 || info.st_nlink == 0) return Fail("the file was removed");
  // Left at zero by a write that took nothing without failing.
  errno = 0;
  const std::size_t done = WriteAll(fd_, text);
  if (done < text.size()) {
    const std::string reason = errno != 0 ? ErrnoText() : "nothing written";
    // No partial line stays behind to break the next one.
    if (done > 0 && ::ftruncate(fd_, static_cast<off_t>(size_)) != 0) {
      return Fail(reason + ", and the partial line could not be cut off");
    }
    return Fail(reason);
  }
  if (sync) {
    const auto started = std::chrono::steady_clock::now();
    if (::fdatasync(fd_) != 0) {
      const std::string reason = ErrnoText();
      syncQuick_.store(false, std::memory_order_relaxed);
      (void)!::ftruncate(fd_, static_cast<off_t>(size_));
      return Fail("fdatasync: " + reason);
    }
    lastSync_ = std::chrono::steady_clock::now() - started;
    syncQuick_.store(lastSync_ < kQuickSync, std::memory_order_relaxed);
    syncsDone.fetch_add(1, std::memory_order_relaxed);
  }
  size_ += text.size();
  return Ok();
}

void AuditLog::Report(const Status& written) {
  if (written.ok() == !failing_) return;
  failing_ = !written.ok();
  if (written.ok()) {
    LogEvent("audit log " + options_.path + " written again");
    return;
  }
  LogEvent("audit log " + options_.path + " cannot be written: " + written.reason +
               (options_.required ? "; requests are refused until it can"
                                  : "; requests are answered without their lines"),
           LogLevel::kError);
}

void AuditLog::ReopenFile() {
  struct stat current {};
  struct stat named {};
  if (::stat(options_.path.c_str(), &named) == 0 && ::fstat(fd_, &current) == 0 &&
      SameFile(current, named)) {
    return;
  }
  const int fd = ::open(options_.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    LogEvent("audit log " + options_.path + " cannot be reopened: " + ErrnoText() +
                 "; lines go on in the file it was",
             LogLevel::kError);
    return;
  }
  if (LockedByAnother(fd)) {
    ::close(fd);
    LogEvent(InUse(options_.path) + "; lines go on in the file it was", LogLevel::kError);
    return;
  }
  // Lines after another file's would not follow them.
  if (::fstat(fd, &named) != 0 || !S_ISREG(named.st_mode) || named.st_size != 0) {
    ::close(fd);
    LogEvent(
        "audit log " + options_.path + " is not a new empty file; lines go on in the file it was",
        LogLevel::kError);
    return;
  }
  ::close(fd_);
  fd_ = fd;
  size_ = 0;
  LogEvent("audit log " + options_.path + " reopened; its first line follows line " +
           std::to_string(seq_ - 1));
}

}  // namespace tarsel::server
