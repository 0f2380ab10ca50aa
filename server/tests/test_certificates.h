// Certificates the server did not issue, made in the test: outside their
// validity period, forged, revoked, from an unknown CA or a forged root.
#ifndef TARSEL_SERVER_TESTS_TEST_CERTIFICATES_H
#define TARSEL_SERVER_TESTS_TEST_CERTIFICATES_H

#include <string>

namespace tarsel::testing {

struct IssueOptions {
  long serial = 1000;
  // Validity as days from now.
  long notBeforeDays = -1;
  long notAfterDays = 30;
  // Signed by an unrelated key under the root's name.
  bool forged = false;
  // Issued by itself instead of by the root.
  bool selfSigned = false;
  // As OpenSSL's config writes it, e.g. "IP:127.0.0.1"; none when empty.
  std::string subjectAltName;
  // PEM file of a certificate whose subject is named as the issuer; the root
  // still signs, so the chain holds nowhere.
  std::string issuerNameFrom = {};
  std::string commonName = "test subject";
  // Issued by a copy of the root under another key (its subject, serial,
  // validity and extensions, the key identifier among them), which follows
  // the certificate in the PEM as a server sends its chain.
  bool fromForgedRoot = false;
};

// PEM of a P-256 certificate issued by the data directory's root CA (RSA or
// EC root), and of its key in `keyPem` when given. Empty on failure.
std::string IssueCertificate(const std::string& dataDir, const IssueOptions& options,
                             std::string* keyPem = nullptr);

// A PEM CRL from the root CA listing `revokedSerial`, written to `path`.
bool WriteCrl(const std::string& dataDir, const std::string& path, long revokedSerial);

}  // namespace tarsel::testing

#endif
