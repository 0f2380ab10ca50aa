// The server's side of a TLS handshake with its cryptography off the event
// loops. Each step of OpenSSL's handshake (where the key share and the
// signature are computed) runs on the handshake pool, straight on the
// socket; only the waits for the peer stay on the socket's loop. A flood of
// ClientHellos then takes the pool's few threads, never the loops that
// answer opened clients.
#ifndef TARSEL_SERVER_NET_TLS_HANDSHAKE_H
#define TARSEL_SERVER_NET_TLS_HANDSHAKE_H

// Asio before any other header: its handler allocator takes aligned_alloc
// only when a C++ library header came first, and every file must agree.
#include <asio.hpp>
#include <asio/ssl.hpp>
#include <functional>
#include <memory>

namespace tarsel::server {

class TlsHandshake {
 public:
  using Socket = asio::ip::tcp::socket;
  using Done = std::function<void(const asio::error_code&)>;

  // Throws std::bad_alloc when OpenSSL cannot make the connection's state.
  TlsHandshake(SSL_CTX* context, asio::thread_pool& pool);
  TlsHandshake(const TlsHandshake&) = delete;
  TlsHandshake& operator=(const TlsHandshake&) = delete;

  // On the socket's loop, once; `done` is called there once. The socket
  // and this object must outlive `done`, which the caller's handler keeps.
  void Start(Socket& socket, Done done);
  // Closes the socket now, or, while a step has it on the pool, as soon as
  // the step returns; the handshake then ends with operation_aborted.
  void Close(Socket& socket);
  // After success: the established connection's state, for a stream to own.
  SSL* Release() { return ssl_.release(); }

 private:
  void Step(Socket& socket, Done done);
  void Continue(Socket& socket, int status, const asio::error_code& failure, Done done);

  struct FreeSsl {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
  };
  std::unique_ptr<SSL, FreeSsl> ssl_;
  asio::thread_pool& pool_;
  // Touched on the socket's loop only.
  bool stepping_ = false;
  bool closeAfterStep_ = false;
};

}  // namespace tarsel::server

#endif
