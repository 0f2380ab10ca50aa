// The audit trail's lines: one JSON object a line, each holding the SHA-256
// of the line before it, so that a changed, removed or reordered line breaks
// the chain. Text in, text out: no files here.
#ifndef TARSEL_SERVER_AUDIT_AUDIT_LINE_H
#define TARSEL_SERVER_AUDIT_AUDIT_LINE_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarsel::server {

// What the first line of a new chain holds for the line before it.
inline constexpr char kZeroHash[] =
    "0000000000000000000000000000000000000000000000000000000000000000";

// Lower-case hex of the SHA-256 of `bytes`.
std::string Sha256Hex(std::string_view bytes);

// "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string Rfc3339Millis(std::chrono::system_clock::time_point time);

// One request that reached its handler, as the router and the session know it.
struct AuditEntry {
  std::chrono::system_clock::time_point time;
  std::string application;
  std::string peer;
  bool tls = false;
  std::int32_t opcode = 0;
  std::int32_t code = 0;
  // Hex SHA-256 of each parameter in wire order, and of the answer sent.
  std::vector<std::string> paramDigests;
  std::string answerDigest;
  // The serial (hex) of the time stamp or certificate the answer carries.
  std::string issued;
};

// The bytes a checkpoint's signature covers: the chain's head after a fixed
// prefix. The same key signs applications' data, which may be these bytes
// too (docs/server.md, Audit trail).
std::string CheckpointMessage(std::string_view head);

struct Checkpoint {
  std::chrono::system_clock::time_point time;
  // Lines since the checkpoint before, this one not counted.
  std::uint64_t lines = 0;
  std::string signerSerial;
  std::string method;
  // Base64.
  std::string signature;
};

// The fields of a line after its place in the chain, from "time" on,
// without the braces: made on the thread that has the request, so that the
// one writer only chains them.
std::string EntryFields(const AuditEntry& entry, std::string_view instance);
std::string CheckpointFields(const Checkpoint& checkpoint, std::string_view instance);
// The whole line without its end: `seq`, `prev` (the hex hash of the line
// before; for a checkpoint, the head it signs), then `fields`.
std::string ChainedLine(std::uint64_t seq, std::string_view prev, std::string_view fields);

// What the chain's checks read from a line.
struct ChainFields {
  std::uint64_t seq = 0;
  std::string prev;
  // Present on checkpoint lines only.
  std::optional<Checkpoint> checkpoint;
};
// Empty when the line is not an object with a sequence number and a hash
// of 64 hex digits (and, for a checkpoint, its fields).
std::optional<ChainFields> ReadChainFields(std::string_view line);

}  // namespace tarsel::server

#endif
