#ifndef TARSEL_CONNECTION_SERVER_ADDRESS_H
#define TARSEL_CONNECTION_SERVER_ADDRESS_H

namespace tarsel {

constexpr int kMaxHostLength = 63;

struct ServerAddress {
  char host[kMaxHostLength + 1];
  int port;
  // The address began with "tls://": the connection runs TLS.
  bool tls;
};

// "host:port", optionally after "tls://" at the very start; then the host
// starts after the first "http://" if there is one,
// the port read as atoi reads it. False when there is no colon after the
// host's start or the host is longer than kMaxHostLength.
bool ParseServerAddress(const char* text, ServerAddress* address);

}  // namespace tarsel

#endif
