// The certificates the server serves with, by name, for what watches their
// expiry.
#ifndef TARSEL_SERVER_SERVING_CERTIFICATES_H
#define TARSEL_SERVER_SERVING_CERTIFICATES_H

#include <ctime>
#include <string>
#include <vector>

#include "handlers/handler.h"

namespace tarsel::server {

struct ServingCertificate {
  std::string name;
  std::time_t notAfter;
};

// The certificates the server serves with, by name: root, sign, encrypt, tsa and tls.
std::vector<ServingCertificate> ServingCertificates(const ServerContext& context);

}  // namespace tarsel::server

#endif
