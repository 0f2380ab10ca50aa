#include "operation_session.h"

#include <gtest/gtest.h>
#include <cstring>
#include <stdexcept>

namespace tarsel::testing {

std::vector<PeerStep> Answer(std::string response) {
  return {ReadFrame(), Send(std::move(response))};
}

std::vector<PeerStep> Join(std::vector<std::vector<PeerStep>> parts) {
  std::vector<PeerStep> steps;
  for (auto& part : parts) {
    for (auto& step : part) steps.push_back(std::move(step));
  }
  return steps;
}

PeerSession::PeerSession(std::vector<PeerStep> steps) : PeerHandle(std::move(steps)) {
  // A refused open is recorded as a failure but does not throw, so the session object exists
  // either way.
  EXPECT_EQ(openCode(), RC_OK) << "the scripted peer refused the open";
}

PeerConnection PeerSession::Finish() {
  Close();
  EXPECT_TRUE(peer().WaitDone());
  if (peer().ConnectionCount() != 1) {
    ADD_FAILURE() << "expected one connection, saw " << peer().ConnectionCount();
    return {};
  }
  PeerConnection connection = peer().Connection(0);
  // The guard is needed because erasing at the start of an empty vector is undefined.
  if (!connection.frames.empty()) connection.frames.erase(connection.frames.begin());
  return connection;
}

SentinelBuffer::SentinelBuffer() {
  std::memset(bytes, kSentinel, sizeof bytes);
}

bool SentinelBuffer::Holds(std::string_view expected) const {
  // The expected bytes must fit in the buffer, since the view takes its length from them; an empty
  // view leaves all 512 bytes to the loop.
  if (std::string_view(bytes, expected.size()) != expected) return false;
  for (std::size_t i = expected.size(); i < sizeof bytes; ++i) {
    if (bytes[i] != kSentinel) return false;
  }
  return true;
}

std::string ClientText(int code) {
  switch (code) {
    case RC_NO_MEMORY:
      return Hex("d3a6d3c3b7d6c5e4c4dab4e6caa7b0dc");
    case RC_CONNECT:
      return Hex("d3a6d3c3c1acbdd3d4b6b3ccd6f7bbfacaa7b0dc");
    case RC_NULL_HANDLE:
      return Hex("d3a6d3c3cda8d0c5cab5c0fdbee4b1faceaa4e554c4c");
    case RC_SEND:
      return Hex("d3a6d3c3b7a2cbcdc7ebc7f3caa7b0dc");
    case RC_RECEIVE:
      return Hex("d3a6d3c3bdd3cad5cfecd3a6caa7b0dc");
    case RC_BAD_ARGUMENT:
      return Hex("d3a6d3c3b5f7d3c3b7bdb7a8cae4c8ebb2cecafdb4edcef3");
    case RC_FILE_OPEN:
      return Hex("d3a6d3c3b4f2bfaab1beb5d8cec4bcfeb3f6b4ed");
    case RC_BAD_PACKET:
      return Hex("cfecd3a6b5c44950b0fcb4edcef3");
    default:
      throw std::invalid_argument("no text kept for this code");
  }
}

std::string AsDeliveredText(std::string_view text) {
  // Without a NUL, find gives npos and substr keeps the whole text: both "ab" and "ab\0cd" come
  // out as three bytes, a, b and NUL.
  return std::string(text.substr(0, text.find('\0'))) + '\0';
}

}  // namespace tarsel::testing
