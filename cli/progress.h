// What standard error shows of a call's transfer: a bar while a large
// request goes out or a large answer comes in, and the exchange's timing.
#ifndef TARSEL_CLI_PROGRESS_H
#define TARSEL_CLI_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

namespace tarsel::cli {

class Progress {
 public:
  using Clock = std::chrono::steady_clock;

  // The bar is drawn only when `bar`; the timing is kept either way.
  Progress(std::string command, bool bar);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  // Clears the bar.
  ~Progress();

  // From the client after each piece: the request's run, then the answer's.
  void Update(std::uint64_t done, std::uint64_t total);
  // One line: `connected` for the connect and open, then how long the
  // request and the answer took, as far as the exchange got.
  std::string Timing(Clock::duration connected) const;

 private:
  void Draw(std::uint64_t done, std::uint64_t total, Clock::time_point now);

  std::string command_;
  bool bar_;
  bool shown_ = false;
  int runs_ = 0;  // runs begun: 1 while the request goes out, 2 for the answer
  bool runEnded_ = true;
  Clock::time_point started_ = Clock::now();
  Clock::time_point runStarted_;
  std::uint64_t runFirstDone_ = 0;
  Clock::time_point lastDrawn_;
  Clock::time_point requestSent_;
  Clock::time_point answerReceived_;
  std::uint64_t requestBytes_ = 0;
  std::uint64_t answerBytes_ = 0;
};

std::string HumanSize(unsigned long long bytes);

}  // namespace tarsel::cli

#endif
