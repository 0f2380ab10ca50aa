// Log lines handed to a writer thread of their own, so that a slow or
// stalled reader of the log (a pipe nobody reads) never holds up the
// threads that log. The queue is bounded: a line that does not fit is
// dropped and counted, and the count is written when writing resumes.
#ifndef TARSEL_SERVER_LOG_QUEUE_H
#define TARSEL_SERVER_LOG_QUEUE_H

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tarsel::server {

// kText lines are "TIME text"; kJson lines are JSON objects, each pushed as
// an object that the queue gives a "time" member first.
enum class LineShape { kText, kJson };

class LogQueue {
 public:
  // Writes to `fd`, which must stay open while lines are queued; at most
  // `capacityBytes` wait in the queue besides the batch being written.
  LogQueue(int fd, std::size_t capacityBytes, LineShape shape = LineShape::kText);
  // Appends to the file `fd` was opened on from `path` (by OpenLogFile), and
  // owns it: Reopen opens `path` anew.
  LogQueue(int fd, std::string path, std::size_t capacityBytes, LineShape shape);
  // Does not wait: the writer ends once it has written what was queued.
  ~LogQueue();
  LogQueue(const LogQueue&) = delete;
  LogQueue& operator=(const LogQueue&) = delete;

  // "TIME text\n", TIME as "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC, or for kJson
  // `text` (an object) with "time":"TIME" put first. Takes the queue's lock
  // only to copy the line in; never waits on the writer.
  void Push(std::string_view text);

  // Waits up to `limit` for every line pushed so far to be written; false
  // when the descriptor did not take them in time.
  bool Flush(std::chrono::milliseconds limit);

  // For a queue on a file, after the file was renamed (logrotate): the
  // writer opens the path again between two batches, so that the lines
  // pushed before this call are in the old file and the later ones in the
  // new, none split. When that fails it writes on to the old file, with a
  // line there that says why. Never waits on the writer.
  void Reopen();

 private:
  struct State;
  void StartWriter();
  static void RunWriter(const std::shared_ptr<State>& state);
  static void ReopenWithin(State& state, const std::string& batch, std::size_t split);

  std::shared_ptr<State> state_;
};

// Opens `path` to append to, made 0600 when it is new; -1 with errno set
// when it cannot be.
int OpenLogFile(const std::string& path);

}  // namespace tarsel::server

#endif
