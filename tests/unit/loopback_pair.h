// A TcpSocketChannel connected to a socket that the test itself holds, so
// that a test drives the far end one system call at a time, on one thread.
#ifndef TARSEL_TESTS_UNIT_LOOPBACK_PAIR_H
#define TARSEL_TESTS_UNIT_LOOPBACK_PAIR_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "transport/tcp_socket_channel.h"

namespace tarsel::testing_support {

// A listening socket on 127.0.0.1 (or ::1) and a free port.
class Listener {
 public:
  enum class Family { kIpv4, kIpv6 };
  // Throws when the system cannot listen there; Ipv6Loopback() tells first.
  explicit Listener(Family family = Family::kIpv4);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  std::uint16_t port() const { return port_; }
  // The next connection, waiting for it.
  int Accept();
  // A connection already made and not yet accepted, or -1 at once. A
  // connect to this listener that has returned is always here.
  int AcceptWaiting();

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A listener on 127.0.0.1 with a backlog of 0 whose queue the constructor
// fills, so that the system drops every further connect's SYN: a connect
// to it neither succeeds nor fails until the client gives up.
class UnansweredListener {
 public:
  UnansweredListener();
  ~UnansweredListener();
  UnansweredListener(const UnansweredListener&) = delete;
  UnansweredListener& operator=(const UnansweredListener&) = delete;

  // False when the queue would not fill.
  bool ok() const { return full_; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  bool full_ = false;
  std::vector<int> queued_;
};

// True when a socket can listen on ::1, which some hosts and containers lack.
bool Ipv6Loopback();

// The receive time-out set on a socket, in milliseconds.
int ReceiveTimeoutMs(platform::SocketHandle socket);

struct LoopbackPair {
  LoopbackPair();
  ~LoopbackPair();
  LoopbackPair(const LoopbackPair&) = delete;
  LoopbackPair& operator=(const LoopbackPair&) = delete;

  bool ok() const { return far >= 0; }
  int near() const { return static_cast<int>(channel.socketHandle); }

  // All of `bytes` from the far end, then a wait until the channel's side
  // holds at least `queued` unread bytes (bounded).
  bool FarSend(std::string_view bytes, std::size_t queued = 0);
  // Exactly `count` bytes at the far end, or what came before a close.
  std::string FarReceive(std::size_t count);
  void FarClose(bool reset = false);

  Listener listener;
  TcpSocketChannel channel;
  int far = -1;
};

}  // namespace tarsel::testing_support

#endif
