/*
 * Turns the settings into the options and the signer that AuditLog::Open takes. The signer asks
 * for the served set anew at each call, but keeps the method chosen at the start.
 */
#include "audit/server_audit_log.h"

#include <unistd.h>

#include <climits>

#include "crypto/certificate_text.h"
#include "crypto/signature.h"
#include "tarsel/info_types.hpp"

namespace tarsel::server {
namespace {

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // The size passed leaves out the last byte, which stays zero, because a name cut to fit may come
  // without its ending.
  if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

}  // namespace

CryptoResult<std::unique_ptr<AuditLog>> OpenServerAuditLog(const Settings& settings,
                                                           ServedSet served) {
  AuditOptions options;
  options.path = settings.auditLog;
  options.instance = settings.instance.empty() ? HostName() : settings.instance;
  options.sync = settings.auditSync;
  options.required = settings.auditRequired;
  options.checkpointLines = settings.auditCheckpointLines;
  options.checkpointInterval = std::chrono::seconds(settings.auditCheckpointSeconds);
  // A reload refuses another key type, so the method stays.
  const SignMethod method = DefaultSignMethod(served()->fixed->keyType);
  CheckpointSigner signer;
  signer.method = NameOf(kSignMethods, method);
  // Moves `served` into the signer, so the method had to be read through it before this.
  signer.sign = [served = std::move(served),
                 method](std::string_view message) -> CryptoResult<CheckpointSignature> {
    // Held until the signature is made, so that a reload meanwhile cannot free the pair. Key and
    // certificate come from this one set, which keeps the serial in step with the signature.
    const std::shared_ptr<const ServerContext> context = served();
    const KeyPair& signing = context->fixed->signing;
    TextResult serial = CertificateInfo(signing.certificate.get(), cert_info::kSerial);
    if (!serial.ok()) return Fail("the signing certificate's serial cannot be read");
    TextResult signature = SignBytes(signing.key.get(), method, message);
    if (!signature.ok()) return PassOn(std::move(signature));
    return Ok(CheckpointSignature{std::move(signature.value), std::move(serial.value)});
  };
  return AuditLog::Open(std::move(options), std::move(signer));
}

}  // namespace tarsel::server
