/*
 * Builds the text of audit lines and reads back the part of it the chain needs. A line is made in
 * two steps: EntryFields or CheckpointFields renders the body, then ChainedLine puts the sequence
 * number and the previous hash in front and closes the object. The caller hashes the finished line
 * with Sha256Hex to get the next line's `prev`. ReadChainFields goes the other way, so that a log
 * can resume from its last line. JSON is written by hand in a fixed field order and parsed by the
 * library; the functions share no state but the fetched digest.
 */
#include "audit/audit_line.h"

#include <openssl/evp.h>

#include <algorithm>
#include <ctime>
#include <nlohmann/json.hpp>

#include "protocol/operations.h"

namespace tarsel::server {
namespace {

using Json = nlohmann::ordered_json;

// Lower-case only, as Sha256Hex writes it: the same digest in upper case is refused.
bool IsHash(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Most texts here (addresses, names, hex, base64) need no escaping; the
// rest go through the JSON library, bytes that are not UTF-8 replaced.
void AppendQuoted(std::string& out, std::string_view text) {
  // Bytes from 0x80 up fail this test whether char is signed (they are negative) or not (they
  // exceed 0x7F), so all non-ASCII text takes the slow path.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
  });
  if (!plain) {
    // The -1 keeps the output free of added line breaks, and `replace` keeps dump from throwing on
    // bad UTF-8.
    out += Json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

// Starts with a comma, so something must already stand before it in the object. `name` goes out
// unescaped and must be plain text.
void AppendField(std::string& out, const char* name, std::string_view text) {
  out += ",\"";
  out += name;
  out += "\":";
  AppendQuoted(out, text);
}

void AppendNumber(std::string& out, const char* name, long long value) {
  out += ",\"";
  out += name;
  out += "\":";
  out += std::to_string(value);
}

// "time" and "instance", which every line has after its place.
std::string Opening(std::chrono::system_clock::time_point time, std::string_view instance) {
  std::string out = "\"time\":";
  AppendQuoted(out, Rfc3339Millis(time));
  AppendField(out, "instance", instance);
  return out;
}

}  // namespace

// Empty when the digest cannot be fetched or computed; IsHash does not take that for a hash.
std::string Sha256Hex(std::string_view bytes) {
  // Fetched once: each implicit fetch takes a lock every loop shares.
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (sha256 == nullptr ||
      EVP_Digest(bytes.data(), bytes.size(), digest, &length, sha256, nullptr) != 1) {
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
  // Written over strftime's terminator: 1500 ms after the epoch gives "1970-01-01T00:00:01", then
  // ".500Z".
  std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(millis % 1000));
  return text;
}

std::string CheckpointMessage(std::string_view head) {
  return "tarsel-server audit head " + std::string(head);
}

std::string EntryFields(const AuditEntry& entry, std::string_view instance) {
  std::string out = Opening(entry.time, instance);
  AppendField(out, "application", entry.application);
  AppendField(out, "peer", entry.peer);
  out += entry.tls ? ",\"tls\":true" : ",\"tls\":false";
  AppendNumber(out, "opcode", entry.opcode);
  const Operation* operation = FindOperation(entry.opcode);
  // An opcode without a table entry keeps the field, with an empty name; the number above still
  // tells which it was.
  AppendField(out, "operation", operation != nullptr ? operation->name : std::string_view());
  AppendNumber(out, "code", entry.code);
  out += ",\"params\":[";
  for (std::size_t i = 0; i < entry.paramDigests.size(); ++i) {
    if (i > 0) out += ',';
    AppendQuoted(out, entry.paramDigests[i]);
  }
  out += ']';
  AppendField(out, "answer", entry.answerDigest);
  if (!entry.issued.empty()) AppendField(out, "issued", entry.issued);
  return out;
}

std::string CheckpointFields(const Checkpoint& checkpoint, std::string_view instance) {
  std::string out = Opening(checkpoint.time, instance);
  // "lines" comes first and by hand, because AppendField would put a comma right after the brace.
  out += ",\"checkpoint\":{\"lines\":" + std::to_string(checkpoint.lines);
  AppendField(out, "signer", checkpoint.signerSerial);
  AppendField(out, "method", checkpoint.method);
  AppendField(out, "signature", checkpoint.signature);
  out += '}';
  return out;
}

std::string ChainedLine(std::uint64_t seq, std::string_view prev, std::string_view fields) {
  std::string line = "{\"seq\":" + std::to_string(seq) + ",\"prev\":\"";
  // The 3 are the quote and comma after `prev` and the closing brace.
  line.reserve(line.size() + prev.size() + fields.size() + 3);
  // Neither part is escaped here: `prev` is hex and `fields` is finished JSON.
  line += prev;
  line += "\",";
  line += fields;
  line += '}';
  return line;
}

std::optional<ChainFields> ReadChainFields(std::string_view line) {
  // With exceptions off, broken JSON gives a discarded value, which is not an object and so fails
  // the next check.
  const Json parsed = Json::parse(line, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  const auto seq = parsed.find("seq");
  const auto prev = parsed.find("prev");
  // A negative or fractional "seq" is refused too. The missing-key tests come first, since an end
  // iterator must not be dereferenced.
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
  // Types are checked before the reads below, as at() and get() throw on a missing key or a wrong
  // type. The line's "time" is not read, so `read.time` stays at its default.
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
