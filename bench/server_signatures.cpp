// tarsel-server's signatures per second through the library, one handle per
// core each on its own thread, against `openssl speed -multi <cores>` for the
// same key type, run in turn with it. With --pkcs11, a server whose keys are
// in a SoftHSM2 token against one with file keys instead.
//   tarsel_bench_server [--key-type rsa|ec] [--handles N] [--seconds S] [--rounds N]
//                       [--pkcs11] [--json PATH]
// --handles (and openssl's process count) defaults to the number of cores.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "TarselServer_c.h"
#include "bench_support.h"
#include "support/server_fixture.h"

using namespace tarsel::bench;

namespace {

struct KeyKind {
  const char* keyType;    // as tarsel-server init takes it
  const char* speedName;  // as openssl speed takes it
  const char* speedLine;  // the machine-readable line of its totals
  double target;
  double tokenTarget;  // token keys against file keys
};
constexpr KeyKind kKinds[] = {
    {"rsa", "rsa2048", "+F2:", 0.80, 0.20},
    {"ec", "ecdsap256", "+F4:", 0.40, 0.10},
};

const char* Argument(int argc, char** argv, const char* name, const char* fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  }
  return fallback;
}

// Signatures per second of `openssl speed -multi`: the totals line reads
// +F2:<index>:<bits>:<sign/s>:<verify/s> (+F4 for ECDSA).
double OpensslRate(const KeyKind& kind, unsigned processes, int seconds) {
  const std::string command = "openssl speed -mr -multi " + std::to_string(processes) +
                              " -seconds " + std::to_string(seconds) + " " + kind.speedName +
                              " 2>/dev/null";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run openssl speed");
  double rate = 0;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    if (std::strncmp(line, kind.speedLine, std::strlen(kind.speedLine)) != 0) continue;
    const char* field = line;
    for (int colon = 0; colon < 3 && field != nullptr; ++colon) {
      field = std::strchr(field + 1, ':');
    }
    if (field != nullptr) rate = std::strtod(field + 1, nullptr);
  }
  if (::pclose(pipe) != 0 || rate <= 0) throw std::runtime_error("openssl speed gave no rate");
  return rate;
}

// A started server and `count` handles on it, warmed up.
struct Served {
  Served(const KeyKind& kind, bool tokenKeys, unsigned count)
      : server([&] {
          tarsel::testing::ServerOptions options;
          options.keyType = kind.keyType;
          options.tokenKeys = tokenKeys;
          return options;
        }()) {
    if (!server.Started()) throw std::runtime_error("tarsel-server: " + server.Failure());
    for (unsigned i = 0; i < count; ++i)
      handles.push_back(std::make_unique<Handle>(server.Address(), server.Token()));
    SignRate(handles, count, 0.5);  // the server's threads and caches warm
  }
  tarsel::testing::ServerProcess server;
  std::vector<std::unique_ptr<Handle>> handles;
};

Figure MeasureToken(const KeyKind& kind, unsigned cores, int seconds, int rounds) {
  Served files(kind, false, cores);
  Served token(kind, true, cores);
  const Interleaved result = RunInterleaved(
      rounds, [&] { return SignRate(files.handles, cores, seconds); },
      [&] { return SignRate(token.handles, cores, seconds); });
  const Interleaved single = RunInterleaved(
      3, [&] { return SignRate(files.handles, 1, 1); },
      [&] { return SignRate(token.handles, 1, 1); });
  return {std::string("tarsel-server SOF_SignData/s, ") + kind.keyType + " in SoftHSM2, " +
              std::to_string(cores) + " handles",
          std::string("the same with file keys"),
          result.ratio,
          kind.tokenTarget,
          false,
          {{"token signatures/s (median)", result.libraryMedian},
           {"file-key signatures/s (median)", result.floorMedian},
           {"one handle: token signatures/s (median)", single.libraryMedian},
           {"one handle: file-key signatures/s (median)", single.floorMedian}}};
}

Figure Measure(const KeyKind& kind, unsigned cores, int seconds, int rounds) {
  Served served(kind, false, cores);
  std::vector<std::unique_ptr<Handle>>& handles = served.handles;
  const Interleaved result = RunInterleaved(
      rounds, [&] { return OpensslRate(kind, cores, seconds); },
      [&] { return SignRate(handles, cores, seconds); });
  // One request at a time: what the server adds to each signature, whatever
  // the concurrency.
  const Interleaved single = RunInterleaved(
      3, [&] { return OpensslRate(kind, 1, 1); }, [&] { return SignRate(handles, 1, 1); });
  const double addedMicros = (1 / single.libraryMedian - 1 / single.floorMedian) * 1e6;
  return {std::string("tarsel-server SOF_SignData/s, ") + kind.keyType + ", " +
              std::to_string(cores) + " handles",
          std::string("openssl speed -multi ") + std::to_string(cores) + " " + kind.speedName,
          result.ratio,
          kind.target,
          false,
          {{"library signatures/s (median)", result.libraryMedian},
           {"openssl speed signs/s (median)", result.floorMedian},
           {"one handle against one openssl process (information): ratio", single.ratio},
           {"one handle: microseconds a request beyond the signature", addedMicros}}};
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string keyType = Argument(argc, argv, "--key-type", "");
    const int seconds = std::atoi(Argument(argc, argv, "--seconds", "2"));
    const int rounds = std::atoi(Argument(argc, argv, "--rounds", "5"));
    const int handles =
        std::atoi(Argument(argc, argv, "--handles", std::to_string(Cores()).c_str()));
    if (seconds < 1 || seconds > 60 || rounds < 1 || rounds > 21 || handles < 1 || handles > 1024) {
      std::fprintf(stderr, "--seconds 1..60, --rounds 1..21, --handles 1..1024\n");
      return 2;
    }
    bool token = false;
    for (int i = 1; i < argc; ++i) token = token || std::strcmp(argv[i], "--pkcs11") == 0;
    std::vector<Figure> figures;
    for (const KeyKind& kind : kKinds) {
      if (keyType.empty() || keyType == kind.keyType) {
        figures.push_back((token ? MeasureToken : Measure)(kind, static_cast<unsigned>(handles),
                                                           seconds, rounds));
      }
    }
    if (figures.empty()) {
      std::fprintf(stderr, "unknown key type %s\n", keyType.c_str());
      return 2;
    }
    return Report("tarsel-server signatures against openssl speed", figures,
                  JsonPathArgument(argc, argv));
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "benchmark failed: %s\n", failure.what());
    return 2;
  }
}
