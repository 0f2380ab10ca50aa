/*
 * Supplies the timing, measuring and reporting that the benchmarks build on. A benchmark usually
 * hands two callables to RunInterleaved, puts the resulting ratio in a Figure and passes the
 * figures to Report, whose return value becomes the exit status through RunBenchmark. ExchangeFor
 * is the threaded loop under SignFor and SignRate, while SendWhole and ReceiveFrameBare do the
 * plain socket work that floors are made of. Failures in setup or in a measured call are mostly
 * thrown as exceptions, but the bare socket calls return false and leave the throw to their
 * caller.
 */
#include "bench_support.h"

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "protocol/frame_boundary.h"
#include "protocol/response_frame.h"

namespace tarsel::bench {

// The epoch of a steady clock is arbitrary, so only the difference of two results means anything;
// changes to the system time do not disturb it.
double Seconds() {
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// Takes a copy because it sorts. With an even count it averages the two middle values: 1, 2, 3, 4
// gives middle = 2 and (2 + 3) / 2 = 2.5. No values give 0.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The cores this process may run on, so that `taskset` narrows a run.
unsigned Cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
  // Reached only when the affinity call gives nothing; hardware_concurrency may itself return 0
  // for unknown, and callers divide by or loop up to this count.
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

std::vector<int> AllowedCores() {
  cpu_set_t set;
  std::vector<int> cores;
  // An empty list stands for failure here, which CoreHalves turns into an exception.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cores;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cores.push_back(cpu);
  }
  return cores;
}

void PinTo(const std::vector<int>& cores, std::size_t from, std::size_t count) {
  cpu_set_t set;
  CPU_ZERO(&set);
  // at() throws when the range runs past the list, before any affinity has changed.
  for (std::size_t i = from; i < from + count; ++i) CPU_SET(cores.at(i), &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) throw std::runtime_error("cannot pin");
}

std::string CoreRange(const std::vector<int>& cores, std::size_t from, std::size_t count) {
  return std::to_string(cores.at(from)) + "-" + std::to_string(cores.at(from + count - 1));
}

// cores_ must stay declared before measured_ in the class, since members are initialised in that
// order and measured_ is computed from cores_. An odd core goes to the load: five cores give two
// measured and three for load.
CoreHalves::CoreHalves() : cores_(AllowedCores()), measured_(cores_.size() / 2) {
  if (measured_ == 0) throw std::runtime_error("needs two cores");
}

CoreHalves::~CoreHalves() {
  PinTo(cores_, 0, cores_.size());
}

// The first field of the file is the one-minute average; 0 comes back when the file cannot be
// read.
double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

CpuTimes ProcessCpuTimes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  // The name in parentheses may hold spaces; utime and stime are the 12th
  // and 13th fields after it.
  const std::size_t nameEnd = stat.rfind(')');
  // A process that is gone leaves the line empty, so it ends up here too.
  if (nameEnd == std::string::npos) throw std::runtime_error("cannot read /proc/PID/stat");
  std::istringstream fields(stat.substr(nameEnd + 1));
  std::string skipped;
  // Skips the 11 fields between the name and utime, so the next two reads are the user and system
  // times in clock ticks. At 100 ticks a second, 250 ticks become 2.5 seconds.
  for (int i = 0; i < 11; ++i) fields >> skipped;
  unsigned long long user = 0, system = 0;
  if (!(fields >> user >> system)) throw std::runtime_error("cannot read /proc/PID/stat");
  const auto ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  return {static_cast<double>(user) / ticks, static_cast<double>(system) / ticks};
}

double SignRate(const std::vector<std::unique_ptr<Handle>>& handles, std::size_t used,
                double seconds) {
  const SignRun run = SignFor(handles, used, seconds);
  return static_cast<double>(run.signatures) / run.seconds;
}

