// Opcodes 8, 9, 10, 12 and 13: the server's certificates, random data,
// certificate information and validation.
#include <openssl/rand.h>

#include "crypto/certificate_text.h"
#include "crypto/certificate_validation.h"
#include "crypto/pkcs_text.h"
#include "handlers/handlers.h"
#include "handlers/reply.h"
#include "protocol/frame.h"
#include "tarsel/info_types.hpp"

namespace tarsel::server {
namespace {

constexpr std::int32_t kMaxRandomLength = 64 * 1024;

}  // namespace

Reply GetServerCertificate(const Request& request, SessionState&, const ServerContext& context) {
  X509* cert = nullptr;
  switch (request.integers[0]) {
    case cert_selector::kSign:
      cert = context.fixed->signing.certificate.get();
      break;
    case cert_selector::kEncrypt:
      cert = context.fixed->encryption.certificate.get();
      break;
    case cert_selector::kTsa:
      cert = context.fixed->timeStamping.certificate.get();
      break;
    case cert_selector::kRoot:
      cert = context.fixed->rootCertificate.get();
      break;
    default:
      return Failure(kRcBadSelector, "1 signing, 2 encryption, 3 time-stamping, 4 root CA");
  }
  std::string text = CertificateBase64(cert);
  if (text.empty()) return Failure(kRcInternal, OpenSslErrorText("cannot encode the certificate"));
  return Answer(std::move(text));
}

Reply GetCertInfo(const Request& request, SessionState&, const ServerContext&) {
  const std::int32_t infoType = request.integers[1];
  X509Ptr cert = ParseCertificateText(request.params[0]);
  if (!cert) return Failure(kRcCertMalformed, OpenSslErrorText("not base64 DER or PEM"));
  TextResult info = CertificateInfo(cert.get(), infoType);
  if (!info.ok()) info.reason = "information type " + std::to_string(infoType);
  return ReplyOf(std::move(info));
}

Reply GetCertInfoByOid(const Request& request, SessionState&, const ServerContext&) {
  X509Ptr cert = ParseCertificateText(request.params[0]);
  if (!cert) return Failure(kRcCertMalformed, OpenSslErrorText("not base64 DER or PEM"));
  return ReplyOf(CertificateInfoByOid(cert.get(), request.params[1]));
}

Reply GenRandom(const Request& request, SessionState&, const ServerContext&) {
  const std::int32_t length = request.integers[0];
  if (length <= 0 || length > kMaxRandomLength) {
    return Failure(kRcBadRandomLength, "1 to 65536 bytes");
  }
  std::string bytes(static_cast<std::size_t>(length), '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), length) != 1) {
    return Failure(kRcRandomFailed, OpenSslErrorText("no random bytes"));
  }
  return Answer(Base64Encode(bytes));
}

Reply ValidateCert(const Request& request, SessionState&, const ServerContext& context) {
  X509Ptr cert = ParseCertificateText(request.params[0]);
  if (!cert) return Failure(kRcCertMalformed, OpenSslErrorText("not base64 DER or PEM"));
  return ReplyOf(ValidateCertificate(context.trustStore.get(), cert.get(), context.haveCrls));
}

}  // namespace tarsel::server
