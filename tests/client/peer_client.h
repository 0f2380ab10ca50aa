// A tarsel::Client opened on a scripted peer that accepts the open and then
// runs a test's steps.
#ifndef TARSEL_TESTS_CLIENT_PEER_CLIENT_H
#define TARSEL_TESTS_CLIENT_PEER_CLIENT_H

#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "operation_session.h"
#include "support/scripted_peer.h"
#include "tarsel/client.hpp"

namespace tarsel::testing {

class PeerClient {
 public:
  explicit PeerClient(std::vector<PeerStep> steps, ClientOptions options = {}) {
    peer_.Script(Join({AcceptOpen(), std::move(steps)}));
    auto opened = Client::Open(peer_.address(), "", options);
    if (!opened) throw std::runtime_error("open failed: " + opened.error().Describe());
    client_.emplace(std::move(opened).value());
  }

  Client& operator*() { return *client_; }
  Client* operator->() { return &*client_; }

  // Closes the client and waits for the peer: what arrived after the open.
  PeerConnection Finish() {
    client_.reset();
    EXPECT_TRUE(peer_.WaitDone());
    PeerConnection connection = peer_.Connection(0);
    if (!connection.frames.empty()) connection.frames.erase(connection.frames.begin());
    return connection;
  }

 private:
  ScriptedPeer peer_;
  std::optional<Client> client_;
};

}  // namespace tarsel::testing

#endif
