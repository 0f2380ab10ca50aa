#include "net/tls_handshake.h"

#include <openssl/err.h>

#include <asio/ssl/error.hpp>
#include <cerrno>
#include <new>

namespace tarsel::server {
namespace {

// On the thread that ran the step: OpenSSL's error queue and errno are that
// thread's.
asio::error_code StepFailure(int status) {
  const unsigned long queued = ERR_get_error();
  ERR_clear_error();
  if (queued != 0) {
    return asio::error_code(static_cast<int>(queued), asio::error::get_ssl_category());
  }
  if (status == SSL_ERROR_SYSCALL && errno != 0) {
    return asio::error_code(errno, asio::error::get_system_category());
  }
  return asio::ssl::error::stream_truncated;
}

}  // namespace

TlsHandshake::TlsHandshake(SSL_CTX* context, asio::thread_pool& pool)
    : ssl_(SSL_new(context)), pool_(pool) {
  if (!ssl_) {
    ERR_clear_error();
    throw std::bad_alloc();
  }
  SSL_set_accept_state(ssl_.get());
}

void TlsHandshake::Start(Socket& socket, Done done) {
  asio::error_code error;
  // OpenSSL reads and writes the descriptor itself, and must never block
  // a pool thread on a slow peer. Without read-ahead it takes no byte past
  // the handshake, so the stream that takes over loses none.
  socket.non_blocking(true, error);
  if (!error && SSL_set_fd(ssl_.get(), socket.native_handle()) != 1) {
    ERR_clear_error();
    error = asio::error::no_memory;
  }
  if (error) {
    asio::post(socket.get_executor(), [done = std::move(done), error] { done(error); });
    return;
  }
  // The client speaks first: its hello is waited for here, not by a step.
  Continue(socket, SSL_ERROR_WANT_READ, {}, std::move(done));
}

void TlsHandshake::Close(Socket& socket) {
  asio::error_code ignored;
  if (!stepping_) {
    socket.close(ignored);
    return;
  }
  // The descriptor stays open under the step, so that its number cannot go
  // to another connection meanwhile; shut down, the step ends soon.
  socket.shutdown(Socket::shutdown_both, ignored);
  closeAfterStep_ = true;
}

// The guard keeps the socket's loop running while the pool has the step,
// so that its answer always finds the loop.
void TlsHandshake::Step(Socket& socket, Done done) {
  stepping_ = true;
  asio::post(pool_, [this, &socket, done = std::move(done),
                     loop = asio::make_work_guard(socket.get_executor())]() mutable {
    errno = 0;
    const int result = SSL_do_handshake(ssl_.get());
    const int status = result == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_.get(), result);
    const bool waits = status == SSL_ERROR_WANT_READ || status == SSL_ERROR_WANT_WRITE;
    const asio::error_code failure =
        status == SSL_ERROR_NONE || waits ? asio::error_code() : StepFailure(status);
    auto executor = loop.get_executor();
    asio::post(executor, [this, &socket, done = std::move(done), status, failure,
                          loop = std::move(loop)]() mutable {
      stepping_ = false;
      Continue(socket, status, failure, std::move(done));
    });
  });
}

void TlsHandshake::Continue(Socket& socket, int status, const asio::error_code& failure,
                            Done done) {
  if (closeAfterStep_) {
    asio::error_code ignored;
    socket.close(ignored);
    done(asio::error::operation_aborted);
    return;
  }
  if (status != SSL_ERROR_WANT_READ && status != SSL_ERROR_WANT_WRITE) {
    done(failure);
    return;
  }
  const auto wait = status == SSL_ERROR_WANT_READ ? Socket::wait_read : Socket::wait_write;
  socket.async_wait(wait,
                    [this, &socket, done = std::move(done)](const asio::error_code& error) mutable {
                      if (error) {
                        done(error);
                        return;
                      }
                      Step(socket, std::move(done));
                    });
}

}  // namespace tarsel::server
