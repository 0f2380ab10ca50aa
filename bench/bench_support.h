// What every benchmark shares: interleaved rounds, medians, the table for
// people, the JSON for scripts, and bare socket exchanges for the floors.
#ifndef TARSEL_BENCH_BENCH_SUPPORT_H
#define TARSEL_BENCH_BENCH_SUPPORT_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TarselServer_c.h"

namespace tarsel::bench {

// The size of every large transfer the benchmarks measure: 256 MiB.
constexpr std::uint64_t kLarge = std::uint64_t{256} << 20;

double Seconds();
double Median(std::vector<double> values);
unsigned Cores();

// The cores the calling thread may use, in order; threads and children it
// starts after inherit them, as under `taskset`.
std::vector<int> AllowedCores();
// Restricts the calling thread to cores[from, from + count).
void PinTo(const std::vector<int>& cores, std::size_t from, std::size_t count);
// "3-5" for cores[from, from + count).
std::string CoreRange(const std::vector<int>& cores, std::size_t from, std::size_t count);

// The cores split in two, the first half for what is measured (a server, a
// token), the second for the load on it; the calling thread is back on all
// of them when this goes. Throws when there are not two cores.
class CoreHalves {
 public:
  CoreHalves();
  ~CoreHalves();
  CoreHalves(const CoreHalves&) = delete;
  CoreHalves& operator=(const CoreHalves&) = delete;

  // The calling thread on the first `count` cores of the measured half.
  void OnMeasured(std::size_t count) const { PinTo(cores_, 0, count); }
  void OnMeasured() const { OnMeasured(measured_); }
  void OnLoad() const { PinTo(cores_, measured_, cores_.size() - measured_); }
  unsigned MeasuredCores() const { return static_cast<unsigned>(measured_); }
  unsigned LoadCores() const { return static_cast<unsigned>(cores_.size() - measured_); }
  std::string MeasuredRange() const { return CoreRange(cores_, 0, measured_); }
  std::string LoadRange() const { return CoreRange(cores_, measured_, cores_.size() - measured_); }

 private:
  std::vector<int> cores_;
  std::size_t measured_;
};
double LoadAverage();
// CPU time of every thread of `pid` so far, from /proc, in seconds.
struct CpuTimes {
  double user = 0;
  double system = 0;
  double Total() const { return user + system; }
};
CpuTimes ProcessCpuTimes(pid_t pid);

// One figure: a ratio of the library's measure to a floor measured in the
// same run, beside its target.
struct Figure {
  Figure(std::string name_, std::string floor_, double ratio_, double target_, bool atMost_,
         std::vector<std::pair<std::string, double>> info_)
      : name(std::move(name_)),
        floor(std::move(floor_)),
        ratio(ratio_),
        target(target_),
        atMost(atMost_),
        info(std::move(info_)) {}

  std::string name;
  std::string floor;
  double ratio = 0;
  double target = 0;
  bool atMost = false;  // the ratio must stay at or below the target
  std::vector<std::pair<std::string, double>> info;
  // What the figure counts when it is not a ratio, e.g. "microseconds".
  std::string unit;
  // A condition of the target beside the ratio, such as a rate that must
  // rise with the threads; empty when there is none.
  std::string alsoRequired;
  bool alsoMet = true;

