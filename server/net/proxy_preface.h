// What comes on a connection before its own protocol or its TLS handshake.
// From a listed proxy: the PROXY header (proxy_header.h), which is looked
// at before it is read, so that not one byte past it is taken from the
// socket that the handshake or the session reads next. From any other
// address: one look at the first bytes, refused when they begin with a
// PROXY header, so that no one else can name a client. A look waits only
// for bytes that come anyway: it costs no round trip.
#ifndef TARSEL_SERVER_NET_PROXY_PREFACE_H
#define TARSEL_SERVER_NET_PROXY_PREFACE_H

// Asio before any other header, as every file of the server has it.
#include <asio.hpp>
#include <functional>
#include <optional>
#include <string>

#include "net/proxy_header.h"

namespace tarsel::server {

class ProxyPreface {
 public:
  using Socket = asio::ip::tcp::socket;

  struct Outcome {
    // The socket failed or the peer left: nothing worth a line.
    asio::error_code error;
    // Why the connection is refused; empty when it goes on.
    std::string refusal;
    // Whom a listed proxy's header names; none keeps the peer's address.
    std::optional<ProxyClient> client;
  };
  using Done = std::function<void(Outcome)>;

  // On the socket's loop, once; `done` is called there once, unless the
  // socket is closed first. The socket and this object must outlive it.
  void Start(Socket& socket, bool fromProxy, Done done);

 private:
  void Look(Socket& socket, Done done);
  void Finish(const Done& done, Outcome outcome);

  // The header's bytes read so far, then room for the next look.
  std::string bytes_;
  std::size_t taken_ = 0;
};

}  // namespace tarsel::server

#endif
