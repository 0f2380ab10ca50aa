// The library against a peer that breaks off, resets, falls silent, drips,
// lies about a frame's length or is gone before the request: every call ends
// with its code, bounded in time and memory, and the caller lives on.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "TarselServer_c.h"
#include "api/call_sequence.h"
#include "api/client_error_text.h"
#include "support/peer_handle.h"
#include "support/scripted_peer.h"

namespace tarsel {
namespace {

namespace peer = tarsel::testing;
using std::chrono::milliseconds;

// The wait for each piece, short so that silence is over in a second.
constexpr int kWaitSeconds = 1;
constexpr char kUntouched[] = "untouched";

// An opened handle whose exchanges take the short wait.
class PeerSession : public peer::PeerHandle {
 public:
  using PeerHandle::PeerHandle;

  bool opened() const { return openCode() == RC_OK; }

  // SOF_SignData with the short wait; the answer in `output`.
  int Sign(const char* data) {
    std::strcpy(output, kUntouched);
    const RequestParam params[] = {TextParam(data)};
    return Deliver({handle(), error, true, OP_SignData, {params, std::size(params)}, kWaitSeconds},
                   Delivery::kText, output);
  }

  char output[256] = {};
};

std::string ClientText(int code) {
  return std::string(ClientErrorTextOf(code));
}

TEST(ClientFaultsTest, BrokenAnswerEndsTheCallWithItsCode) {
  const std::string answer = peer::ResponseFrame(0, "a signature that never arrives whole");
  const std::string half = answer.substr(0, answer.size() / 2);
  // A length of 1 GiB, then 4 MiB of it and a close.
  std::string giant = peer::ResponseFrame(0, "").substr(0, 20);
  const std::uint32_t gib = 1u << 30;
  std::memcpy(&giant[0], &gib, 4);  // little-endian, as on the wire
  std::vector<peer::PeerStep> giantThenClose = {peer::Send(giant)};
  for (peer::PeerStep& step : peer::SendInPieces(
           std::string(4 << 20, 'd'), std::vector<std::size_t>(64, 65536), milliseconds(1))) {
    giantThenClose.push_back(std::move(step));
  }
  giantThenClose.push_back(peer::Close());
  struct Case {
    const char* name;
    std::vector<peer::PeerStep> steps;  // after the request is read
    int code;
  };
  const Case cases[] = {
      {"closed before the answer", {peer::Close()}, RC_RECEIVE},
      {"closed half-way through the frame",
       {peer::Send(half), peer::Pause(milliseconds(100)), peer::Close()},
       RC_RECEIVE},
      {"reset half-way through the frame",
       {peer::Send(half), peer::Pause(milliseconds(100)), peer::Reset()},
       RC_RECEIVE},
      {"silent", {}, RC_TIMEOUT},
      {"silent half-way through the frame", {peer::Send(half)}, RC_TIMEOUT},
      {"closed far short of a giant declared length", giantThenClose, RC_RECEIVE},
  };
  for (const Case& c : cases) {
    std::vector<peer::PeerStep> steps = {peer::ReadFrame()};
    steps.insert(steps.end(), c.steps.begin(), c.steps.end());
    PeerSession session(steps);
    ASSERT_TRUE(session.opened()) << c.name;
    EXPECT_EQ(session.Sign("data"), c.code) << c.name;
    EXPECT_EQ(session.error, ClientText(c.code)) << c.name;
    EXPECT_STREQ(session.output, kUntouched) << c.name;
    // Nothing of the broken answer is ever taken for the next one.
    const int next = session.Sign("next");
    EXPECT_TRUE(next == RC_SEND || next == RC_RECEIVE) << c.name << ": " << next;
  }
}

TEST(ClientFaultsTest, AnswerDrippedOneBytePerPieceArrivesWhole) {
  const std::string text(120, 's');
  const std::string answer = peer::ResponseFrame(0, text);
  // The length comes whole: a first piece shorter than it is refused.
  std::vector<std::size_t> sizes = {4};
  sizes.resize(answer.size() - 4, 1);
  std::vector<peer::PeerStep> steps = {peer::ReadFrame()};
  for (peer::PeerStep& step : peer::SendInPieces(answer, sizes, milliseconds(2))) {
    steps.push_back(std::move(step));
  }
  PeerSession session(steps);
  ASSERT_TRUE(session.opened());
  EXPECT_EQ(session.Sign("data"), RC_OK);
  EXPECT_EQ(session.output, text);
}

TEST(ClientFaultsTest, PeerGoneBeforeTheRequestDoesNotKillTheCaller) {
  // The default action, so that one SIGPIPE would end this process.
  const auto previous = std::signal(SIGPIPE, SIG_DFL);
  const std::string large(1 << 20, 'x');
  for (const bool reset : {false, true}) {
    PeerSession session({reset ? peer::Reset() : peer::Close()});
    ASSERT_TRUE(session.opened());
    ASSERT_TRUE(session.peer().WaitDone());
    std::this_thread::sleep_for(milliseconds(50));
    bool sendFailed = false;
    for (int call = 0; call < 3; ++call) {
      const int code = session.Sign(large.c_str());
      EXPECT_TRUE(code == RC_SEND || code == RC_RECEIVE) << code;
      sendFailed = sendFailed || code == RC_SEND;
    }
    // A send did reach the broken connection.
    EXPECT_TRUE(sendFailed) << (reset ? "reset" : "closed");
  }
  std::signal(SIGPIPE, previous);
}

}  // namespace
}  // namespace tarsel
