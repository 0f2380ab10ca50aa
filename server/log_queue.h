// Log lines handed to a writer thread of their own, so that a slow or
// stalled reader of the log (a pipe nobody reads) never holds up the
// threads that log. The queue is bounded: a line that does not fit is
// dropped and counted, and the count is written when writing resumes.
#ifndef TARSEL_SERVER_LOG_QUEUE_H
#define TARSEL_SERVER_LOG_QUEUE_H

#include <chrono>
#include <cstddef>
#include <memory>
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

 private:
  struct State;
  static void RunWriter(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

}  // namespace tarsel::server

#endif
