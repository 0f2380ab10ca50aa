// Signatures per second through HAProxy with three tarsel-server instances
// on one data directory, against the same load through HAProxy with one.
// Each instance is pinned to its own cores; HAProxy and the client's handles
// run on the cores left.
//   tarsel_bench_cluster [--cores-per-instance C] [--handles N] [--seconds S] [--rounds R]
//                        [--json PATH]
// Needs 3 * C + 3 of the cores this process may use (C is 3 by default).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "TarselServer_c.h"
#include "bench_support.h"
#include "support/haproxy_process.h"
#include "support/server_fixture.h"

using namespace tarsel::bench;
using tarsel::testing::HaproxyProcess;
using tarsel::testing::ServerProcess;

namespace {

constexpr int kInstances = 3;
constexpr unsigned kProxyCores = 2;
// The three instances must reach at least this multiple of the single instance's rate.
constexpr double kTarget = 2.5;

// Instances serving one data directory, each started on its own cores,
// behind one HAProxy with handles opened through it.
struct Cluster {
  // Members are destroyed in reverse order: the handles close while the proxy and servers still
  // run, then the proxy goes, then the instances. Reordering them would break that.
  std::vector<std::unique_ptr<ServerProcess>> instances;
  std::unique_ptr<HaproxyProcess> proxy;
  std::vector<std::unique_ptr<Handle>> handles;
};

Cluster Start(const std::vector<int>& cores, const std::string* dataDir, int count,
              unsigned perInstance, unsigned handles) {
  Cluster cluster;
  tarsel::testing::ServerOptions options;
  // The recipe's PROXY header and checks, on plain listeners: the figure is
  // the instances' signing, not TLS.
  options.serveArgs = {"--workers", std::to_string(perInstance), "--proxy-from",
                       "127.0.0.1", "--metrics-listen",          "127.0.0.1:0"};
  options.tls = false;
  std::vector<tarsel::testing::HaproxyBackend> backends;
  for (int i = 0; i < count; ++i) {
    PinTo(cores, i * perInstance, perInstance);
    cluster.instances.push_back(
        std::make_unique<ServerProcess>(options, dataDir != nullptr ? *dataDir : std::string()));
    if (!cluster.instances.back()->Started()) {
      throw std::runtime_error("tarsel-server: " + cluster.instances.back()->Failure());
    }
    if (dataDir == nullptr) dataDir = &cluster.instances.back()->DataDir();
    backends.push_back(tarsel::testing::BackendOf(*cluster.instances.back()));
  }
  PinTo(cores, kInstances * perInstance, kProxyCores);
  cluster.proxy = std::make_unique<HaproxyProcess>(backends, kProxyCores);
  if (!cluster.proxy->Started()) throw std::runtime_error(cluster.proxy->Failure());
  const std::size_t clientFrom = kInstances * perInstance + kProxyCores;
  PinTo(cores, clientFrom, cores.size() - clientFrom);
  cluster.handles = OpenHandles(cluster.proxy->Address(), cluster.instances[0]->Token(), handles);
  return cluster;
}

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmark([&] {
    const int perInstance = std::atoi(Argument(argc, argv, "--cores-per-instance", "3"));
    const int handles = std::atoi(Argument(argc, argv, "--handles", "24"));
    const int seconds = std::atoi(Argument(argc, argv, "--seconds", "2"));
    const int rounds = std::atoi(Argument(argc, argv, "--rounds", "5"));
    const std::vector<int> cores = AllowedCores();
    if (perInstance < 1 || perInstance > 64 || handles < 1 || handles > 1024 || seconds < 1 ||
        seconds > 60 || rounds < 1 || rounds > 21) {
      std::fprintf(stderr,
                   "--cores-per-instance 1..64, --handles 1..1024, --seconds 1..60, "
                   "--rounds 1..21\n");
      return 2;
    }
    const std::size_t needed = kInstances * perInstance + kProxyCores + 1;
    if (cores.size() < needed) {
      std::fprintf(stderr, "needs %zu cores, has %zu\n", needed, cores.size());
      return 2;
    }
    const double loadBefore = LoadAverage();
    Cluster three = Start(cores, nullptr, kInstances, perInstance, handles);
    // The single instance runs on the first instance's cores: only one of
    // the two clusters signs at a time.
    Cluster one = Start(cores, &three.instances[0]->DataDir(), 1, perInstance, handles);
    SignRate(one.handles, one.handles.size(), 0.5);
    SignRate(three.handles, three.handles.size(), 0.5);
    const Interleaved result = RunInterleaved(
        rounds, [&] { return SignRate(one.handles, one.handles.size(), seconds); },
        [&] { return SignRate(three.handles, three.handles.size(), seconds); });
    PinTo(cores, 0, cores.size());
    const std::size_t clientFrom = kInstances * perInstance + kProxyCores;
    const Figure figure(
        "SOF_SignData/s through HAProxy, rsa, 3 instances of " + std::to_string(perInstance) +
            " cores, " + std::to_string(handles) + " handles",
        "the same through HAProxy with 1 instance", result.ratio, kTarget, false,
        {{"3 instances: signatures/s (median)", result.libraryMedian},
         {"1 instance: signatures/s (median)", result.floorMedian},
         {"first instance's cores " + CoreRange(cores, 0, perInstance) + ", HAProxy's " +
              CoreRange(cores, kInstances * perInstance, kProxyCores) + ", the handles' " +
              CoreRange(cores, clientFrom, cores.size() - clientFrom) +
              "; load average before the run",
          loadBefore},
         {"load average after the run", LoadAverage()}});
    return Report("tarsel-server instances behind HAProxy", {figure}, JsonPathArgument(argc, argv));
  });
}
