// A connection whose frame boundary is lost is ended, so that a late answer
// is never taken for the next exchange's; one whose boundary is known goes on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "TarselServer_c.h"
#include "api/call_sequence.h"
#include "protocol/byte_order.h"
#include "support/peer_handle.h"
#include "support/scripted_peer.h"

namespace tarsel {
namespace {

namespace peer = tarsel::testing;
using std::chrono::milliseconds;

constexpr int kWaitSeconds = 1;

// An opened handle with the two exchanges these tests make on it.
class Session : public peer::PeerHandle {
 public:
  explicit Session(std::vector<peer::PeerStep> steps) : PeerHandle(std::move(steps)) {
    EXPECT_EQ(openCode(), RC_OK);
  }

  // A verification: its success is the late answer a desynchronised
  // connection would hand on.
  int Verify() {
    const RequestParam params[] = {TextParam("data"), TextParam("signature"),
                                   TextParam("certificate")};
    return Deliver(
        {handle(), error, true, OP_VerifySignedData, {params, std::size(params)}, kWaitSeconds},
        Delivery::kVerify);
  }
  int Sign(char* output) {
    const RequestParam params[] = {TextParam("data")};
    return Deliver({handle(), error, true, OP_SignData, {params, std::size(params)}, kWaitSeconds},
                   Delivery::kText, output);
  }
};

TEST(ExchangeSyncTest, LostBoundaryEndsTheConnection) {
  const std::string valid = peer::ResponseFrame(0, "");
  const std::string forged = peer::ResponseFrame(5, "forged");
  struct Case {
    const char* name;
    std::vector<peer::PeerStep> answer;
    int firstResult;
  };
  const Case cases[] = {
      {"time-out, then the late answer",
       {peer::Pause(milliseconds(1500)), peer::Send(valid)},
       RC_TIMEOUT},
      {"more bytes than declared", {peer::Send(forged + valid)}, RC_BAD_PACKET},
      {"first piece of 3 bytes",
       {peer::Send(forged.substr(0, 3)), peer::Pause(milliseconds(150)),
        peer::Send(forged.substr(3)), peer::Send(valid)},
       RC_BAD_PACKET},
      {"declared length -5",
       {peer::Send(std::string("\xFB\xFF\xFF\xFF", 4)), peer::Pause(milliseconds(150)),
        peer::Send(valid)},
       RC_BAD_PACKET},
  };
  for (const Case& c : cases) {
    std::vector<peer::PeerStep> steps = {peer::ReadFrame()};
    steps.insert(steps.end(), c.answer.begin(), c.answer.end());
    Session session(steps);
    EXPECT_EQ(session.Verify(), c.firstResult) << c.name;
    // Whatever the peer still sends has come before the next call.
    session.peer().WaitDone();
    std::this_thread::sleep_for(milliseconds(50));
    for (int call = 0; call < 2; ++call) {
      const int next = session.Verify();
      EXPECT_TRUE(next == RC_SEND || next == RC_RECEIVE) << c.name << ": " << next;
    }
    EXPECT_EQ(session.peer().Connection(0).frames.size(), 2u) << c.name;
  }
}

TEST(ExchangeSyncTest, MalformedWholeFrameKeepsTheConnection) {
  std::string outside = peer::ResponseFrame(0, "text");
  StoreInt32(&outside[29], 100);  // the answer's length reaches past the end
  Session session({peer::ReadFrame(), peer::Send(outside), peer::ReadFrame(),
                   peer::Send(peer::ResponseFrame(0, "next"))});
  char output[64] = {};
  EXPECT_EQ(session.Sign(output), RC_BAD_PACKET);
  EXPECT_EQ(session.Sign(output), RC_OK);
  EXPECT_STREQ(output, "next");
}

TEST(ExchangeSyncTest, SecondFrameInItsOwnPieceAnswersTheNextExchange) {
  Session session({peer::ReadFrame(), peer::Send(peer::ResponseFrame(0, "first")),
                   peer::Pause(milliseconds(200)), peer::Send(peer::ResponseFrame(7, "second")),
                   peer::ReadFrame()});
  char output[64] = {};
  EXPECT_EQ(session.Sign(output), RC_OK);
  EXPECT_STREQ(output, "first");
  EXPECT_EQ(session.Sign(output), 7);
  EXPECT_STREQ(session.error, "second");
  EXPECT_STREQ(output, "first");
}

}  // namespace
}  // namespace tarsel
