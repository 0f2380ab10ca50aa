// What each binding adds to a small exchange: SignData on one connection from
// Python, Java and .NET (each a worker process over libtarsel) against
// tarsel::Client on one connection to the same responder, interleaved.
//   tarsel_bench_bindings [--rounds N] [--json PATH]
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "fast_responder.h"
#include "protocol/operations.h"
#include "tarsel/client.hpp"

using namespace tarsel::bench;

namespace {

// Both sides of a round use this length: ClientRate directly, the worker by receiving it as
// "0.300".
constexpr double kRoundSeconds = 0.3;
const std::string kSignInput(44, 'x');

double ClientRate(tarsel::Client& client) {
  long count = 0;
  const double start = Seconds();
  while (Seconds() - start < kRoundSeconds) {
    if (!client.SignData(kSignInput)) throw std::runtime_error("SignData failed");
    ++count;
  }
  // Divides by the time really taken, as the last exchange can end after the round's limit.
  return static_cast<double>(count) / (Seconds() - start);
}

// A binding's worker: told a round's seconds on a line, it answers its rate.
class Worker {
 public:
  // Uses two pipes, one for each direction, joined to the child's standard input and output. execv
  // does not search PATH, so the first part of the command must be a path.
  explicit Worker(const std::vector<std::string>& command) {
    int toChild[2], fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    // The child drops its copies of the parent's ends; if it kept the write end of its own input,
    // it would never see that input end.
    if (pid_ == 0) {
      ::dup2(toChild[0], 0);
      ::dup2(fromChild[1], 1);
      ::close(toChild[1]);
      ::close(fromChild[0]);
      std::vector<char*> argv;
      // The pointers lead into the strings of `command`, which stay alive until execv replaces the
      // process image.
      for (const std::string& part : command) argv.push_back(const_cast<char*>(part.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    // Named from the child's side: in_ writes to its input and out_ reads its output. From here
    // the streams own the descriptors.
    in_ = ::fdopen(toChild[1], "w");
    out_ = ::fdopen(fromChild[0], "r");
  }
  ~Worker() {
    // Closing the worker's input comes before the wait, because a worker that reads until end of
    // input would otherwise never exit and waitpid would block.
    std::fclose(in_);
    std::fclose(out_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  double Rate() {
    std::fprintf(in_, "%.3f\n", kRoundSeconds);
    // A stream on a pipe is fully buffered, so without the flush the worker would not get the line
    // and both sides would wait for each other.
    std::fflush(in_);
    char line[64];
    if (std::fgets(line, sizeof line, out_) == nullptr) {
      throw std::runtime_error("a binding's worker stopped");
    }
    return std::strtod(line, nullptr);
  }

 private:
  pid_t pid_ = -1;
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
};

struct Binding {
  const char* name;
  std::vector<std::string> command;
};

}  // namespace

int main(int argc, char** argv) {
  try {
    // The variables set below must be in place before a Worker is made, since its child inherits
    // the environment at the fork.
    const int rounds = RoundsArgument(argc, argv);
    if (rounds == 0) return 2;
    ::setenv("TARSEL_LIBRARY", TARSEL_BENCH_CAPI, 1);
    ::setenv("PYTHONPATH", TARSEL_BENCH_PYTHONPATH, 1);
    ::setenv("LD_LIBRARY_PATH", TARSEL_BENCH_CAPI_DIR, 1);
    FastResponder responder(AnswerFrame(tarsel::OP_SignData, std::string(64, 'S')));
    const std::string address = responder.address();
    const std::vector<Binding> bindings = {
        {"Python", {TARSEL_BENCH_PYTHON, TARSEL_BENCH_PYTHON_WORKER, address}},
        {"Java", {TARSEL_BENCH_JAVA, "-cp", TARSEL_BENCH_JAVA_CLASSPATH, "SignRate", address}},
        {".NET", {TARSEL_BENCH_MONO, TARSEL_BENCH_DOTNET_WORKER, address}},
    };

    auto client = tarsel::Client::Open(address, "");
    if (!client) throw std::runtime_error(client.error().Describe());
    std::vector<Figure> figures;
    for (const Binding& binding : bindings) {
      // Lives for one pass of the loop, so each worker has been closed and waited for before the
      // next binding starts.
      Worker worker(binding.command);
      // Warms the interpreter or JIT and the connection before measuring.
      for (int i = 0; i < 3; ++i) worker.Rate();
      ClientRate(*client);
      // The client takes the floor's place and the binding the library's, so the ratio is binding
      // / client. At 10000 and 9000 signatures a second it is 0.9, which meets the 0.85 that
      // `false` marks as a minimum.
      const Interleaved run = RunInterleaved(
          rounds, [&] { return ClientRate(*client); }, [&] { return worker.Rate(); });
      figures.emplace_back(
          std::string(binding.name) + " SignData, 64-byte answer, one connection",
          "tarsel::Client SignData on one connection", run.ratio, 0.85, false,
          std::vector<std::pair<std::string, double>>{{"client_per_second", run.floorMedian},
                                                      {"binding_per_second", run.libraryMedian}});
    }
    return Report("the bindings against tarsel::Client", figures, JsonPathArgument(argc, argv));
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "tarsel_bench_bindings: %s\n", failure.what());
    return 2;
  }
}
