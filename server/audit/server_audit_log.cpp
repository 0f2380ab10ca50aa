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
  if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

}  // namespace

CryptoResult<std::unique_ptr<AuditLog>> OpenServerAuditLog(
    const Settings& settings, std::shared_ptr<const FixedContext> fixed) {
  AuditOptions options;
  options.path = settings.auditLog;
  options.instance = settings.instance.empty() ? HostName() : settings.instance;
  options.sync = settings.auditSync;
  options.required = settings.auditRequired;
  options.checkpointLines = settings.auditCheckpointLines;
  options.checkpointInterval = std::chrono::seconds(settings.auditCheckpointSeconds);
  TextResult serial = CertificateInfo(fixed->signing.certificate.get(), cert_info::kSerial);
  if (!serial.ok()) return Fail("the signing certificate's serial cannot be read");
  const SignMethod method = DefaultSignMethod(fixed->keyType);
  CheckpointSigner signer;
  signer.serial = std::move(serial.value);
  signer.method = NameOf(kSignMethods, method);
  signer.sign = [fixed = std::move(fixed), method](std::string_view message) {
    return SignBytes(fixed->signing.key.get(), method, message);
  };
  return AuditLog::Open(std::move(options), std::move(signer));
}

}  // namespace tarsel::server
