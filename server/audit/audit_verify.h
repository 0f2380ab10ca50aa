// Checks audit files as a verifier holding only the signing certificate
// would: every line's link to the one before, and every checkpoint's
// signature over the chain's head.
#ifndef TARSEL_SERVER_AUDIT_AUDIT_VERIFY_H
#define TARSEL_SERVER_AUDIT_AUDIT_VERIFY_H

#include <openssl/x509.h>

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/result.h"

namespace tarsel::server {

struct AuditVerification {
  // "FILE:LINE: what is wrong" for the first line that breaks the chain;
  // empty when every line holds.
  std::string finding;
  // Lines checked before the finding, checkpoints included.
  std::uint64_t lines = 0;
  std::uint64_t checkpoints = 0;
  // Lines after the last checkpoint, which no signature covers yet.
  std::uint64_t unsignedTail = 0;

  bool intact() const { return finding.empty(); }
};

// `paths` in order, each following the one before; the first starts the
// chain. Each checkpoint is checked with the one of `signingCertificates`
// it names by serial: a trail across a renew holds those of each pair.
// Fails only when a file or a certificate's serial cannot be read.
CryptoResult<AuditVerification> VerifyAuditFiles(const std::vector<std::string>& paths,
                                                 const std::vector<X509*>& signingCertificates);

}  // namespace tarsel::server

#endif
