// Assembling one response frame out of the pieces a server sends, through an
// in-memory channel and through a real socket.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "protocol/exchange.h"
#include "support/hex.h"
#include "support/scripted_peer.h"
#include "unit/memory_channel.h"
#include "unit/peer_channel.h"

namespace tarsel {
namespace {

using namespace testing_support;
using testing::Hex;
namespace peer = tarsel::testing;

const std::string kResponse = peer::ResponseFrame(0, "a signature text");

struct Case {
  const char* name;
  std::vector<Piece> pieces;
  int expected;  // the frame's length, or the failure
  bool throughSocketToo = true;
};

const std::vector<Case>& Cases() {
  const std::string r = kResponse;
  const int n = static_cast<int>(r.size());
  static const std::vector<Case> cases = {
      {"one piece", {Bytes(r)}, n},
      {"10 bytes, then the rest", {Bytes(r.substr(0, 10)), Bytes(r.substr(10))}, n},
      {"three pieces", {Bytes(r.substr(0, 4)), Bytes(r.substr(4, 30)), Bytes(r.substr(34))}, n},
      {"larger than one receive",
       {Bytes(peer::ResponseFrame(0, std::string(20000, 'x')))},
       static_cast<int>(peer::ResponseFrame(0, std::string(20000, 'x')).size())},
      {"first piece of 3 bytes", {Bytes(r.substr(0, 3)), Bytes(r.substr(3))}, EXCHANGE_BAD_PACKET},
      {"more bytes than declared", {Bytes(r + "\x05")}, EXCHANGE_BAD_PACKET},
      {"a second frame in the same piece", {Bytes(r + r)}, EXCHANGE_BAD_PACKET},
      {"declared length 2", {Bytes(Hex("02000000"))}, EXCHANGE_BAD_PACKET},
      {"declared length -5", {Bytes(Hex("FBFFFFFF 0000"))}, EXCHANGE_BAD_PACKET},
      {"declared length 0", {Bytes(Hex("00000000"))}, EXCHANGE_BAD_PACKET},
      {"closed half-way", {Bytes(r.substr(0, 20)), ClosePiece()}, 0},
      {"closed before any byte", {ClosePiece()}, 0},
      {"receive failed half-way", {Bytes(r.substr(0, 20)), ReceiveFailPiece()}, -1},
      {"silence", {SilencePiece()}, EXCHANGE_TIMEOUT, false},
      {"silence half-way", {Bytes(r.substr(0, 20)), SilencePiece()}, EXCHANGE_TIMEOUT},
      {"wait failed", {WaitFailPiece()}, EXCHANGE_SOCKET_ERROR, false},
  };
  return cases;
}

// The whole frame on success; otherwise the output keeps what it held.
std::string ExpectedOutput(const Case& c, const std::string& before) {
  if (c.expected < 1) return before;
  std::string all;
  for (const Piece& piece : c.pieces) all += piece.bytes;
  return all;
}

TEST(ReceiveFrameTest, InMemoryPieces) {
  for (const Case& c : Cases()) {
    MemoryChannel channel(c.pieces);
    ByteBuffer output(std::string_view("held before"));
    EXPECT_EQ(ReceiveFrame(channel, output, 7), c.expected) << c.name;
    EXPECT_EQ(std::string(output.view()), ExpectedOutput(c, "held before")) << c.name;
    for (const int seconds : channel.waits()) EXPECT_EQ(seconds, 7) << c.name;
    // Nothing beyond the frame is taken from the channel on success.
    if (c.expected > 0) {
      EXPECT_EQ(channel.pending(), 0u) << c.name;
    }
  }
}

TEST(ReceiveFrameTest, WaitsFifteenSecondsUnlessTold) {
  MemoryChannel channel({Bytes(kResponse)});
  ByteBuffer output;
  EXPECT_EQ(ReceiveFrame(channel, output), static_cast<int>(kResponse.size()));
  EXPECT_EQ(channel.waits(), std::vector<int>{RECEIVE_WAIT_SECONDS});
  EXPECT_EQ(RECEIVE_WAIT_SECONDS, 15);
}

TEST(ReceiveFrameTest, EverySplitOfTwoPieces) {
  for (std::size_t split = 1; split < kResponse.size(); ++split) {
    MemoryChannel channel({Bytes(kResponse.substr(0, split)), Bytes(kResponse.substr(split))});
    ByteBuffer output;
    const int expected = split < 4 ? EXCHANGE_BAD_PACKET : static_cast<int>(kResponse.size());
    EXPECT_EQ(ReceiveFrame(channel, output, 1), expected) << "split at " << split;
  }
}

// Each piece is its own send, far enough apart to arrive as its own receive.
std::vector<peer::PeerStep> StepsOf(const std::vector<Piece>& pieces) {
  std::vector<peer::PeerStep> steps;
  for (const Piece& piece : pieces) {
    if (!steps.empty()) steps.push_back(peer::Pause(std::chrono::milliseconds(150)));
    switch (piece.kind) {
      case Piece::Kind::kBytes:
        steps.push_back(peer::Send(piece.bytes));
        break;
      case Piece::Kind::kClose:
        steps.push_back(peer::Close());
        break;
      case Piece::Kind::kReceiveFail:
        steps.push_back(peer::Reset());
        break;
      case Piece::Kind::kSilence:
      case Piece::Kind::kWaitFail:
        break;
    }
  }
  return steps;
}

TEST(ReceiveFrameTest, ThroughASocket) {
  for (const Case& c : Cases()) {
    if (!c.throughSocketToo) continue;
    PeerChannel connection(StepsOf(c.pieces));
    ASSERT_TRUE(connection.connected) << c.name;
    ByteBuffer output(std::string_view("held before"));
    EXPECT_EQ(ReceiveFrame(connection.channel, output, 1), c.expected) << c.name;
    EXPECT_EQ(std::string(output.view()), ExpectedOutput(c, "held before")) << c.name;
  }
}

}  // namespace
}  // namespace tarsel
