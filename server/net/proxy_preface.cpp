#include "net/proxy_preface.h"

#include <string_view>
#include <utility>

namespace tarsel::server {
namespace {
// Holds a v1 line or an IPv6 v2 header at one look; a longer v2 header
// takes a few.
constexpr std::size_t kLookStep = 256;
}  // namespace

void ProxyPreface::Start(Socket& socket, bool fromProxy, Done done) {
  if (fromProxy) {
    Look(socket, std::move(done));
    return;
  }
  bytes_.resize(kProxySignatureMost);
  socket.async_receive(
      asio::buffer(bytes_), asio::socket_base::message_peek,
      [this, done = std::move(done)](const asio::error_code& error, std::size_t count) {
        Outcome outcome;
        outcome.error = error;
        if (!error && BeginsWithProxySignature(std::string_view(bytes_.data(), count))) {
          outcome.refusal = "PROXY header from an address not in --proxy-from";
        }
        Finish(done, std::move(outcome));
      });
}

// Until the header is complete every byte looked at is part of it, and is
// read at once; the last look reads only up to the header's end.
void ProxyPreface::Look(Socket& socket, Done done) {
  bytes_.resize(taken_ + kLookStep);
  socket.async_receive(
      asio::buffer(&bytes_[taken_], kLookStep), asio::socket_base::message_peek,
      [this, &socket, done = std::move(done)](const asio::error_code& error,
                                              std::size_t count) mutable {
        Outcome outcome;
        if (error) {
          outcome.error = error;
          Finish(done, std::move(outcome));
          return;
        }
        const ProxyHeader header = ReadProxyHeader(std::string_view(bytes_.data(), taken_ + count));
        if (header.status == ProxyHeaderStatus::kMalformed) {
          outcome.refusal = "PROXY header refused: " + header.reason;
          Finish(done, std::move(outcome));
          return;
        }
        const std::size_t take =
            header.status == ProxyHeaderStatus::kComplete ? header.size - taken_ : count;
        // The bytes are there: the read returns them without waiting.
        const std::size_t read =
            socket.receive(asio::buffer(&bytes_[taken_], take), 0, outcome.error);
        if (!outcome.error && read != take) outcome.error = asio::error::connection_aborted;
        if (outcome.error) {
          Finish(done, std::move(outcome));
          return;
        }
        taken_ += take;
        if (header.status == ProxyHeaderStatus::kNeedMore) {
          Look(socket, std::move(done));
          return;
        }
        outcome.client = header.client;
        Finish(done, std::move(outcome));
      });
}

void ProxyPreface::Finish(const Done& done, Outcome outcome) {
  bytes_ = std::string();
  taken_ = 0;
  done(std::move(outcome));
}

}  // namespace tarsel::server