ExchangeRun ExchangeFor(std::size_t threads, double seconds,
                        const std::function<bool(std::size_t)>& exchange, const char* failure) {
  // Shared by the workers, which capture it by reference; that is sound because they are joined
  // before this function returns or throws.
  std::atomic<bool> failed{false};
  std::atomic<long> total{0};
  std::vector<std::thread> workers;
  const double start = Seconds();
  const double end = start + seconds;
  for (std::size_t t = 0; t < threads; ++t) {
    // t is captured by value, since the loop variable moves on while the thread runs.
    workers.emplace_back([&, t] {
      long count = 0;
      // The deadline is checked only between exchanges, so the last one may run past it. That is
      // why the elapsed time is measured again at the end instead of returning the requested
      // seconds.
      while (Seconds() < end) {
        if (!exchange(t)) {
          // Ends this worker only; the others go on until the deadline, and the exception is
          // thrown after the join.
          failed = true;
          break;
        }
        ++count;
      }
      // Counted locally and added once, so the threads do not contend for the shared counter while
      // being measured.
      total += count;
    });
  }
  for (auto& worker : workers) worker.join();
  if (failed) throw std::runtime_error(failure);
  return {total.load(), Seconds() - start};
}

SignRun SignFor(const std::vector<std::unique_ptr<Handle>>& handles, std::size_t used,
                double seconds) {
  static constexpr char kSignInput[] = "a small text to be signed, 44 bytes in all..";
  // Worker i uses handles[i] alone, with output buffers on its own stack, so no handle is shared
  // between threads. `used` must not exceed the number of handles.
  const ExchangeRun run = ExchangeFor(
      used, seconds,
      [&](std::size_t i) {
        char output[1024];
        char error[512];
        return SOF_SignData(handles[i]->get(), kSignInput, output, error) == 0;
      },
      "SOF_SignData failed");
  return {run.exchanges, run.seconds};
}

Interleaved RunInterleaved(int rounds, const std::function<double()>& floor,
                           const std::function<double()>& library) {
  // Ratios are kept per round because their median can differ from the ratio of the medians.
  // Floors 100, 200, 100 with libraries 90, 160, 95 give ratios 0.9, 0.8, 0.95 and so 0.9, whereas
  // the medians 95 / 100 would give 0.95.
  std::vector<double> floors, libraries, ratios;
  for (int round = 0; round < rounds; ++round) {
    double floorValue, libraryValue;
    if (round % 2 == 0) {
      floorValue = floor();
      libraryValue = library();
    } else {
      libraryValue = library();
      floorValue = floor();
    }
    floors.push_back(floorValue);
    libraries.push_back(libraryValue);
    // A floor of 0 counts as ratio 0, which avoids a division by zero and fails an at-least
    // target.
    ratios.push_back(floorValue > 0 ? libraryValue / floorValue : 0);
  }
  return {Median(ratios), Median(floors), Median(libraries)};
}

namespace {

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Only quotes and backslashes are escaped, so names and labels must hold no control characters
    // such as newlines.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string JsonNumber(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

}  // namespace

Figure CeilingFigure(std::string name, std::string floor, const std::vector<double>& rounds,
                     double target, const std::string& what,
                     std::vector<std::pair<std::string, double>> more) {
  // max_element returns end() for an empty vector, which must not be dereferenced.
  const double largest = rounds.empty() ? 0 : *std::max_element(rounds.begin(), rounds.end());
  more.insert(more.begin(), {what + ", largest round", largest});
  return Figure(std::move(name), std::move(floor), Median(rounds), target, true, std::move(more));
}

int RunBenchmark(const std::function<int()>& body) {
  try {
    return body();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "benchmark failed: %s\n", failure.what());
    return 2;
  }
}

