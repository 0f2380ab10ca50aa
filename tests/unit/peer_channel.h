// A TcpSocketChannel connected to a scripted peer, for tests below the C ABI.
#ifndef TARSEL_TESTS_UNIT_PEER_CHANNEL_H
#define TARSEL_TESTS_UNIT_PEER_CHANNEL_H

#include <vector>

#include "support/scripted_peer.h"
#include "transport/tcp_socket_channel.h"

namespace tarsel::testing_support {

struct PeerChannel {
  explicit PeerChannel(std::vector<tarsel::testing::PeerStep> steps);

  tarsel::testing::ScriptedPeer peer;
  TcpSocketChannel channel;
  bool connected = false;
};

}  // namespace tarsel::testing_support

#endif