  bool Met() const { return alsoMet && (atMost ? ratio <= target : ratio >= target); }
};

// A figure that must stay at or below `target`, as memory must: the median
// of the rounds' ratios to the floor, and first beside it the largest round's
// ratio, as "`what`, largest round".
Figure CeilingFigure(std::string name, std::string floor, const std::vector<double>& rounds,
                     double target, const std::string& what,
                     std::vector<std::pair<std::string, double>> more = {});

// Runs `rounds` rounds of floor and library in turn, the order swapped every
// round so that drift in the machine falls on both. Each returns a rate (or
// any measure where higher is better); the result is the median of the
// per-round ratios library / floor, with the medians of both.
struct Interleaved {
  double ratio;
  double floorMedian;
  double libraryMedian;
};
Interleaved RunInterleaved(int rounds, const std::function<double()>& floor,
                           const std::function<double()>& library);

// Prints the table and, when `jsonPath` is not empty, writes the figures
// there as a JSON array. Returns 0 when every target was met, else 1.
int Report(std::string_view title, const std::vector<Figure>& figures, const std::string& jsonPath);
// A benchmark's main: the body's result is the exit status, and a failure it
// throws is told on stderr and exits 2.
int RunBenchmark(const std::function<int()>& body);
// The value after `name` on the command line, or `fallback`.
const char* Argument(int argc, char** argv, const char* name, const char* fallback);
// "--rounds N" of an exchange benchmark, 21 unless given; 0, once said on
// stderr, when N is not 1..101.
int RoundsArgument(int argc, char** argv);
// "--json <path>" from the command line, or empty.
std::string JsonPathArgument(int argc, char** argv);

// A handle on the server at `address`, closed with the object; throws when
// the open fails.
class Handle {
 public:
  Handle(const std::string& address, const std::string& token);
  ~Handle() { SOF_ClosePKIServer(&handle_); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  PKIServerHandle get() const { return handle_; }

 private:
  PKIServerHandle handle_ = nullptr;
};
// `count` handles on the server at `address`, opened one after another.
std::vector<std::unique_ptr<Handle>> OpenHandles(const std::string& address,
                                                 const std::string& token, std::size_t count);

// Runs `exchange(t)` over and over on threads t = 0 .. threads - 1 for
// `seconds`: the exchanges all of them made and the wall time taken. Stops
// and throws `failure` when an exchange fails.
struct ExchangeRun {
  long exchanges;
  double seconds;
};
ExchangeRun ExchangeFor(std::size_t threads, double seconds,
                        const std::function<bool(std::size_t)>& exchange, const char* failure);

// The first `used` handles each call SOF_SignData on a 44-byte text from its
// own thread for `seconds`: the signatures made and the wall time taken.
// Throws when a call fails.
struct SignRun {
  long signatures;
  double seconds;
};
SignRun SignFor(const std::vector<std::unique_ptr<Handle>>& handles, std::size_t used,
                double seconds);
// The same as signatures per second.
double SignRate(const std::vector<std::unique_ptr<Handle>>& handles, std::size_t used,
                double seconds);

// A response to `opcode` that carries result 0 and `answer`, framed once for
// a responder to send again and again.
std::shared_ptr<const std::string> AnswerFrame(std::int32_t opcode, std::string_view answer);

bool SendWhole(int fd, const char* data, std::size_t length);

// Uninitialised memory of a size known once, as a receiver would take it.
class RawBuffer {
 public:
  RawBuffer() = default;
  ~RawBuffer();
  RawBuffer(const RawBuffer&) = delete;
  RawBuffer& operator=(const RawBuffer&) = delete;
  void Fit(std::size_t size);
  char* data() { return data_; }
  std::size_t capacity() const { return capacity_; }

 private:
  char* data_ = nullptr;
  std::size_t capacity_ = 0;
};

// Receives one whole frame by its declared length into `buffer`, fitted to
// it once the length is in, with receives of at most `chunk` bytes, each
// after a poll when `pollFirst` is set. False when the peer closes or a call
// fails.
bool ReceiveFrameBare(int fd, RawBuffer& buffer, std::size_t chunk, bool pollFirst);

// A file of `size` bytes in the system's temporary folder, removed with the
// object.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::uint64_t size);
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Peak resident memory (VmHWM) in bytes of `pid`, 0 for this process, and
// its reset.
std::uint64_t PeakResidentBytes(pid_t pid = 0);
void ResetPeakResident(pid_t pid = 0);

// `rounds` SOF_SignFile calls on `path`, the peak of `pid` reset before
// each: its peak just after the reset and at the end of the call, in bytes.
// Throws when a call fails.
struct PeakRound {
  std::uint64_t before;
  std::uint64_t peak;
};
std::vector<PeakRound> SignFilePeaks(const Handle& handle, const std::string& path, pid_t pid,
                                     int rounds);

}  // namespace tarsel::bench

#endif
