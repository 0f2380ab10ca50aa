// A line on the terminal while a long file operation runs: what is being
// sent and the time since it started.
#ifndef TARSEL_CLI_PROGRESS_H
#define TARSEL_CLI_PROGRESS_H

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace tarsel::cli {

class Progress {
 public:
  // Shows nothing unless standard error is a terminal and `enabled`.
  Progress(std::string what, bool enabled);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  // Clears the line.
  ~Progress();

 private:
  void Run();

  std::string what_;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  bool shown_ = false;
  std::thread thread_;
};

std::string HumanSize(unsigned long long bytes);

}  // namespace tarsel::cli

#endif
