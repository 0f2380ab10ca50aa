#include "log_queue.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace tarsel::server {
namespace {

// "YYYY-MM-DDTHH:MM:SS.mmmZ" into `out`, which holds kTimeSize bytes. The
// part to the second is kept per thread, so most lines skip the calendar.
constexpr std::size_t kTimeSize = 32;

void FormatNow(char* out) {
  thread_local std::time_t cachedSecond = -1;
  thread_local char cachedText[20];
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const int millis = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  if (seconds != cachedSecond) {
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    std::strftime(cachedText, sizeof cachedText, "%Y-%m-%dT%H:%M:%S", &parts);
    cachedSecond = seconds;
  }
  std::snprintf(out, kTimeSize, "%s.%03dZ", cachedText, millis);
}

// A woken writer waits this long for more lines before it writes, so that a
// busy server wakes it, and pays for a wake-up, once a batch and not once a
// line; it writes sooner when half the queue is taken or it is closing.
constexpr auto kGatherTime = std::chrono::milliseconds(5);

constexpr std::string_view kJsonTimeStart = "{\"time\":\"";
constexpr std::string_view kJsonTimeEnd = "\",";

std::size_t LineSize(LineShape shape, std::string_view time, std::string_view text) {
  if (shape == LineShape::kText) return time.size() + 1 + text.size() + 1;
  return kJsonTimeStart.size() + time.size() + kJsonTimeEnd.size() + text.size();
}

void AppendLine(std::string* to, LineShape shape, std::string_view time, std::string_view text) {
  if (shape == LineShape::kText) {
    to->append(time).append(1, ' ').append(text).append(1, '\n');
  } else {
    // `text` opens with its own brace, which the time member replaces.
    to->append(kJsonTimeStart)
        .append(time)
        .append(kJsonTimeEnd)
        .append(text.substr(1))
        .append(1, '\n');
  }
}

// A descriptor that fails (closed, or a full disk) loses the batch rather
// than stopping the writer.
void WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    done += static_cast<std::size_t>(count);
  }
}

}  // namespace

struct LogQueue::State {
  State(int outFd, std::size_t capacityBytes, LineShape lineShape)
      : fd(outFd), capacity(capacityBytes), shape(lineShape) {}

  const int fd;
  const std::size_t capacity;
  const LineShape shape;
  std::mutex mutex;
  std::condition_variable queued;
  std::condition_variable written;
  std::string pending;
  std::uint64_t dropped = 0;
  bool writing = false;
  bool writerStarted = false;
  bool closed = false;
};

// Owns the state with the queue, so the queue may go while a write blocks.
void LogQueue::RunWriter(const std::shared_ptr<State>& state) {
  std::string batch;
  for (;;) {
    std::uint64_t dropped = 0;
    {
      std::unique_lock<std::mutex> lock(state->mutex);
      state->writing = false;
      state->written.notify_all();
      state->queued.wait(
          lock, [&] { return !state->pending.empty() || state->dropped != 0 || state->closed; });
      if (state->pending.empty() && state->dropped == 0) return;
      state->queued.wait_for(lock, kGatherTime, [&] {
        return state->closed || state->pending.size() >= state->capacity / 2;
      });
      // The two buffers trade places, so neither is allocated again.
      batch.clear();
      batch.swap(state->pending);
      dropped = state->dropped;
      state->dropped = 0;
      state->writing = true;
    }
    // The lines lost came after those in the batch.
    if (dropped != 0) {
      char time[kTimeSize];
      FormatNow(time);
      const std::string text = "log: " + std::to_string(dropped) + " lines dropped";
      AppendLine(&batch, state->shape, time,
                 state->shape == LineShape::kText
                     ? text
                     : "{\"level\":\"warn\",\"message\":\"" + text + "\"}");
    }
    WriteAll(state->fd, batch);
  }
}

LogQueue::LogQueue(int fd, std::size_t capacityBytes, LineShape shape)
    : state_(std::make_shared<State>(fd, capacityBytes, shape)) {}

LogQueue::~LogQueue() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->closed = true;
  }
  state_->queued.notify_one();
}

void LogQueue::Push(std::string_view text) {
  char time[kTimeSize];
  FormatNow(time);
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->pending.size() + LineSize(state_->shape, time, text) > state_->capacity) {
      ++state_->dropped;
      return;
    }
    // The writer waits on an empty queue, and gathers lines until half of
    // it is taken: only the lines that end those waits wake it.
    const std::size_t half = state_->capacity / 2;
    const bool belowHalf = state_->pending.size() < half;
    wake = state_->pending.empty();
    AppendLine(&state_->pending, state_->shape, time, text);
    wake = wake || (belowHalf && state_->pending.size() >= half);
    if (!state_->writerStarted) {
      // Detached: at exit a writer stuck on a full pipe must not be waited
      // for. Without a thread now, the next line tries again.
      try {
        std::thread([state = state_] { RunWriter(state); }).detach();
        state_->writerStarted = true;
      } catch (const std::system_error&) {
      }
    }
  }
  if (wake) state_->queued.notify_one();
}

bool LogQueue::Flush(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->written.wait_for(lock, limit, [&] {
    return state_->pending.empty() && state_->dropped == 0 && !state_->writing;
  });
}

}  // namespace tarsel::server
