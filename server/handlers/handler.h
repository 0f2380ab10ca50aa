// What a handler sees: the checked request, its connection's settings and
// the server's keys. No handler knows about sockets.
#ifndef TARSEL_SERVER_HANDLERS_HANDLER_H
#define TARSEL_SERVER_HANDLERS_HANDLER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/keys.h"
#include "crypto/openssl_ptr.h"
#include "result_codes.h"

namespace tarsel::server {

// No operation takes more parameters than this.
constexpr std::size_t kMaxParams = 3;

struct Request {
  std::int32_t opcode = 0;
  // Views into the received frame, valid for the handler call only.
  std::vector<std::string_view> params;
  // The integer parameters, decoded by the router; 0 where a parameter is
  // bytes.
  std::array<std::int32_t, kMaxParams> integers{};
};

struct Reply {
  std::int32_t code = 0;
  // The answer's bytes on success; ignored when code is not 0, where the
  // router sends the code's text instead.
  std::string answer;
  // Detail appended to the code's table text (ASCII, never secrets).
  std::string reason;
};

// A certificate and its private key from the data directory.
struct KeyPair {
  X509Ptr certificate;
  EvpPkeyPtr key;
};

// Never changed once served: a reload makes a new one that shares the keys
// and certificates, so a request sees one whole set.
struct ServerContext {
  // What runs the keys that are in a token; declared first so that it goes
  // after them.
  std::shared_ptr<ENGINE> keyEngine;
  std::string dataDir;
  KeyType keyType = KeyType::kRsa;
  TextEncoding textEncoding = TextEncoding::kGbk;
  X509Ptr rootCertificate;
  KeyPair signing;
  KeyPair encryption;
  KeyPair timeStamping;
  std::string timeStampPolicyOid;
  // Documents for opcodes 27 to 29 above this are refused unparsed.
  std::size_t maxXmlBytes = 4 * 1024 * 1024;
  // What a reload reads anew. The root CA, trusted/ certificates and crl/
  // lists; X509_STORE is safe to share between threads once built.
  X509StorePtr trustStore;
  bool haveCrls = false;
  std::string token;
};

struct SessionState {
  std::string signMethod;
  std::string encryptMethod;
};

using HandlerFunction = Reply (*)(const Request&, SessionState&, const ServerContext&);

// Widths of a parameter in HandlerEntry::integerWidths.
constexpr std::uint8_t kBytes = 0;
constexpr std::uint8_t kInt16 = 2;
constexpr std::uint8_t kInt32 = 4;

// Describes an opcode's request. The router checks the count, the tags and
// the integers' widths before the handler runs.
struct HandlerEntry {
  std::int32_t opcode;
  std::size_t paramCount;
  HandlerFunction handler;
  // Per parameter: kBytes, or the width of a signed little-endian integer.
  std::array<std::uint8_t, kMaxParams> integerWidths{};
  // Index of a descriptor whose tag differs from the opcode, or -1.
  int specialTagIndex = -1;
  std::uint8_t specialTag = 0;
  // Append one NUL to the answer (the bytes operations).
  bool appendNul = false;
};

// Each handler family adds its entries; RegisterAllHandlers calls them.
class HandlerRegistry {
 public:
  void Add(const HandlerEntry& entry);
  const HandlerEntry* Find(std::int32_t opcode) const;

 private:
  std::vector<HandlerEntry> entries_;
};

void RegisterSessionHandlers(HandlerRegistry& registry);
void RegisterCertificateHandlers(HandlerRegistry& registry);
void RegisterSignatureHandlers(HandlerRegistry& registry);
void RegisterEncryptionHandlers(HandlerRegistry& registry);
void RegisterPublicKeyHandlers(HandlerRegistry& registry);
// The PKCS#7, XML signature and time-stamp family (opcodes 24 to 33).
void RegisterPkcsHandlers(HandlerRegistry& registry);

void RegisterAllHandlers(HandlerRegistry& registry);

}  // namespace tarsel::server

#endif
