/*
 * Counts requests, latencies, reloads and token failures in sharded atomics, and renders them with
 * the caller's gauges as Prometheus text. The Count functions test gCounting, pick the calling
 * thread's shard and add to its cells; a scrape calls MetricsText, which sums cells over the
 * shards and writes them through an Exposition. Nothing halts the counting during a scrape, so
 * figures read one after another may differ by requests that landed in between. StartCounting has
 * to come first, since events before it are dropped.
 */
#include "metrics.h"

#include <array>
#include <atomic>
#include <cstdio>

#include "audit/audit_log.h"
#include "protocol/operations.h"

namespace tarsel::server {
namespace {

using Counter = std::atomic<std::uint64_t>;

// Slot 0 holds opcodes that name no operation.
constexpr std::size_t kOpcodeSlots = OP_OpenPKIServer + 1;
// Every result code is below 300; slot 300 would hold any other.
constexpr std::size_t kCodeSlots = 301;
// Upper bounds in seconds: from a small request on the loop (50 us) to a
// large file or a slow token (10 s).
constexpr double kBuckets[] = {0.00005, 0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                               0.05,    0.1,    0.25,    0.5,    1,     2.5,    5,     10};
constexpr std::size_t kBucketCount = std::size(kBuckets);

struct Latency {
  // Each request in the first bucket it fits, the last one past 10 s;
  // summed up at a scrape.
  std::array<Counter, kBucketCount + 1> buckets{};
  // Kept in whole nanoseconds so that it adds up as an integer; the scrape divides by 1e9.
  Counter nanoseconds{0};
};

// A shard for each of the first threads that count, so that the loops never
// write the same cache line; a scrape sums the shards. Pages of cells no
// thread touched stay unmapped.
struct alignas(64) Counters {
  std::array<std::array<Counter, kCodeSlots>, kOpcodeSlots> requests{};
  std::array<Latency, kOpcodeSlots> latency{};
  Counter reloadsSucceeded{0};
  Counter reloadsFailed{0};
  Counter tokenFailures{0};
};

// Threads beyond this number share shards. The sums stay right, as the cells are atomic; only
// contention grows.
constexpr std::size_t kShards = 16;
Counters gShards[kShards];
std::atomic<std::size_t> gThreadsSeen{0};
// Off until the metrics port starts: a server without one counts nothing.
std::atomic<bool> gCounting{false};

// A thread draws its number at its first count and keeps that shard for life: the seventeenth gets
// 16 % 16 = 0 and joins the first. Callers test Counting() first, so that a thread with nothing to
// count draws no number.
Counters& Counted() {
  thread_local Counters& own = gShards[gThreadsSeen.fetch_add(1) % kShards];
  return own;
}

bool Counting() {
  return gCounting.load(std::memory_order_relaxed);
}

// Relaxed order is enough, because no reader concludes from one counter that another has been
// written.
void Add(Counter& counter, std::uint64_t amount = 1) {
  counter.fetch_add(amount, std::memory_order_relaxed);
}

// The sum over the shards of the counter `cell` picks out of each.
template <typename Cell>
std::uint64_t Read(Cell cell) {
  std::uint64_t sum = 0;
  for (const Counters& shard : gShards) sum += cell(shard).load(std::memory_order_relaxed);
  return sum;
}

std::uint64_t Total(Counter Counters::*field) {
  return Read([field](const Counters& shard) -> const Counter& { return shard.*field; });
}

// Runs at compile time, where an index outside the array is an error: an operation whose opcode
// lies past kOpcodeSlots stops the build until the slots are widened.
constexpr std::array<bool, kOpcodeSlots> OperationSlots() {
  std::array<bool, kOpcodeSlots> named{};
  for (const Operation& operation : kOperations) named[operation.opcode] = true;
  return named;
}
constexpr std::array<bool, kOpcodeSlots> kNamesAnOperation = OperationSlots();

// Zero, negative, too large and unassigned opcodes all share slot 0, so that they can neither
// index past the arrays nor add label values. The sign is tested before the cast, which would turn
// -1 into a huge number.
std::size_t OpcodeSlot(std::int32_t opcode) {
  const bool named = opcode > 0 && static_cast<std::size_t>(opcode) < kOpcodeSlots &&
                     kNamesAnOperation[static_cast<std::size_t>(opcode)];
  return named ? static_cast<std::size_t>(opcode) : 0;
}

std::string OperationName(std::size_t slot) {
  const Operation* operation = FindOperation(static_cast<std::int32_t>(slot));
  return operation != nullptr ? std::string(operation->name) : "unknown";
}

// Up to nine significant digits, without trailing zeros: 0.00005 prints as 5e-05 and 10 as 10.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

class Exposition {
 public:
  // Goes once before the samples of its metric, as the format keeps a family's lines together.
  void Family(const char* name, const char* type, const char* help) {
    text_ += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  }
  // Labels come ready made, as key="value" pairs joined by commas, and are written as they are,
  // with no escaping. Empty labels leave out the braces.
  void Sample(const std::string& name, const std::string& labels, const std::string& value) {
    text_ += name + (labels.empty() ? "" : "{" + labels + "}") + " " + value + "\n";
  }
  void Sample(const std::string& name, const std::string& labels, std::uint64_t value) {
    Sample(name, labels, std::to_string(value));
  }
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

void Requests(Exposition& out) {
  out.Family("tarsel_requests_total", "counter",
             "Requests answered, by operation and result code.");
  for (std::size_t op = 0; op < kOpcodeSlots; ++op) {
    for (std::size_t code = 0; code < kCodeSlots; ++code) {
      const std::uint64_t count =
          Read([&](const Counters& shard) -> const Counter& { return shard.requests[op][code]; });
      // A pair never counted gets no line, which keeps the text to the codes in use instead of 301
      // lines for each operation.
      if (count == 0) continue;
      const std::string codeText = code + 1 == kCodeSlots ? "other" : std::to_string(code);
      out.Sample("tarsel_requests_total",
                 "operation=\"" + OperationName(op) + "\",code=\"" + codeText + "\"", count);
    }
  }
}

// Turns the separate bucket counts into the cumulative ones a Prometheus histogram needs: 3
// requests in the first bucket and 2 in the second show as 3 at le="5e-05" and 5 at le="0.0001".
void Latencies(Exposition& out) {
  const char* name = "tarsel_request_duration_seconds";
  out.Family(name, "histogram",
             "Time from a whole request frame to its answer, by operation, in seconds.");
  for (std::size_t op = 0; op < kOpcodeSlots; ++op) {
    // The buckets are read once into this copy. The +Inf bucket and _count both come from its
    // total, so they agree with the other buckets even if requests are counted meanwhile.
    std::array<std::uint64_t, kBucketCount + 1> seen{};
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      seen[i] = Read(
          [&](const Counters& shard) -> const Counter& { return shard.latency[op].buckets[i]; });
      total += seen[i];
    }
    if (total == 0) continue;
    const std::string operation = "operation=\"" + OperationName(op) + "\"";
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < kBucketCount; ++i) {
      cumulative += seen[i];
      out.Sample(std::string(name) + "_bucket", operation + ",le=\"" + Number(kBuckets[i]) + "\"",
                 cumulative);
    }
    out.Sample(std::string(name) + "_bucket", operation + ",le=\"+Inf\"", total);
    // Read after the buckets, so the sum may already include a request that they do not show.
    out.Sample(std::string(name) + "_sum", operation,
               Number(static_cast<double>(Read([&](const Counters& shard) -> const Counter& {
                        return shard.latency[op].nanoseconds;
                      })) /
                      1e9));
    out.Sample(std::string(name) + "_count", operation, total);
  }
}

}  // namespace

