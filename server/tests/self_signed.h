// A fresh EC key and the self-signed certificate for it, for the tests that
// need a signer of their own rather than a data directory's.
#ifndef TARSEL_SERVER_TESTS_SELF_SIGNED_H
#define TARSEL_SERVER_TESTS_SELF_SIGNED_H

#include <gtest/gtest.h>

#include <utility>

#include "crypto/certificate_issuer.h"
#include "crypto/keys.h"

namespace tarsel::server {

struct SelfSignedPair {
  EvpPkeyPtr key;
  X509Ptr cert;
};

inline SelfSignedPair SelfSigned(const char* commonName, CertificatePurpose purpose) {
  SelfSignedPair pair;
  CryptoResult<EvpPkeyPtr> key = GenerateKey(KeyType::kEc);
  EXPECT_TRUE(key.ok()) << key.reason;
  pair.key = std::move(key.value);
  IssueRequest request;
  request.subjectKey = pair.key.get();
  request.commonName = commonName;
  request.purpose = purpose;
  CryptoResult<X509Ptr> cert = IssueCertificate(request);
  EXPECT_TRUE(cert.ok()) << cert.reason;
  pair.cert = std::move(cert.value);
  return pair;
}

}  // namespace tarsel::server

#endif
