// Warns in the log of a serving certificate that expires soon: at the start,
// at each reload and once a day while serving.
#ifndef TARSEL_SERVER_EXPIRY_WARNING_H
#define TARSEL_SERVER_EXPIRY_WARNING_H

#include <chrono>
#include <ctime>

#include "handlers/handler.h"

namespace tarsel::server {

// Time enough to renew and reload across a holiday.
inline constexpr std::time_t kExpiryWarningSeconds = 30 * 24 * 60 * 60;
inline constexpr std::chrono::hours kExpiryCheckInterval{24};

// One warning for each certificate that expires within
// kExpiryWarningSeconds of `now`, or has expired.
void WarnOfExpiringCertificates(const ServerContext& context, std::time_t now);

}  // namespace tarsel::server

#endif
