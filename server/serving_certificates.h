// The certificates the server serves with and when each stops being valid,
// for whoever watches them run out.
#ifndef TARSEL_SERVER_SERVING_CERTIFICATES_H
#define TARSEL_SERVER_SERVING_CERTIFICATES_H

#include <openssl/x509.h>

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
// The TLS certificate is the listeners', kept outside the context: without
// one (no TLS listener) the list has no tls entry.
std::vector<ServingCertificate> ServingCertificates(const ServerContext& context,
                                                    const X509* tlsCertificate = nullptr);

}  // namespace tarsel::server

#endif
