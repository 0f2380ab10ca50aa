#include "log_queue.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "write_all.h"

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

// A warning of the queue's own, in the shape of the lines around it.
std::string WarningText(LineShape shape, const std::string& text) {
  if (shape == LineShape::kText) return "warn: " + text;
  return nlohmann::ordered_json{{"level", "warn"}, {"message", text}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

constexpr std::size_t kNoReopen = std::string::npos;

}  // namespace

int OpenLogFile(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

struct LogQueue::State {
  State(int outFd, std::string filePath, std::size_t capacityBytes, LineShape lineShape)
      : fd(outFd), path(std::move(filePath)), capacity(capacityBytes), shape(lineShape) {}

  // Changed by the writer alone, at a reopen.
  int fd;
  // Empty when the queue writes to a descriptor it does not own.
  const std::string path;
  const std::size_t capacity;
  const LineShape shape;
  std::mutex mutex;
  std::condition_variable queued;
  std::condition_variable written;
  std::string pending;
  std::uint64_t dropped = 0;
  // Where in `pending` the lines pushed after a Reopen begin.
  std::size_t reopenAt = kNoReopen;
  bool writing = false;
  bool writerStarted = false;
  bool closed = false;
};

// The lines before `split` go to the old file, the rest to the new one.
void LogQueue::ReopenWithin(State& state, const std::string& batch, std::size_t split) {
  WriteAll(state.fd, batch.substr(0, split));
  const int reopened = OpenLogFile(state.path);
  if (reopened < 0) {
    const int cause = errno;
    std::string failure;
    char time[kTimeSize];
    FormatNow(time);
    AppendLine(&failure, state.shape, time,
               WarningText(state.shape, "log: cannot reopen " + state.path + ": " +
                                            std::strerror(cause) + "; writing on to this file"));
    WriteAll(state.fd, failure);
  } else {
    ::close(state.fd);
    state.fd = reopened;
  }
  WriteAll(state.fd, batch.substr(split));
}

// Owns the state with the queue, so the queue may go while a write blocks.
void LogQueue::RunWriter(const std::shared_ptr<State>& state) {
  std::string batch;
  for (;;) {
    std::uint64_t dropped = 0;
    std::size_t reopenAt = kNoReopen;
    {
      std::unique_lock<std::mutex> lock(state->mutex);
      state->writing = false;
      state->written.notify_all();
      auto due = [&] {
        return !state->pending.empty() || state->dropped != 0 || state->reopenAt != kNoReopen;
      };
      state->queued.wait(lock, [&] { return due() || state->closed; });
      if (!due()) {
        if (!state->path.empty()) ::close(state->fd);
        return;
      }
      state->queued.wait_for(lock, kGatherTime, [&] {
        return state->closed || state->pending.size() >= state->capacity / 2;
      });
      // The two buffers trade places, so neither is allocated again.
      batch.clear();
      batch.swap(state->pending);
      dropped = state->dropped;
      state->dropped = 0;
      reopenAt = state->reopenAt;
      state->reopenAt = kNoReopen;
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
    // A descriptor that fails (closed, or a full disk) loses the batch
    // rather than stopping the writer.
    if (reopenAt == kNoReopen) {
      WriteAll(state->fd, batch);
    } else {
      ReopenWithin(*state, batch, reopenAt);
    }
  }
}

LogQueue::LogQueue(int fd, std::size_t capacityBytes, LineShape shape)
    : LogQueue(fd, std::string(), capacityBytes, shape) {}

LogQueue::LogQueue(int fd, std::string path, std::size_t capacityBytes, LineShape shape)
    : state_(std::make_shared<State>(fd, std::move(path), capacityBytes, shape)) {}

LogQueue::~LogQueue() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->closed = true;
    // A writer closes its own file when it ends.
    if (!state_->writerStarted && !state_->path.empty()) ::close(state_->fd);
  }
  state_->queued.notify_one();
}

// Under the lock. Detached: at exit a writer stuck on a full pipe must not
// be waited for. Without a thread now, the next line tries again.
void LogQueue::StartWriter() {
  if (state_->writerStarted) return;
  try {
    std::thread([state = state_] { RunWriter(state); }).detach();
    state_->writerStarted = true;
  } catch (const std::system_error&) {
  }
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
    StartWriter();
  }
  if (wake) state_->queued.notify_one();
}

void LogQueue::Reopen() {
  if (state_->path.empty()) return;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // A second request before the writer came keeps the first's place.
    if (state_->reopenAt == kNoReopen) state_->reopenAt = state_->pending.size();
    StartWriter();
  }
  state_->queued.notify_one();
}

bool LogQueue::Flush(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->written.wait_for(lock, limit, [&] {
    return state_->pending.empty() && state_->dropped == 0 && state_->reopenAt == kNoReopen &&
           !state_->writing;
  });
}

}  // namespace tarsel::server
