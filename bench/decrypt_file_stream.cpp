// A 1 GiB DecryptFile answer written to a file by the export, tarsel::Client
// and the tool, against bare recv/write of the same frame into a file on the
// same responder: the time of each, and how much each grows the peak resident
// memory of its process, against the answer's size. A program of its own, so
// that nothing else has raised the peak before.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/handle.h"
#include "bench_support.h"
#include "fast_responder.h"
#include "protocol/byte_order.h"
#include "protocol/frame.h"
#include "protocol/operations.h"
#include "tarsel/client.hpp"

using namespace tarsel;
using namespace tarsel::bench;

namespace {

// The length field covers the whole frame, so this size plus the header still fits in 32 bits. It
// is also the divisor of every growth figure below.
constexpr std::uint64_t kAnswer = std::uint64_t{1} << 30;
constexpr std::size_t kPiece = std::size_t{1} << 20;
constexpr int kRounds = 5;

// Turns a failed check into an exception that leaves the benchmark's lambda. The message argument
// is built before the check is looked at, on success too, so it must be valid to evaluate either
// way.
void Require(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// The request the library sends for the 5-byte input file.
std::string Request() {
  const RequestParam params[] = {TextParam("key"), BytesParam("input")};
  ByteBuffer frame;
  Require(BuildFrame(OP_DecryptFile, params, 2, frame) == Failure::kNone, "cannot build");
  return std::string(frame.view());
}

// The floor: the request sent whole, then the frame received by its declared
// length in pieces of at most 1 MiB, each written to the file as it came.
bool BareReceiveToFile(int socket, const std::string& request, const std::string& path) {
  if (!SendWhole(socket, request.data(), request.size())) return false;
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (file < 0) return false;
  std::vector<char> piece(kPiece);
  // A declared length of 0 stands for a header not yet read. Both counters include the header's
  // own bytes, so the loop ends when they are equal.
  std::uint64_t declared = 0, received = 0;
  bool ok = true;
  while (ok && (declared == 0 || received < declared)) {
    // Until the length is known only header bytes are asked for. After that the remainder caps the
    // request, so nothing past this frame is taken from the socket. With 1,500,000 bytes left, the
    // first request is for 1,048,576 and, if that is filled, the next for 451,424.
    const std::size_t wanted =
        declared == 0
            ? kLengthFieldSize - received
            : static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, declared - received));
    const ssize_t got = ::recv(socket, piece.data(), wanted, 0);
    // Zero means the peer closed before the declared length was reached, which fails the run just
    // as an error does.
    ok = got > 0;
    if (!ok) break;
    if (declared == 0) {
      // The header travels with the answer; the floor writes it too.
      if (received + static_cast<std::size_t>(got) >= kLengthFieldSize) {
        declared = static_cast<std::uint32_t>(LoadInt32(piece.data()));
      }
    }
    // A short write counts as a failure and ends the loop; it is not resumed.
    ok = ::write(file, piece.data(), static_cast<std::size_t>(got)) == got;
    received += static_cast<std::uint64_t>(got);
  }
  // The close comes first in the condition so that the descriptor is released even when the
  // transfer has failed. An error reported only at close fails the run too.
  return ::close(file) == 0 && ok;
}

struct Measure {
  double seconds;
  // A fraction, not bytes: 0.05 stands for about 51 MiB of the 1 GiB.
  double growth;  // of the peak resident memory, over the answer's size
};

// Runs the call once in this process. The responder's answer is already resident here, so the
// level taken before the call includes it and the growth counts only what comes on top.
template <typename Call>
Measure InProcess(Call call) {
  ResetPeakResident();
  const std::uint64_t before = PeakResidentBytes();
  const double start = Seconds();
  call();
  // The clock is stopped before the peak is read, so that reading it is not part of the time.
  const double seconds = Seconds() - start;
  return {seconds, static_cast<double>(PeakResidentBytes() - before) / kAnswer};
}

