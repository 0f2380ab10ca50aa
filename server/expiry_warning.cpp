#include "expiry_warning.h"

#include <string>

#include "request_log.h"
#include "serving_certificates.h"

namespace tarsel::server {
namespace {

constexpr std::time_t kDay = 24 * 60 * 60;

std::string UtcDate(std::time_t time) {
  std::tm parts{};
  char text[32] = {};
  if (::gmtime_r(&time, &parts) != nullptr) {
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts);
  }
  return text;
}

// What makes a new one: renew for the server's own, a new data directory
// for the root.
std::string Remedy(const ServerContext& context, const std::string& name) {
  if (name == "root") return "renew makes no root CA: init a new data directory";
  return "tarsel-server renew " + context.fixed->dataDir + " --cert " + name +
         " makes a new one, and SIGHUP serves it";
}

}  // namespace

void WarnOfExpiringCertificates(const ServerContext& context, std::time_t now) {
  for (const ServingCertificate& cert : ServingCertificates(context)) {
    // Whole days rounded up: a certificate made for 10 days shows 10.
    const std::time_t left = cert.notAfter - now;
    if (left > kExpiryWarningSeconds) continue;
    const std::string when = left <= 0 ? "expired on " + UtcDate(cert.notAfter)
                                       : "expires in " + std::to_string((left + kDay - 1) / kDay) +
                                             " days, on " + UtcDate(cert.notAfter);
    LogEvent("the " + cert.name + " certificate " + when + "; " + Remedy(context, cert.name),
             LogLevel::kWarn);
  }
}

}  // namespace tarsel::server
