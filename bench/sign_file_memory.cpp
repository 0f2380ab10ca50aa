// How much SOF_SignFile on a 256 MiB file grows the process's peak resident
// memory, against the file's size. A program of its own, so that nothing else the benchmarks do
// has raised the peak before the call; the responder reads each request into
// a small buffer and drops it, so the only large block in the process is the
// library's own.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "TarselServer_c.h"
#include "bench_support.h"
#include "fast_responder.h"
#include "protocol/frame.h"

using namespace tarsel;
using namespace tarsel::bench;

int main(int argc, char** argv) {
  try {
    TemporaryFile file(kLarge);
    FastResponder responder(AnswerFrame(OP_SignFile, "signature"));
    char error[256] = {};
    char output[64] = {};
    PKIServerHandle handle = nullptr;
    if (SOF_OpenPKIServer(responder.address().c_str(), "", &handle, error) != 0) {
      throw std::runtime_error("open failed");
    }
    std::vector<double> peaks, growths;
    for (int round = 0; round < 3; ++round) {
      ResetPeakResident();
      const std::uint64_t before = PeakResidentBytes();
      if (SOF_SignFile(handle, file.path().c_str(), output, error) != 0) {
        throw std::runtime_error("SOF_SignFile failed");
      }
      const std::uint64_t peak = PeakResidentBytes();
      peaks.push_back(static_cast<double>(peak) / kLarge);
      growths.push_back(static_cast<double>(peak - before) / kLarge);
    }
    SOF_ClosePKIServer(&handle);
    Figure figure{
        "SOF_SignFile on a 256 MiB file: process growth during the call",
        "the file's size (256 MiB)",
        Median(growths),
        0.05,
        true,
        {{"growth / file, largest round", *std::max_element(growths.begin(), growths.end())},
         {"peak / file (median)", Median(peaks)}}};
    return Report("SOF_SignFile memory", {figure}, JsonPathArgument(argc, argv));
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "benchmark failed: %s\n", failure.what());
    return 2;
  }
}
