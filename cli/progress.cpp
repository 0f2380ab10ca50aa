/*
 * Follows one exchange through repeated Update calls, drawing a bar on standard error and noting
 * when the request was sent and the answer received. Calls form runs: a run ends when done equals
 * total, and the next call starts another. The first run is taken as the request, the second as
 * the answer, and Timing reads what those two left behind.
 */
#include "progress.h"

#include <cstdio>
#include <string>

namespace tarsel::cli {
namespace {

// Smaller transfers end before a bar would tell anything.
constexpr std::uint64_t kBarFrom = std::uint64_t{4} << 20;
constexpr auto kRedraw = std::chrono::milliseconds(100);
constexpr int kBarWidth = 24;

double Seconds(Progress::Clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

std::string Milliseconds(Progress::Clock::duration duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f ms", Seconds(duration) * 1000);
  return text;
}

}  // namespace

// Divides by 1024 up to GiB and no further: 1536 gives 1.5 KiB, and 5 TiB gives 5120.0 GiB.
std::string HumanSize(unsigned long long bytes) {
  static constexpr const char* kUnits[] = {"bytes", "KiB", "MiB", "GiB"};
  double size = static_cast<double>(bytes);
  int unit = 0;
  while (size >= 1024 && unit < 3) {
    size /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%llu bytes", bytes);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", size, kUnits[unit]);
  }
  return text;
}

Progress::Progress(std::string command, bool bar) : command_(std::move(command)), bar_(bar) {}

Progress::~Progress() {
  if (shown_) {
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
  }
}

void Progress::Update(std::uint64_t done, std::uint64_t total) {
  const Clock::time_point now = Clock::now();
  if (runEnded_) {
    ++runs_;
    runStarted_ = now;
    runFirstDone_ = done;
    runEnded_ = false;
  }
  if (done == total) {
    runEnded_ = true;
    // Later runs may draw a bar but leave the recorded times alone.
    if (runs_ == 1) {
      requestSent_ = now;
      requestBytes_ = total;
    } else if (runs_ == 2) {
      answerReceived_ = now;
      answerBytes_ = total;
    }
  }
  // The last piece is always drawn, so that a bar ends at 100%.
  if (bar_ && total > kBarFrom && (runEnded_ || !shown_ || now - lastDrawn_ >= kRedraw)) {
    Draw(done, total, now);
  }
}

void Progress::Draw(std::uint64_t done, std::uint64_t total, Clock::time_point now) {
  // The total is never zero here, as Update draws only above kBarFrom. Half done fills 12 of the
  // 24 places.
  const double fraction = static_cast<double>(done) / static_cast<double>(total);
  const int filled = static_cast<int>(fraction * kBarWidth);
  const std::string bar = std::string(filled, '#') + std::string(kBarWidth - filled, '-');
  // Measured from the first piece: what came before it is not timed.
  const double seconds = Seconds(now - runStarted_);
  // The first piece only sets the baseline, so its rate is zero and no speed is shown. With 2 MiB
  // done then and 6 MiB two seconds later, the rate is 2 MiB/s; of 10 MiB in all, 2 s are left.
  const double rate = seconds > 0 ? static_cast<double>(done - runFirstDone_) / seconds : 0;
  std::string tail;
  if (rate > 0) {
    tail = ", " + HumanSize(static_cast<unsigned long long>(rate)) + "/s";
    char left[32];
    std::snprintf(left, sizeof left, ", %.0f s left", static_cast<double>(total - done) / rate);
    if (done != total) tail += left;
  }
  std::fprintf(stderr, "\r\033[K%s: %s [%s] %3d%% %s of %s%s", command_.c_str(),
               runs_ == 1 ? "sending" : "receiving", bar.c_str(), static_cast<int>(fraction * 100),
               HumanSize(done).c_str(), HumanSize(total).c_str(), tail.c_str());
  std::fflush(stderr);
  shown_ = true;
  lastDrawn_ = now;
}

std::string Progress::Timing(Clock::duration connected) const {
  std::string line = command_ + ": connect+open " + Milliseconds(connected);
  // requestSent_ is set only once the first run ends, so an unfinished one must return here.
  if (runs_ == 0 || (runs_ == 1 && !runEnded_)) return line + ", request not sent";
  line += ", request sent in " + Milliseconds(requestSent_ - started_) + " (" +
          HumanSize(requestBytes_) + ")";
  if (runs_ == 1 || !runEnded_) return line + ", no whole answer";
  // Counted from the end of the request, so the wait for the server is included.
  return line + ", answer received in " + Milliseconds(answerReceived_ - requestSent_) + " (" +
         HumanSize(answerBytes_) + ")";
}

}  // namespace tarsel::cli