// The shards need no preparation, being zero from the start. A thread that sees the flag late only
// loses a few counts.
void StartCounting() {
  gCounting.store(true, std::memory_order_relaxed);
}

void CountRequest(std::int32_t opcode, std::int32_t code,
                  std::chrono::steady_clock::duration duration) {
  if (!Counting()) return;
  Counters& counters = Counted();
  const std::size_t op = OpcodeSlot(opcode);
  // Codes 0 to 299 have a slot each; a negative one, or one from 300 up, goes to slot 300, shown
  // as "other".
  const std::size_t codeSlot =
      code >= 0 && static_cast<std::size_t>(code) < kCodeSlots - 1 ? code : kCodeSlots - 1;
  Add(counters.requests[op][codeSlot]);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
  const double seconds = static_cast<double>(nanoseconds) / 1e9;
  // The first bound not below the time wins, since `le` means at most: 0.3 ms passes 0.00005,
  // 0.0001 and 0.00025 and stops at 0.0005, bucket 3. Past 10 s the loop ends at 17, the extra
  // bucket.
  std::size_t bucket = 0;
  while (bucket < kBucketCount && seconds > kBuckets[bucket]) ++bucket;
  Latency& latency = counters.latency[op];
  Add(latency.buckets[bucket]);
  // A negative duration adds nothing here, because the cast to unsigned would make it enormous.
  Add(latency.nanoseconds, nanoseconds > 0 ? static_cast<std::uint64_t>(nanoseconds) : 0);
}

