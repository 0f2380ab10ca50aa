/*
 * Lists the server's certificates by name with their expiry times, in a fixed order, leaving out
 * one that is absent or whose end date cannot be converted.
 */
#include "serving_certificates.h"

#include <openssl/asn1.h>

namespace tarsel::server {
namespace {

void Add(const char* name, const X509* certificate, std::vector<ServingCertificate>* list) {
  if (certificate == nullptr) return;
  std::tm notAfter{};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(certificate), &notAfter) != 1) return;
  // ASN1_TIME_to_tm yields UTC, hence timegm; mktime would read the fields as local time and shift
  // the result.
  list->push_back({name, ::timegm(&notAfter)});
}

}  // namespace

std::vector<ServingCertificate> ServingCertificates(const ServerContext& context,
                                                    const X509* tlsCertificate) {
  const FixedContext& fixed = *context.fixed;
  std::vector<ServingCertificate> list;
  Add("root", fixed.rootCertificate.get(), &list);
  Add("sign", fixed.signing.certificate.get(), &list);
  Add("encrypt", fixed.encryption.certificate.get(), &list);
  Add("tsa", fixed.timeStamping.certificate.get(), &list);
  Add("tls", tlsCertificate, &list);
  return list;
}

}  // namespace tarsel::server