int Report(std::string_view title, const std::vector<Figure>& figures,
           const std::string& jsonPath) {
  // A string_view need not end in a null byte, so its length is passed along with the pointer.
  std::printf("\n%.*s (%u cores)\n", static_cast<int>(title.size()), title.data(), Cores());
  std::printf("%-58s %8s %10s %6s\n", "figure (against its floor)", "ratio", "target", "met");
  bool allMet = true;
  for (const Figure& figure : figures) {
    std::printf("%-58s %8.3f %3s %6.2f %6s\n", figure.name.c_str(), figure.ratio,
                figure.atMost ? "<=" : ">=", figure.target, figure.Met() ? "yes" : "NO");
    if (!figure.unit.empty()) std::printf("    in %s, not a ratio\n", figure.unit.c_str());
    std::printf("    floor: %s\n", figure.floor.c_str());
    if (!figure.alsoRequired.empty()) {
      std::printf("    and: %s: %s\n", figure.alsoRequired.c_str(), figure.alsoMet ? "yes" : "NO");
    }
    for (const auto& [label, value] : figure.info) {
      std::printf("    %-54s %12.4g\n", label.c_str(), value);
    }
    // Met() already includes alsoMet, so one unmet side condition makes the whole report return 1.
    allMet = allMet && figure.Met();
  }
  std::fflush(stdout);
  if (!jsonPath.empty()) {
    std::ofstream out(jsonPath);
    out << "[";
    for (std::size_t i = 0; i < figures.size(); ++i) {
      const Figure& f = figures[i];
      out << (i ? ",\n " : "\n ") << "{\"figure\": " << JsonString(f.name)
          << ", \"floor\": " << JsonString(f.floor) << ", \"ratio\": " << JsonNumber(f.ratio)
          << ", \"target\": " << JsonNumber(f.target)
          << ", \"comparison\": " << JsonString(f.atMost ? "at most" : "at least")
          << ", \"met\": " << (f.Met() ? "true" : "false") << ", \"cores\": " << Cores();
      if (!f.unit.empty()) out << ", \"unit\": " << JsonString(f.unit);
      if (!f.alsoRequired.empty()) {
        out << ", \"also_required\": " << JsonString(f.alsoRequired)
            << ", \"also_met\": " << (f.alsoMet ? "true" : "false");
      }
      out << ", \"info\": {";
      for (std::size_t k = 0; k < f.info.size(); ++k) {
        out << (k ? ", " : "") << JsonString(f.info[k].first) << ": "
            << JsonNumber(f.info[k].second);
      }
      out << "}}";
    }
    out << "\n]\n";
  }
  return allMet ? 0 : 1;
}

const char* Argument(int argc, char** argv, const char* name, const char* fallback) {
  // Stops one short of the end so that a value always follows; a name given last is ignored and
  // the fallback used. The first match wins.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  }
  return fallback;
}

int RoundsArgument(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, which the range check then rejects.
  const int rounds = std::atoi(Argument(argc, argv, "--rounds", "21"));
  if (rounds >= 1 && rounds <= 101) return rounds;
  std::fprintf(stderr, "--rounds 1..101\n");
  return 0;
}

std::string JsonPathArgument(int argc, char** argv) {
  return Argument(argc, argv, "--json", "");
}

Handle::Handle(const std::string& address, const std::string& token) {
  char error[512] = {};
  if (SOF_OpenPKIServer(address.c_str(), token.c_str(), &handle_, error) != 0) {
    // Throwing from the constructor means the destructor does not run, so no close is attempted on
    // a handle that failed to open.
    throw std::runtime_error(std::string("open failed: ") + error);
  }
}

std::vector<std::unique_ptr<Handle>> OpenHandles(const std::string& address,
                                                 const std::string& token, std::size_t count) {
  std::vector<std::unique_ptr<Handle>> handles;
  // If one open throws, the handles already in the vector are closed as it unwinds.
  for (std::size_t i = 0; i < count; ++i)
    handles.push_back(std::make_unique<Handle>(address, token));
  return handles;
}

std::shared_ptr<const std::string> AnswerFrame(std::int32_t opcode, std::string_view answer) {
  return std::make_shared<const std::string>(BuildResponseFrame(opcode, 0, answer));
}