void CountReload(bool succeeded) {
  if (Counting()) Add(succeeded ? Counted().reloadsSucceeded : Counted().reloadsFailed);
}

void CountTokenFailure() {
  if (Counting()) Add(Counted().tokenFailures);
}

std::string MetricsText(const Gauges& gauges) {
  Exposition out;
  Requests(out);
  Latencies(out);
  out.Family("tarsel_connections", "gauge", "Client connections open, opened or not.");
  out.Sample("tarsel_connections", "", gauges.connections);
  out.Family("tarsel_unopened_connections", "gauge",
             "Client connections open that have not yet passed the open.");
  out.Sample("tarsel_unopened_connections", "", gauges.unopenedConnections);
  out.Family("tarsel_frame_memory_bytes", "gauge",
             "Bytes that large frames, and large requests' work and answers, hold now.");
  out.Sample("tarsel_frame_memory_bytes", "", gauges.frameMemoryBytes);
  out.Family("tarsel_frame_memory_limit_bytes", "gauge",
             "The most frame memory that may be held at once (--max-frame-memory).");
  out.Sample("tarsel_frame_memory_limit_bytes", "", gauges.frameMemoryLimitBytes);
  out.Family("tarsel_audit_lines_total", "counter", "Lines written to the audit trail.");
  out.Sample("tarsel_audit_lines_total", "", AuditLinesWritten());
  out.Family("tarsel_audit_syncs_total", "counter", "Times the audit trail was synced to disk.");
  out.Sample("tarsel_audit_syncs_total", "", AuditSyncsDone());
  out.Family("tarsel_reloads_total", "counter", "Reloads on SIGHUP, by outcome.");
  out.Sample("tarsel_reloads_total", "outcome=\"success\"", Total(&Counters::reloadsSucceeded));
  out.Sample("tarsel_reloads_total", "outcome=\"failure\"", Total(&Counters::reloadsFailed));
  out.Family("tarsel_certificate_expiry_seconds", "gauge",
             "Seconds until a serving certificate's notAfter; below 0 once it has passed.");
  // Without certificates the family has just its HELP and TYPE lines.
  for (const ServingCertificate& certificate : gauges.certificates) {
    out.Sample("tarsel_certificate_expiry_seconds", "certificate=\"" + certificate.name + "\"",
               std::to_string(static_cast<long long>(certificate.notAfter) -
                              static_cast<long long>(gauges.now)));
  }
  out.Family("tarsel_token_failures_total", "counter",
             "Signatures and decryptions the PKCS#11 token failed.");
  out.Sample("tarsel_token_failures_total", "", Total(&Counters::tokenFailures));
  return out.Take();
}

}  // namespace tarsel::server