// Starts the tool for the benchmark from a process forked before the
// responder's 1 GiB answer exists: a child's peak counts what its parent
// held when it was forked, so the tool is never forked from the benchmark.
class ToolStarter {
 public:
  // One pipe carries commands to the child and the other carries outcomes back. Each side closes
  // the ends it does not use.
  ToolStarter() {
    int commands[2], results[2];
    Require(::pipe(commands) == 0 && ::pipe(results) == 0, "cannot make pipes");
    child_ = ::fork();
    Require(child_ >= 0, "cannot fork");
    // The child must drop its copy of the command pipe's write end. While it held one, its own
    // read would never report the end of the file and the destructor would wait forever. Leaving
    // through _exit keeps the child from running the parent's destructors or flushing its copied
    // stdio buffers.
    if (child_ == 0) {
      ::close(commands[1]);
      ::close(results[0]);
      Serve(commands[0], results[1]);
      ::_exit(0);
    }
    ::close(commands[0]);
    ::close(results[1]);
    commands_ = commands[1];
    results_ = results[0];
  }
  // Closing the command pipe makes the read in Serve return 0, which ends the child. The wait must
  // therefore come after the close.
  ~ToolStarter() {
    ::close(commands_);
    ::close(results_);
    ::waitpid(child_, nullptr, 0);
  }

  // The tool's wall time and peak resident memory in bytes (ru_maxrss).
  std::pair<double, std::uint64_t> Run(const std::vector<std::string>& arguments) {
    // On the pipe each argument ends with a NUL and the whole command with a newline, so "-o" and
    // "x" travel as -o NUL x NUL newline. An argument must not contain a newline, because Serve
    // cuts the command at the first one.
    std::string line;
    for (const std::string& argument : arguments) line += argument + '\0';
    line += '\n';
    Require(::write(commands_, line.data(), line.size()) == static_cast<ssize_t>(line.size()),
            "the starter is gone");
    Outcome outcome{};
    // Blocks until the tool has ended. One outcome is read for each command sent, which keeps the
    // two pipes in step. The raw struct can cross because both ends are the same program.
    Require(::read(results_, &outcome, sizeof outcome) == sizeof outcome, "the starter is gone");
    // Nonzero covers the tool's own failures, 127 when it could not be executed, and -1 when it
    // was killed by a signal or could not be forked or waited for.
    Require(outcome.exitStatus == 0, "the tool failed");
    return {outcome.seconds, outcome.peak};
  }

 private:
  struct Outcome {
    double seconds;
    std::uint64_t peak;
    int exitStatus;
  };

  // The child's loop: collect one command, run the tool to its end, send one outcome. It returns
  // when the command pipe is closed or a pipe fails.
  static void Serve(int commands, int results) {
    std::string pending;
    char piece[4096];
    for (;;) {
      const std::size_t end = pending.find('\n');
      // A command may arrive in several reads, so bytes gather here until a newline shows up.
      if (end == std::string::npos) {
        const ssize_t got = ::read(commands, piece, sizeof piece);
        if (got <= 0) return;
        pending.append(piece, static_cast<std::size_t>(got));
        continue;
      }
      std::vector<std::string> words;
      // Every argument carries its own NUL, the last one included, so each search ends before the
      // newline.
      for (std::size_t at = 0; at < end;) {
        const std::size_t nul = pending.find('\0', at);
        words.push_back(pending.substr(at, nul - at));
        at = nul + 1;
      }
      pending.erase(0, end + 1);
      // These pointers lead into the strings of words, so they are taken only once that vector has
      // stopped growing. The closing null is what execv needs to find the end.
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      const double start = Seconds();
      const pid_t tool = ::fork();
      // The tool's standard output is discarded while its standard error stays visible. A
      // successful execv does not return, so the exit with 127 is reached only when it failed.
      if (tool == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::execv(TARSEL_TOOL, argv.data());
        ::_exit(127);
      }
      int status = 0;
      struct rusage usage {};
      // The status stays -1 unless the wait succeeds, and the outcome is sent in either case, so
      // that Run is not left blocked.
      Outcome outcome{0, 0, -1};
      // wait4 reports the usage of this one child. The total for all children would keep the
      // largest peak of earlier runs.
      if (tool > 0 && ::wait4(tool, &status, 0, &usage) == tool) {
        // Linux gives ru_maxrss in KiB, so 2048 becomes 2,097,152 bytes. The time spans fork,
        // exec, the work and the exit.
        outcome = {Seconds() - start, static_cast<std::uint64_t>(usage.ru_maxrss) * 1024,
                   WIFEXITED(status) ? WEXITSTATUS(status) : -1};
      }
      if (::write(results, &outcome, sizeof outcome) != sizeof outcome) return;
    }
  }

