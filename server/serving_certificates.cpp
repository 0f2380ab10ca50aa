#include "serving_certificates.h"

#include <openssl/asn1.h>
#include <openssl/x509.h>

namespace tarsel::server {
namespace {

// 0, the start of the epoch, for a time OpenSSL cannot read: it shows as
// long expired rather than never.
std::time_t NotAfter(const X509* cert) {
  std::tm parts{};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(cert), &parts) != 1) return 0;
  return ::timegm(&parts);
}

}  // namespace

std::vector<ServingCertificate> ServingCertificates(const ServerContext& context) {
  const FixedContext& fixed = *context.fixed;
  const std::pair<const char*, const X509*> named[] = {
      {"root", fixed.rootCertificate.get()},
      {"sign", fixed.signing.certificate.get()},
      {"encrypt", fixed.encryption.certificate.get()},
      {"tsa", fixed.timeStamping.certificate.get()},
      {"tls", fixed.tlsCertificate.get()},
  };
  std::vector<ServingCertificate> certificates;
  for (const auto& [name, cert] : named) {
    if (cert != nullptr) certificates.push_back({name, NotAfter(cert)});
  }
  return certificates;
}

}  // namespace tarsel::server
