#include "progress.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace tarsel::cli {
namespace {

using Clock = std::chrono::steady_clock;

// Quick calls finish before this and print nothing.
constexpr auto kFirstShow = std::chrono::milliseconds(300);
constexpr auto kTick = std::chrono::milliseconds(200);

}  // namespace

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

Progress::Progress(std::string what, bool enabled) : what_(std::move(what)) {
  if (enabled && ::isatty(STDERR_FILENO)) thread_ = std::thread([this] { Run(); });
}

Progress::~Progress() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_one();
  thread_.join();
  if (shown_) std::fputs("\r\033[K", stderr);
}

void Progress::Run() {
  const auto start = Clock::now();
  std::unique_lock<std::mutex> lock(mutex_);
  if (stop_.wait_for(lock, kFirstShow, [this] { return stopping_; })) return;
  do {
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::fprintf(stderr, "\r\033[K%s ... %.1f s", what_.c_str(), seconds);
    std::fflush(stderr);
    shown_ = true;
  } while (!stop_.wait_for(lock, kTick, [this] { return stopping_; }));
}

}  // namespace tarsel::cli
