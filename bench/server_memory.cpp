// tarsel-server's peak resident memory while it signs a 256 MiB file, against
// the request's size: the frame is held once, in the buffer it arrives in, and
// signed in place. A server of its own, reset before each round, so that
// nothing else has raised its peak.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "support/server_fixture.h"

using namespace tarsel::bench;

int main(int argc, char** argv) {
  try {
    TemporaryFile file(kLarge);
    tarsel::testing::ServerOptions options;
    options.tokenKeys = false;
    tarsel::testing::ServerProcess server(options);
    if (!server.Started()) throw std::runtime_error("tarsel-server: " + server.Failure());
    const Handle handle(server.Address(), server.Token());
    std::vector<double> peaks;
    for (const PeakRound& round : SignFilePeaks(handle, file.path(), server.Pid(), 3)) {
      peaks.push_back(static_cast<double>(round.peak) / kLarge);
    }
    Figure figure{
        "tarsel-server peak resident memory during a 256 MiB SOF_SignFile, rsa",
        "the request's size (256 MiB and a header)",
        Median(peaks),
        1.2,
        true,
        {{"peak / request, largest round", *std::max_element(peaks.begin(), peaks.end())}}};
    return Report("tarsel-server memory", {figure}, JsonPathArgument(argc, argv));
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "benchmark failed: %s\n", failure.what());
    return 2;
  }
}
