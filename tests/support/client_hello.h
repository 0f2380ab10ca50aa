// The first flight of a TLS client, made once by OpenSSL and sent again on
// any number of raw connections: a handshake the sender pays nothing for,
// while the server computes a key share and a signature for each.
#ifndef TARSEL_TESTS_SUPPORT_CLIENT_HELLO_H
#define TARSEL_TESTS_SUPPORT_CLIENT_HELLO_H

#include <string>

namespace tarsel::testing {

// A ClientHello offering TLS 1.2 and 1.3 with key shares for `groups`
// (OpenSSL's list syntax, e.g. "P-256"); empty when OpenSSL cannot make one.
std::string ClientHelloBytes(const std::string& groups);

}  // namespace tarsel::testing

#endif
