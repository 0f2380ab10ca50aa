// The library's own memory while it receives a 256 MiB answer: every heap
// allocation of the process is counted (this program replaces malloc and its
// kin), and the peak during the call is set against the answer's size.
#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "TarselServer_c.h"
#include "bench_support.h"
#include "fast_responder.h"
#include "protocol/operations.h"

extern "C" {
// The C library's own entry points; calling malloc from its replacement would recurse.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void __libc_free(void* pointer);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

// Constant-initialized, so the counters already work for allocations made before main.
std::atomic<std::int64_t> heapInUse{0};
std::atomic<std::int64_t> heapPeak{0};

// Runs inside malloc and free, so it must not allocate.
void Count(std::int64_t change) {
  const std::int64_t now = heapInUse.fetch_add(change) + change;
  // A failed exchange reloads peak, so the loop ends once this value is stored or another thread
  // has recorded one at least as high.
  std::int64_t peak = heapPeak.load();
  while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
  }
}

// Counts the usable size, not the requested one, because free can read the same figure from the
// pointer alone and the two cancel out.
void* Counted(void* pointer) {
  if (pointer != nullptr) Count(static_cast<std::int64_t>(malloc_usable_size(pointer)));
  return pointer;
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) {
  return Counted(__libc_malloc(size));
}
void* calloc(std::size_t count, std::size_t size) {
  return Counted(__libc_calloc(count, size));
}
void* realloc(void* pointer, std::size_t size) {
  // Read first, since realloc may release the old block. Going from 100 usable bytes to 160 adds
  // 60.
  const auto before =
      pointer != nullptr ? static_cast<std::int64_t>(malloc_usable_size(pointer)) : 0;
  void* grown = __libc_realloc(pointer, size);
  // A failed growth leaves the old block in place and still counted.
  if (grown == nullptr) return nullptr;
  Count(static_cast<std::int64_t>(malloc_usable_size(grown)) - before);
  return grown;
}
void free(void* pointer) {
  // The size must be read while the block is still allocated.
  if (pointer != nullptr) Count(-static_cast<std::int64_t>(malloc_usable_size(pointer)));
  __libc_free(pointer);
}
void* memalign(std::size_t alignment, std::size_t size) {
  return Counted(__libc_memalign(alignment, size));
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  return Counted(__libc_memalign(alignment, size));
}
int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
  void* pointer = Counted(__libc_memalign(alignment, size));
  // Failure is reported by the return value, with *result left untouched.
  if (pointer == nullptr) return ENOMEM;
  *result = pointer;
  return 0;
}
}

using namespace tarsel;
using namespace tarsel::bench;

namespace {

std::shared_ptr<const std::string> Response(std::size_t answerSize) {
  return AnswerFrame(OP_PriKeyDecrypt, std::string(answerSize, 'D'));
}

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmark([&] {
    FastResponder responder(Response(kLarge), Response(0));
    char error[256] = {};
    PKIServerHandle handle = nullptr;
    if (SOF_OpenPKIServer(responder.address().c_str(), "", &handle, error) != 0) {
      throw std::runtime_error("open failed");
    }
    std::vector<char> output(kLarge + 1, 1);
    std::vector<double> heapRatios, residentRatios;
    for (int round = 0; round < 3; ++round) {
      const std::int64_t before = heapInUse.load();
      heapPeak.store(before);
      ResetPeakResident();
      const std::uint64_t residentBase = PeakResidentBytes();
      if (SOF_PriKeyDecrypt(handle, "x", output.data(), error) != 0) {
        throw std::runtime_error("SOF_PriKeyDecrypt failed");
      }
      heapRatios.push_back(static_cast<double>(heapPeak.load() - before) / kLarge);
      residentRatios.push_back(static_cast<double>(PeakResidentBytes() - residentBase) / kLarge);
    }
    SOF_ClosePKIServer(&handle);
    const Figure figure = CeilingFigure(
        "library's own heap while receiving a 256 MiB answer", "the answer's size (256 MiB)",
        heapRatios, 1.05, "heap peak / answer",
        {{"process peak resident growth / answer (information)", Median(residentRatios)}});
    return Report("Library memory on a large answer", {figure}, JsonPathArgument(argc, argv));
  });
}
