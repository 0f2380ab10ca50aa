// A session's connection as an Asio stream: the plain socket, or TLS over
// it. The session reads, writes and closes it the same way either way; only
// a TLS stream has a handshake to run first, whose cryptography runs on the
// handshake pool (tls_handshake.h) before Asio's stream takes the connection.
#ifndef TARSEL_SERVER_NET_SESSION_STREAM_H
#define TARSEL_SERVER_NET_SESSION_STREAM_H

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <memory>
#include <utility>

#include "net/tls_context.h"
#include "net/tls_handshake.h"

namespace tarsel::server {

// Named as Asio's streams are, so that asio::async_write takes it.
class SessionStream {
 public:
  using Socket = asio::ip::tcp::socket;
  using executor_type = Socket::executor_type;

  explicit SessionStream(Socket socket) : plain_(std::move(socket)) {}
  // The session keeps the context it started with, whatever a reload does.
  SessionStream(Socket socket, std::shared_ptr<TlsContext> context, asio::thread_pool& handshakes)
      : plain_(std::move(socket)),
        context_(std::move(context)),
        handshake_(std::make_unique<TlsHandshake>(context_->native_handle(), handshakes)) {}

  bool IsTls() const { return context_ != nullptr; }
  Socket& socket() { return tls_ ? tls_->next_layer() : plain_; }
  executor_type get_executor() { return socket().get_executor(); }

  // Once, on the socket's loop, before any read or write; the handler keeps
  // the stream alive until it is called there.
  template <typename Handler>
  void AsyncHandshake(Handler&& handler) {
    handshake_->Start(plain_, [this, handler = std::forward<Handler>(handler)](
                                  const asio::error_code& error) mutable {
      if (!error) {
        tls_ =
            std::make_unique<asio::ssl::stream<Socket>>(std::move(plain_), handshake_->Release());
        handshake_.reset();
      }
      handler(error);
    });
  }

  template <typename Buffers, typename Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    OnStream(
        [&](auto& stream) { stream.async_read_some(buffers, std::forward<Handler>(handler)); });
  }
  template <typename Buffers, typename Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    OnStream(
        [&](auto& stream) { stream.async_write_some(buffers, std::forward<Handler>(handler)); });
  }

  // On the socket beneath: TLS ends without a close_notify, as a plain
  // connection ends without one.
  void shutdown(Socket::shutdown_type what, asio::error_code& error) {
    socket().shutdown(what, error);
  }
  void close(asio::error_code& error) {
    if (handshake_) {
      handshake_->Close(plain_);
    } else {
      socket().close(error);
    }
  }
  Socket::endpoint_type remote_endpoint(asio::error_code& error) {
    return socket().remote_endpoint(error);
  }
  template <typename Option>
  void set_option(const Option& option, asio::error_code& error) {
    socket().set_option(option, error);
  }

 private:
  // Runs `step` on the TLS stream once there is one, else on the plain
  // socket: exactly one of the two, so a handler it moves moves once.
  template <typename Step>
  void OnStream(Step&& step) {
    if (tls_) {
      step(*tls_);
    } else {
      step(plain_);
    }
  }

  Socket plain_;
  std::shared_ptr<TlsContext> context_;
  // While the handshake runs; then the stream that owns its result.
  std::unique_ptr<TlsHandshake> handshake_;
  std::unique_ptr<asio::ssl::stream<Socket>> tls_;
};

}  // namespace tarsel::server

#endif
