// Receiving one response frame through a real socket: the pieces a server
// sends, its close, reset and silence, and the wait each piece is given.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "connection/exchange.h"
#include "support/hex.h"
#include "support/scripted_peer.h"
#include "unit/loopback_pair.h"
#include "unit/peer_channel.h"

namespace tarsel {
namespace {

using namespace testing_support;
using testing::Hex;
namespace peer = tarsel::testing;

const std::string kResponse = peer::ResponseFrame(0, "a signature text");

struct Case {
  const char* name;
  // Each its own send, far enough apart to arrive as its own receive; after
  // the last the peer is silent.
  std::vector<peer::PeerStep> pieces;
  Failure expected;
};

const std::vector<Case>& Cases() {
  const std::string r = kResponse;
  const std::string large = peer::ResponseFrame(0, std::string(20000, 'x'));
  // More than the kernel holds at once, so that it comes in many receives.
  const std::string huge = peer::ResponseFrame(0, std::string(std::size_t{12} << 20, 'y'));
  const std::string hugeHead = huge.substr(0, std::size_t{5} << 20);
  using peer::Send;
  static const std::vector<Case> cases = {
      {"one piece", {Send(r)}, Failure::kNone},
      {"10 bytes, then the rest", {Send(r.substr(0, 10)), Send(r.substr(10))}, Failure::kNone},
      {"three pieces",
       {Send(r.substr(0, 4)), Send(r.substr(4, 30)), Send(r.substr(34))},
       Failure::kNone},
      {"larger than one receive", {Send(large)}, Failure::kNone},
      {"first piece of 3 bytes", {Send(r.substr(0, 3)), Send(r.substr(3))}, Failure::kBadPacket},
      {"first piece of 1 byte", {Send(r.substr(0, 1)), Send(r.substr(1))}, Failure::kBadPacket},
      {"more bytes than declared", {Send(r + "\x05")}, Failure::kPastTheEnd},
      {"a second frame in the same piece", {Send(r + r)}, Failure::kPastTheEnd},
      {"declared length 2", {Send(Hex("02000000"))}, Failure::kDeclaredTooSmall},
      {"declared length -5", {Send(Hex("FBFFFFFF 0000"))}, Failure::kDeclaredTooSmall},
      {"declared length 0", {Send(Hex("00000000"))}, Failure::kDeclaredTooSmall},
      {"closed half-way", {Send(r.substr(0, 20)), peer::Close()}, Failure::kClosed},
      {"closed before any byte", {peer::Close()}, Failure::kClosed},
      {"receive failed half-way", {Send(r.substr(0, 20)), peer::Reset()}, Failure::kReceive},
      {"silence", {}, Failure::kTimeout},
      {"silence half-way", {Send(r.substr(0, 20))}, Failure::kTimeout},
      {"a large answer", {Send(huge)}, Failure::kNone},
      {"a large answer in two bursts",
       {Send(hugeHead), Send(huge.substr(hugeHead.size()))},
       Failure::kNone},
      {"a large answer stopped half-way", {Send(hugeHead)}, Failure::kTimeout},
      {"a large answer closed half-way", {Send(hugeHead), peer::Close()}, Failure::kClosed},
  };
  return cases;
}

// The whole frame on success; otherwise the output keeps what it held.
std::string ExpectedOutput(const Case& c, const std::string& before) {
  if (c.expected != Failure::kNone) return before;
  std::string all;
  for (const peer::PeerStep& piece : c.pieces) all += piece.bytes;
  return all;
}

std::vector<peer::PeerStep> Spaced(const std::vector<peer::PeerStep>& pieces) {
  std::vector<peer::PeerStep> steps;
  for (const peer::PeerStep& piece : pieces) {
    if (!steps.empty()) steps.push_back(peer::Pause(std::chrono::milliseconds(150)));
    steps.push_back(piece);
  }
  return steps;
}

TEST(ReceiveFrameTest, PiecesFromAPeer) {
  for (const Case& c : Cases()) {
    PeerChannel connection(Spaced(c.pieces));
    ASSERT_TRUE(connection.connected) << c.name;
    ByteBuffer output(std::string_view("held before"));
    EXPECT_EQ(ReceiveFrame(connection.channel, output, 1), c.expected) << c.name;
    EXPECT_EQ(std::string(output.view()), ExpectedOutput(c, "held before")) << c.name;
    EXPECT_EQ(ReceiveTimeoutMs(connection.channel.socketHandle), 1000) << c.name;
  }
}

TEST(ReceiveFrameTest, WaitsFifteenSecondsUnlessTold) {
  PeerChannel connection({peer::Send(kResponse)});
  ASSERT_TRUE(connection.connected);
  ByteBuffer output;
  EXPECT_EQ(ReceiveFrame(connection.channel, output), Failure::kNone);
  EXPECT_EQ(output.size(), kResponse.size());
  EXPECT_EQ(ReceiveTimeoutMs(connection.channel.socketHandle), 15000);
  EXPECT_EQ(RECEIVE_WAIT_SECONDS, 15);
}

TEST(ReceiveFrameTest, FailedWaitIsASocketError) {
  TcpSocketChannel channel;
  // A descriptor that can never be open, so that the wait itself fails.
  channel.socketHandle = static_cast<platform::SocketHandle>(std::numeric_limits<int>::max());
  ByteBuffer output(std::string_view("held before"));
  EXPECT_EQ(ReceiveFrame(channel, output, 1), Failure::kSocketError);
  EXPECT_EQ(std::string(output.view()), "held before");
  channel.socketHandle = platform::kInvalidSocket;
}

}  // namespace
}  // namespace tarsel
