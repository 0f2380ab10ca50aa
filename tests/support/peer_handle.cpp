/*
 * Opens a library handle on a scripted peer and, at destruction, expects the socket library's
 * start count to be back at its first value.
 */
#include "support/peer_handle.h"

#include <gtest/gtest.h>

#include <utility>

#include "platform/socket_api.h"

namespace tarsel::testing {

PeerHandle::PeerHandle(std::vector<PeerStep> steps)
    : startCount_(platform::SocketLibraryStartCount()) {
  std::vector<PeerStep> script = AcceptOpen();
  script.insert(script.end(), steps.begin(), steps.end());
  // Queued before the open, because a connection takes its script when accepted.
  peer_.Script(std::move(script));
  openCode_ = SOF_OpenPKIServer(peer_.address().c_str(), "", &handle_, error);
}

PeerHandle::~PeerHandle() {
  SOF_ClosePKIServer(&handle_);
  EXPECT_EQ(platform::SocketLibraryStartCount(), startCount_);
}

}  // namespace tarsel::testing
