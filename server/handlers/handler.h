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
#include <utility>
#include <vector>

#include "crypto/keys.h"
#include "crypto/openssl_ptr.h"
#include "crypto/result.h"
#include "operation_families.h"
#include "protocol/operations.h"
#include "rate_bucket.h"
#include "result_codes.h"
#include "served_applications.h"

namespace tarsel::server {

// Checked against the opcode's row in kOperations before the handler runs.
struct Request {
  std::int32_t opcode = 0;
  // Views into the received frame, valid for the handler call only.
  std::vector<std::string_view> params;
  // The integer parameters, decoded by the router; 0 where a parameter is
  // bytes.
  std::array<std::int32_t, kMaxParams> integers{};
};

// The answer's bytes on success; on a failure the router sends the code's
// text with the reason appended instead.
struct Reply : TextResult {
  Reply(TextResult result) : TextResult(std::move(result)) {}
  Reply(Fail failed) : TextResult(std::move(failed)) {}
  Reply(Succeeded done) : TextResult(done) {}

  // The serial (hex) of the time stamp or certificate the answer carries,
  // for the audit trail; empty when it carries none.
  std::string issued;
};

// A certificate and its private key from the data directory.
struct KeyPair {
  X509Ptr certificate;
  EvpPkeyPtr key;
};

// Read when serving starts and again at each reload, never changed once
// read: the keys, their certificates and the settings.
struct FixedContext {
  std::string dataDir;
  KeyType keyType = KeyType::kRsa;
  TextEncoding textEncoding = TextEncoding::kGbk;
  X509Ptr rootCertificate;
  KeyPair signing;
  KeyPair encryption;
  KeyPair timeStamping;
  // The time-stamping certificates that renew replaced: a token made
  // without certReq names its signer only by a hash of one of them.
  std::vector<X509Ptr> retiredTimeStamping;
  // The TLS listeners' certificate, for its expiry; empty and null without
  // a TLS listener.
  std::string tlsCertFile;
  X509Ptr tlsCertificate;
  std::string timeStampPolicyOid;
  // Documents for opcodes 27 to 29 above this are refused unparsed.
  std::size_t maxXmlBytes = 4 * 1024 * 1024;
  // Each application's rate, shared by the sets so that a reload keeps
  // what an application that stays has used.
  std::shared_ptr<RateBuckets> rateBuckets = std::make_shared<RateBuckets>();
};

// What a request sees, never changed once served: a reload makes a new one,
// so that a request sees one whole set.
struct ServerContext {
  std::shared_ptr<const FixedContext> fixed;
  // What a reload reads anew. The root CA, trusted/ certificates and crl/
  // lists; X509_STORE is safe to share between threads once built.
  X509StorePtr trustStore;
  bool haveCrls = false;
  // The applications the open's token is checked against.
  ServedApplications applications;
};

struct SessionState {
  std::string signMethod;
  std::string encryptMethod;
};

using HandlerFunction = Reply (*)(const Request&, SessionState&, const ServerContext&);

// The request's shape is the opcode's row in kOperations; an entry says
// who answers it and how much memory that takes.
struct HandlerEntry {
  std::int32_t opcode;
  HandlerFunction handler;
  // What an application must be allowed to send it.
  Family family;
  // What the work and its answer hold at most beside the request's frame,
  // in multiples of the frame's size: an answer's own copy and the
  // response it goes into count once each.
  unsigned heldPerRequestByte = 2;
};

class HandlerRegistry {
 public:
  void Add(const HandlerEntry& entry);
  // 0 for an opcode no entry answers: its answer is a short failure.
  unsigned HeldPerRequestByte(std::int32_t opcode) const;
  // The first entry added for `opcode`, null when none answers it.
  const HandlerEntry* EntryFor(std::int32_t opcode) const;
  // Every entry as added, a repeated opcode included.
  const std::vector<HandlerEntry>& entries() const { return entries_; }

 private:
  std::vector<HandlerEntry> entries_;
};

// Adds every row of the one table in registry.cpp.
void RegisterAllHandlers(HandlerRegistry& registry);

}  // namespace tarsel::server

#endif
