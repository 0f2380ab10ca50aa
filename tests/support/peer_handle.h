// The library's handle on a scripted peer, for tests of what the client does
// when the far end misbehaves.
#ifndef TARSEL_TESTS_SUPPORT_PEER_HANDLE_H
#define TARSEL_TESTS_SUPPORT_PEER_HANDLE_H

#include <vector>

#include "TarselServer_c.h"
#include "support/scripted_peer.h"

namespace tarsel::testing {

// A handle opened on a peer that accepts the open and then runs `steps`;
// the close at the end must give back the socket library's start.
class PeerHandle {
 public:
  explicit PeerHandle(std::vector<PeerStep> steps);
  ~PeerHandle();
  PeerHandle(const PeerHandle&) = delete;
  PeerHandle& operator=(const PeerHandle&) = delete;

  int openCode() const { return openCode_; }
  PKIServerHandle handle() const { return handle_; }
  ScriptedPeer& peer() { return peer_; }
  // Closes the handle before the end, such as to see what the peer got.
  void Close() { SOF_ClosePKIServer(&handle_); }

  char error[256] = {};

 private:
  const int startCount_;
  ScriptedPeer peer_;
  PKIServerHandle handle_ = nullptr;
  int openCode_ = -1;
};

}  // namespace tarsel::testing

#endif  // TARSEL_TESTS_SUPPORT_PEER_HANDLE_H