  pid_t child_ = -1;
  int commands_ = -1;
  int results_ = -1;
};

// The first element is the program's own name, as argv expects; the path executed is given
// separately in Serve.
std::vector<std::string> ToolArguments(const std::string& address, const std::string& tokenFile,
                                       const std::string& input, const std::string& output) {
  return {TARSEL_TOOL, "--server", address, "--token-file", tokenFile, "decrypt-file",
          input,       "--key",    "key",   "-o",           output};
}

// mkdtemp replaces the X's inside the string itself, so the string returned is the folder's real
// path.
std::string Folder() {
  std::string pattern = "/tmp/tarsel-bench-decrypt.XXXXXX";
  Require(::mkdtemp(pattern.data()) != nullptr, "cannot make a folder");
  return pattern;
}

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmark([&] {
    ToolStarter starter;
    const std::string folder = Folder();
    const std::string input = folder + "/input", output = folder + "/output";
    const std::string tokenFile = folder + "/token";
    std::FILE* file = std::fopen(input.c_str(), "wb");
    Require(file != nullptr && std::fputs("input", file) >= 0 && std::fclose(file) == 0,
            "cannot write the input");
    file = std::fopen(tokenFile.c_str(), "wb");
    Require(file != nullptr && std::fputs("token\n", file) >= 0 && std::fclose(file) == 0,
            "cannot write the token file");

    // The first request on a connection gets the OP_OpenPKIServer answer and every later one the 1
    // GiB answer, so each connection must open before it decrypts.
    FastResponder responder(AnswerFrame(OP_DecryptFile, std::string(kAnswer, 'D')),
                            AnswerFrame(OP_OpenPKIServer, ""));
    FastResponder small(AnswerFrame(OP_DecryptFile, "D"), AnswerFrame(OP_OpenPKIServer, ""));
    const Handle handle(responder.address(), "token");
    auto client = Client::Open(responder.address(), "token");
    Require(client.ok(), "Client::Open failed");
    // The floor borrows the handle's connection, which has been opened already. It has to take its
    // answer to the last byte, or the next SOF_DecryptFile would read the remainder.
    const int socket = static_cast<int>(ChannelOf(handle.get())->socketHandle);
    const std::string request = Request();

    std::vector<double> floorSeconds, exportSeconds, clientSeconds, toolSeconds;
    std::vector<double> exportRatio, clientRatio, toolRatio;
    std::vector<double> exportGrowth, clientGrowth, toolGrowth;
    // The tool's peak with a 1-byte answer, taken once. Subtracting it leaves what the answer's
    // size adds, without the program's own footprint.
    const auto toolBase =
        starter.Run(ToolArguments(small.address(), tokenFile, input, output)).second;
    // Each run writes a new file after the last one's dirty pages went to
    // the disk, so that no run pays for another's write-back or removal;
    // the order turns every round, so that drift falls on all four.
    const auto settle = [&] {
      std::remove(output.c_str());
      ::sync();
    };
    const std::vector<std::function<void()>> runs = {
        [&] {
          settle();
          // Only the time is kept from this run; the floor's memory is not reported.
          const Measure floor = InProcess(
              [&] { Require(BareReceiveToFile(socket, request, output), "bare receive failed"); });
          floorSeconds.push_back(floor.seconds);
        },
        [&] {
          settle();
          const Measure exported = InProcess([&] {
            char error[256] = {};
            Require(SOF_DecryptFile(handle.get(), "key", input.c_str(), output.c_str(), error) == 0,
                    std::string("SOF_DecryptFile failed: ") + error);
          });
          exportSeconds.push_back(exported.seconds);
          exportGrowth.push_back(exported.growth);
        },
        [&] {
          settle();
          const Measure method = InProcess([&] {
            const Status done = client->DecryptFile("key", input, output);
            // The message is built even on success, so the error is asked for only when there is
            // one.
            Require(done.ok(),
                    "Client::DecryptFile failed: " + (done.ok() ? "" : done.error().Describe()));
          });
          clientSeconds.push_back(method.seconds);
          clientGrowth.push_back(method.growth);
        },
        [&] {
          settle();
          const auto [seconds, peak] =
              starter.Run(ToolArguments(responder.address(), tokenFile, input, output));
          toolSeconds.push_back(seconds);
          // Both values are unsigned, so a peak below the base is counted as 0 instead of wrapping
          // to a huge number. A peak of 60 MiB over a base of 10 MiB gives 50 / 1024, about 0.049.
          toolGrowth.push_back(static_cast<double>(peak > toolBase ? peak - toolBase : 0) /
                               kAnswer);
        },
    };
    for (int round = 0; round < kRounds; ++round) {
      // Round 0 runs 0 1 2 3, round 1 runs 1 2 3 0, and round 4 is back at 0 1 2 3.
      for (std::size_t i = 0; i < runs.size(); ++i) runs[(i + round) % runs.size()]();
      // Each run has added exactly one time by now, so the last entries all belong to this round.
      // A floor of 0.9 s against a call of 1.0 s gives 0.90.
      const double floor = floorSeconds.back();
      exportRatio.push_back(floor / exportSeconds.back());
      clientRatio.push_back(floor / clientSeconds.back());
      toolRatio.push_back(floor / toolSeconds.back());
    }
    // The files go first because rmdir removes only an empty folder.
    std::remove(output.c_str());
    std::remove(input.c_str());
    std::remove(tokenFile.c_str());
    ::rmdir(folder.c_str());

    const char* floorName = "bare recv (1 MiB pieces) and write of the same frame into a file";
    const auto largest = [](const std::vector<double>& v) {
      return *std::max_element(v.begin(), v.end());
    };
    const double floorMedian = Median(floorSeconds);
    // Speeds are floor time over call time, so 1.0 equals the floor and higher is better. Growths
    // are fractions of the answer, so lower is better, and the flag after the target differs
    // accordingly.
    std::vector<Figure> figures{
        {"SOF_DecryptFile, 1 GiB answer: speed (1 / wall time)",
         floorName,
         Median(exportRatio),
         0.90,
         false,
         {{"floor seconds (median)", floorMedian}, {"seconds (median)", Median(exportSeconds)}}},
        {"Client::DecryptFile, 1 GiB answer: speed",
         floorName,
         Median(clientRatio),
         0.90,
         false,
         {{"seconds (median)", Median(clientSeconds)}}},
        {"tarsel decrypt-file -o, 1 GiB answer: speed (the process's start included)",
         floorName,
         Median(toolRatio),
         0.90,
         false,
         {{"seconds (median)", Median(toolSeconds)}}},
        {"SOF_DecryptFile: peak resident growth during the call",
         "the answer's size (1 GiB)",
         Median(exportGrowth),
         0.05,
         true,
         {{"largest round", largest(exportGrowth)}}},
        {"Client::DecryptFile: peak resident growth during the call",
         "the answer's size (1 GiB)",
         Median(clientGrowth),
         0.05,
         true,
         {{"largest round", largest(clientGrowth)}}},
        {"tarsel decrypt-file -o: peak resident growth over the same run with a 1-byte answer",
         "the answer's size (1 GiB)",
         Median(toolGrowth),
         0.05,
         true,
         {{"largest round", largest(toolGrowth)},
          {"the tool's peak with a 1-byte answer, MiB",
           static_cast<double>(toolBase) / (1 << 20)}}},
    };
    return Report("DecryptFile of 1 GiB into a file", figures, JsonPathArgument(argc, argv));
  });
}
