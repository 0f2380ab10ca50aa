// A bounded flood of TLS handshakes from a thread of its own: a fixed number
// of raw connections, each sending one prepared ClientHello, waiting for the
// server's first answer, then closing and starting again. The sender pays a
// few system calls a handshake; the server pays a key share and a signature.
#ifndef TARSEL_BENCH_HANDSHAKE_FLOOD_H
#define TARSEL_BENCH_HANDSHAKE_FLOOD_H

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace tarsel::bench {

class HandshakeFlood {
 public:
  // Starts at once with `inFlight` hellos open on 127.0.0.1:`port`.
  HandshakeFlood(std::uint16_t port, std::string hello, int inFlight);
  ~HandshakeFlood();
  HandshakeFlood(const HandshakeFlood&) = delete;
  HandshakeFlood& operator=(const HandshakeFlood&) = delete;

  // Hellos the server has answered so far.
  long Answered() const { return answered_.load(std::memory_order_relaxed); }

 private:
  void Run();

  const std::uint16_t port_;
  const std::string hello_;
  const int inFlight_;
  std::atomic<bool> stop_{false};
  std::atomic<long> answered_{0};
  std::thread thread_;
};

}  // namespace tarsel::bench

#endif
