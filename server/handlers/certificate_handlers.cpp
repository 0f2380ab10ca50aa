// Opcodes 8, 9, 10, 12 and 13: the server's certificates, random data,
// certificate information and validation.
#include "crypto/certificate_text.h"
#include "crypto/certificate_validation.h"
#include "crypto/pkcs_text.h"
#include "crypto/random_serial.h"
#include "handlers/handlers.h"
#include "protocol/frame.h"
#include "tarsel/info_types.hpp"

namespace tarsel::server {
namespace {

// The most bytes one request can ask for, counted before base64: 65536 bytes become 87384
// characters in the answer. GenRandom's refusal text spells the limit out in digits, so change the
// two together.
constexpr std::int32_t kMaxRandomLength = 64 * 1024;

}  // namespace

// The selector picks a pointer the context still owns, so nothing is freed here.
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
      return Fail{kRcBadSelector, "1 signing, 2 encryption, 3 time-stamping, 4 root CA"};
  }
  Reply reply = CertificateText(cert);
  // Only an answer that carries a certificate names a serial for the audit trail; a refusal leaves
  // `issued` empty.
  if (reply.ok()) reply.issued = CertificateInfo(cert, cert_info::kSerial).value;
  return reply;
}

Reply GetCertInfo(const Request& request, SessionState&, const ServerContext&) {
  // Integers are indexed by parameter position: the certificate text is parameter 0, so the type
  // is at 1 and integers[0] stays 0.
  const std::int32_t infoType = request.integers[1];
  CryptoResult<X509Ptr> cert = ParseCertificateText(request.params[0]);
  if (!cert.ok()) return PassOn(std::move(cert));
  TextResult info = CertificateInfo(cert.value.get(), infoType);
  // The result code stays as CertificateInfo set it; only the reason is replaced, by the number
  // the caller sent.
  if (!info.ok()) info.reason = "information type " + std::to_string(infoType);
  return info;
}

Reply GetCertInfoByOid(const Request& request, SessionState&, const ServerContext&) {
  CryptoResult<X509Ptr> cert = ParseCertificateText(request.params[0]);
  if (!cert.ok()) return PassOn(std::move(cert));
  return CertificateInfoByOid(cert.value.get(), request.params[1]);
}

Reply GenRandom(const Request& request, SessionState&, const ServerContext&) {
  const std::int32_t length = request.integers[0];
  // Checked while still signed: a length of -1 cast to size_t would become a huge request.
  if (length <= 0 || length > kMaxRandomLength) {
    return Fail{kRcBadRandomLength, "1 to 65536 bytes"};
  }
  TextResult bytes = RandomBytes(static_cast<std::size_t>(length));
  if (!bytes.ok()) return bytes;
  return Ok(Base64Encode(bytes.value));
}

Reply ValidateCert(const Request& request, SessionState&, const ServerContext& context) {
  CryptoResult<X509Ptr> cert = ParseCertificateText(request.params[0]);
  if (!cert.ok()) return PassOn(std::move(cert));
  // Store and CRL flag come from the same context, so a reload during the call cannot mix two
  // sets.
  return ValidateCertificate(context.trustStore.get(), cert.value.get(), context.haveCrls);
}

}  // namespace tarsel::server
