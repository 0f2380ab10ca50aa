// How much SOF_SignFile on a 256 MiB file grows the process's peak resident
// memory, against the file's size. A program of its own, so that nothing else the benchmarks do
// has raised the peak before the call; the responder reads each request into
// a small buffer and drops it, so the only large block in the process is the
// library's own.
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "fast_responder.h"
#include "protocol/operations.h"

using namespace tarsel;
using namespace tarsel::bench;

int main(int argc, char** argv) {
  return RunBenchmark([&] {
    TemporaryFile file(kLarge);
    FastResponder responder(AnswerFrame(OP_SignFile, "signature"));
    const Handle handle(responder.address(), "");
    std::vector<double> peaks, growths;
    for (const PeakRound& round : SignFilePeaks(handle, file.path(), 0, 3)) {
      peaks.push_back(static_cast<double>(round.peak) / kLarge);
      growths.push_back(static_cast<double>(round.peak - round.before) / kLarge);
    }
    const Figure figure =
        CeilingFigure("SOF_SignFile on a 256 MiB file: process growth during the call",
                      "the file's size (256 MiB)", growths, 0.05, "growth / file",
                      {{"peak / file (median)", Median(peaks)}});
    return Report("SOF_SignFile memory", {figure}, JsonPathArgument(argc, argv));
  });
}