bool SendWhole(int fd, const char* data, std::size_t length) {
  std::size_t sent = 0;
  while (sent < length) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(fd, data + sent, length - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

RawBuffer::~RawBuffer() {
  std::free(data_);
}

// Grows but never shrinks. realloc keeps the bytes already received, though it may move them, so
// pointers from data() must be fetched again afterwards. If it fails, the old block stays owned by
// the buffer.
void RawBuffer::Fit(std::size_t size) {
  if (size <= capacity_) return;
  void* grown = std::realloc(data_, size);
  if (grown == nullptr) throw std::bad_alloc();
  data_ = static_cast<char*>(grown);
  capacity_ = size;
}

bool ReceiveFrameBare(int fd, RawBuffer& buffer, std::size_t chunk, bool pollFirst) {
  std::size_t have = 0;
  FrameBoundary boundary;
  buffer.Fit(chunk);
  for (bool ended = false; !ended;) {
    if (pollFirst) {
      pollfd entry{fd, POLLIN, 0};
      // Silence for 15 seconds returns 0 from poll and counts as failure.
      if (::poll(&entry, 1, 15000) != 1) return false;
    }
    // Never reads past the buffer. For a frame of 20000 bytes and a chunk of 8193, starting with a
    // buffer of one chunk, full receives take 8193, 8193 and then the remaining 3614.
    const std::size_t room = std::min(chunk, buffer.capacity() - have);
    const ssize_t n = ::recv(fd, buffer.data() + have, room, 0);
    if (n <= 0) return false;
    const auto received = static_cast<std::size_t>(n);
    // One request is answered by one frame, so nothing follows it.
    if (boundary.Pass(buffer.data() + have, received, &ended) != received) return false;
    have += received;
    // The declared length is known only after the first bytes are in, so the buffer starts at one
    // chunk and grows here before the next receive.
    if (boundary.declared() > 0) buffer.Fit(static_cast<std::size_t>(boundary.declared()));
  }
  return static_cast<std::size_t>(boundary.declared()) == have;
}

TemporaryFile::TemporaryFile(std::uint64_t size) {
  const char* folder = std::getenv("TMPDIR");
  std::string pattern = std::string(folder != nullptr ? folder : "/tmp") + "/tarsel-bench-XXXXXX";
  // mkstemp replaces the X's in the string itself, so the path is taken from it afterwards.
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw std::runtime_error("cannot create a temporary file");
  path_ = pattern;
  std::vector<char> block(1 << 20);
  // Fills the block with varied bytes: 7, 138, 13 and so on, repeating after 256.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
  for (std::uint64_t written = 0; written < size;) {
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - written));
    // A short write is treated as a failure, not continued.
    if (::write(fd, block.data(), count) != static_cast<ssize_t>(count)) {
      ::close(fd);
      throw std::runtime_error("cannot write the temporary file");
    }
    written += count;
  }
  ::close(fd);
}

TemporaryFile::~TemporaryFile() {
  ::unlink(path_.c_str());
}

namespace {

// A pid of 0 selects the calling process through /proc/self.
std::string ProcFile(pid_t pid, const char* name) {
  return "/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/" + name;
}

}  // namespace

std::uint64_t PeakResidentBytes(pid_t pid) {
  std::ifstream status(ProcFile(pid, "status"));
  std::string line;
  while (std::getline(status, line)) {
    // The kernel reports kB, hence the factor: "VmHWM: 2048 kB" becomes 2097152 bytes. The 6 skips
    // the label, and strtoull skips the blanks.
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  }
  return 0;
}

void ResetPeakResident(pid_t pid) {
  // Writing 5 lowers the recorded peak to the current resident size. The temporary stream is
  // flushed and closed at the end of the statement, so the reset is done before the caller reads
  // the peak.
  std::ofstream(ProcFile(pid, "clear_refs")) << "5";
}

std::vector<PeakRound> SignFilePeaks(const Handle& handle, const std::string& path, pid_t pid,
                                     int rounds) {
  std::vector<PeakRound> peaks;
  for (int round = 0; round < rounds; ++round) {
    ResetPeakResident(pid);
    // Read after the reset, so that peak minus before is the growth during this one call.
    const std::uint64_t before = PeakResidentBytes(pid);
    char error[256] = {};
    char output[1024] = {};
    if (SOF_SignFile(handle.get(), path.c_str(), output, error) != 0) {
      throw std::runtime_error(std::string("SOF_SignFile failed: ") + error);
    }
    peaks.push_back({before, PeakResidentBytes(pid)});
  }
  return peaks;
}

}  // namespace tarsel::bench
