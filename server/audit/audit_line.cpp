#include "audit/audit_line.h"

#include <openssl/evp.h>

#include <ctime>
#include <nlohmann/json.hpp>

#include "protocol/operations.h"

namespace tarsel::server {
namespace {

using Json = nlohmann::ordered_json;

bool IsHash(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Json Header(std::uint64_t seq, const std::string& prev, std::chrono::system_clock::time_point time,
            const std::string& instance) {
  Json line;
  line["seq"] = seq;
  line["prev"] = prev;
  line["time"] = Rfc3339Millis(time);
  line["instance"] = instance;
  return line;
}

// Peers and applications are outside our control: bytes that are not UTF-8
// are replaced rather than failing the line.
std::string Dump(const Json& line) {
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    return {};
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xF]);
  }
  return hex;
}

std::string Rfc3339Millis(std::chrono::system_clock::time_point time) {
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(millis % 1000));
  return text;
}

std::string CheckpointMessage(std::string_view head) {
  return "tarsel-server audit head " + std::string(head);
}

std::string RenderEntry(const AuditEntry& entry, std::uint64_t seq, const std::string& prev,
                        const std::string& instance) {
  Json line = Header(seq, prev, entry.time, instance);
  line["application"] = entry.application;
  line["peer"] = entry.peer;
  line["tls"] = entry.tls;
  line["opcode"] = entry.opcode;
  const Operation* operation = FindOperation(entry.opcode);
  line["operation"] = operation != nullptr ? std::string(operation->name) : std::string();
  line["code"] = entry.code;
  line["params"] = entry.paramDigests;
  line["answer"] = entry.answerDigest;
  if (!entry.issued.empty()) line["issued"] = entry.issued;
  return Dump(line);
}

std::string RenderCheckpoint(const Checkpoint& checkpoint, std::uint64_t seq,
                             const std::string& prev, const std::string& instance) {
  Json line = Header(seq, prev, checkpoint.time, instance);
  Json& fields = line["checkpoint"];
  fields["lines"] = checkpoint.lines;
  fields["signer"] = checkpoint.signerSerial;
  fields["method"] = checkpoint.method;
  fields["signature"] = checkpoint.signature;
  return Dump(line);
}

std::optional<ChainFields> ReadChainFields(std::string_view line) {
  const Json parsed = Json::parse(line, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  const auto seq = parsed.find("seq");
  const auto prev = parsed.find("prev");
  if (seq == parsed.end() || !seq->is_number_unsigned() || prev == parsed.end() ||
      !prev->is_string() || !IsHash(prev->get<std::string>())) {
    return std::nullopt;
  }
  ChainFields fields;
  fields.seq = seq->get<std::uint64_t>();
  fields.prev = prev->get<std::string>();
  const auto checkpoint = parsed.find("checkpoint");
  if (checkpoint == parsed.end()) return fields;
  if (!checkpoint->is_object()) return std::nullopt;
  Checkpoint read;
  for (const char* name : {"signer", "method", "signature"}) {
    const auto field = checkpoint->find(name);
    if (field == checkpoint->end() || !field->is_string()) return std::nullopt;
  }
  read.signerSerial = checkpoint->at("signer").get<std::string>();
  read.method = checkpoint->at("method").get<std::string>();
  read.signature = checkpoint->at("signature").get<std::string>();
  const auto lines = checkpoint->find("lines");
  if (lines == checkpoint->end() || !lines->is_number_unsigned()) return std::nullopt;
  read.lines = lines->get<std::uint64_t>();
  fields.checkpoint = std::move(read);
  return fields;
}

}  // namespace tarsel::server
