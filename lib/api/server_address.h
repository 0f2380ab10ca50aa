#ifndef TARSEL_API_SERVER_ADDRESS_H
#define TARSEL_API_SERVER_ADDRESS_H

namespace tarsel {

constexpr int kMaxHostLength = 63;

struct ServerAddress {
  char host[kMaxHostLength + 1];
  int port;
  // The address began with "tls://": the connection runs TLS.
  bool tls;
};

// "host:port" or "[IPv6]:port", optionally after "tls://" at the very start,
// the host starting after the first "http://" if there is one. Without brackets the host ends at
// its first colon and the port is read as atoi reads it, as callers of the C functions have always
// had it. False when there is no colon after the host's start or the host is
// longer than kMaxHostLength.
bool ParseServerAddress(const char* text, ServerAddress* address);

// The same forms for callers that want a mistake reported: "http://" only at
// the start, a host that is not empty, and a port of 1 to 65535 in decimal
// digits that ends the text.
bool ParseStrictServerAddress(const char* text, ServerAddress* address);

}  // namespace tarsel

#endif
