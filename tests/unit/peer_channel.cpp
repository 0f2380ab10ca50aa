/*
 * Scripts the peer before connecting, so its steps are in place when the channel arrives.
 */
#include "unit/peer_channel.h"

namespace tarsel::testing_support {

PeerChannel::PeerChannel(std::vector<tarsel::testing::PeerStep> steps) {
  peer.Script(std::move(steps));
  connected = channel.ConnectHost("127.0.0.1", peer.port(), 5);
}

}  // namespace tarsel::testing_support
