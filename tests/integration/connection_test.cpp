// Opening and closing connections through the exports: what each failure
// returns and writes, which connections the server sees made and closed, and
// the socket library's start count, which every test leaves where it found.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "TarselServer_c.h"
#include "api/handle.h"
#include "operation_session.h"
#include "platform/socket_api.h"
#include "protocol/operations.h"
#include "unit/loopback_pair.h"

namespace tarsel::testing {
namespace {

using testing_support::Listener;

// Stands for whatever the caller's variable held before the open.
PKIServerHandle Garbage() {
  // Any non-null value does. The tests that start from it expect nullptr after a failed open, so a
  // variable left unwritten shows up as a failure.
  return reinterpret_cast<PKIServerHandle>(static_cast<std::uintptr_t>(0x5A5A5A5A));
}

// "127.0.0.1" padded with spaces, which the dotted-address parser ignores,
// to a host of `length` bytes.
std::string PaddedLoopback(std::size_t length) {
  // The text is 9 bytes long, so a length of 64 appends 55 spaces. A length under 9 would cut the
  // address short.
  std::string host = "127.0.0.1";
  host.resize(length, ' ');
  return host;
}

// The frame a client is expected to send for `openText`. Tests compare it in hex with what the
// scripted peer received.
std::string OpenFrame(const std::string& openText) {
  return FrameWithParams(OP_OpenPKIServer, {openText});
}

// Holds each test to a balanced socket library start count. TearDown runs after the test body has
// returned, so handles must be closed in the body, and a leaked start fails the test that caused
// it.
class ConnectionTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(platform::SocketLibraryStartCount(), startCount_); }
  // Set when the fixture is constructed, before the body runs. Checks are relative to it, so the
  // count need not start at zero.
  const int startCount_ = platform::SocketLibraryStartCount();
};

TEST_F(ConnectionTest, OpensRefusedBeforeAnyConnection) {
  Listener listener;
  const std::string port = std::to_string(listener.port());
  // Taken from a listener that lives only for the inner block, so the number was lately a real
  // port but has no listener when the cases run.
  std::uint16_t deadPort;
  {
    Listener gone;
    deadPort = gone.port();
  }
  // The two flags replace an argument with a null pointer. Cases that need a plausible address use
  // the live listener's port, so a connection made by mistake would be waiting there to be found.
  const struct Case {
    const char* name;
    std::string address;
    bool nullAddress;
    bool nullHandlePtr;
    int result;
  } cases[] = {
      {"no address", "", true, false, RC_BAD_ARGUMENT},
      {"no handle variable", "127.0.0.1:" + port, false, true, RC_BAD_ARGUMENT},
      {"no colon", "127.0.0.1", false, false, RC_BAD_ARGUMENT},
      {"no colon after the prefix", "127.0.0.1:" + port + "/http://x", false, false,
       RC_BAD_ARGUMENT},
      {"host of 64 bytes", PaddedLoopback(64) + ":" + port, false, false, RC_BAD_ARGUMENT},
      {"port 0", "127.0.0.1:0", false, false, RC_CONNECT},
      {"port given by letters", "127.0.0.1:http", false, false, RC_CONNECT},
      {"nothing listens", "127.0.0.1:" + std::to_string(deadPort), false, false, RC_CONNECT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PKIServerHandle handle = Garbage();
    SentinelBuffer error;
    EXPECT_EQ(SOF_OpenPKIServer(c.nullAddress ? nullptr : c.address.c_str(), "app",
                                c.nullHandlePtr ? nullptr : &handle, error.bytes),
              c.result);
    EXPECT_TRUE(error.Holds(ClientText(c.result) + '\0'));
    // Without a handle variable the call never sees `handle`, which keeps its garbage value.
    if (!c.nullHandlePtr) {
      EXPECT_EQ(handle, nullptr);
    }
    // Checked for each case, so that a leaked start is reported under the case's name and not only
    // in TearDown.
    EXPECT_EQ(platform::SocketLibraryStartCount(), startCount_);
    // -1 means no connection was waiting. A descriptor would be a connection that should not
    // exist, and is closed so that it doesn't outlive its case.
    const int made = listener.AcceptWaiting();
    EXPECT_EQ(made, -1);
    if (made >= 0) close(made);
  }
}

// The connection is made, then closed without a byte sent.
TEST_F(ConnectionTest, OpenWithoutOpenTextOrErrorBufferConnectsAndCloses) {
  Listener listener;
  const std::string address = "127.0.0.1:" + std::to_string(listener.port());
  // The first pass gives a null open text with an error buffer, the second an open text with a
  // null error buffer. One argument is missing at a time.
  for (const bool nullOpenText : {true, false}) {
    SCOPED_TRACE(nullOpenText ? "no open text" : "no error buffer");
    PKIServerHandle handle = Garbage();
    SentinelBuffer error;
    EXPECT_EQ(SOF_OpenPKIServer(address.c_str(), nullOpenText ? nullptr : "app", &handle,
                                nullOpenText ? error.bytes : nullptr),
              RC_BAD_ARGUMENT);
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(nullOpenText ? error.Holds(ClientText(RC_BAD_ARGUMENT) + '\0') : error.Untouched());
    const int made = listener.AcceptWaiting();
    ASSERT_GE(made, 0);
    char byte;
    // 0 is the orderly end of the stream. A byte sent before the close would give 1, and a reset
    // -1.
    EXPECT_EQ(recv(made, &byte, 1, 0), 0);
    close(made);
  }
}

TEST_F(ConnectionTest, OpenExchangeFailuresCloseTheConnection) {
  // The length is explicit because the literal holds a NUL: 6 bytes, the NUL and 4 more make 11.
  // The caller is expected to get only the first 7, up to and including that NUL.
  const std::string denied("denied\0tail", 11);
  const struct Case {
    const char* name;
    std::vector<PeerStep> answer;
    int result;
    // Expected bytes with their terminator. When the server answers with a code the client also
    // uses, its own text must come through, not the client's text for that code.
    std::string text;
  } cases[] = {
      {"refused with 9", {Send(ResponseFrame(9, denied))}, 9, std::string("denied\0", 7)},
      {"refused with a client code",
       {Send(ResponseFrame(RC_RECEIVE, "own text"))},
       RC_RECEIVE,
       std::string("own text\0", 9)},
      {"closed", {Close()}, RC_RECEIVE, ClientText(RC_RECEIVE) + '\0'},
      {"reset", {Reset()}, RC_RECEIVE, ClientText(RC_RECEIVE) + '\0'},
      {"declared length 2",
       {Send(Hex("02000000"))},
       RC_BAD_PACKET,
       ClientText(RC_BAD_PACKET) + '\0'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    // Each script reads the open, plays the case's answer, then waits for the client's close.
    std::vector<PeerStep> script = {ReadFrame()};
    script.insert(script.end(), c.answer.begin(), c.answer.end());
    script.push_back(AwaitClose());
    peer.Script(script);
    PKIServerHandle handle = Garbage();
    SentinelBuffer error;
    EXPECT_EQ(SOF_OpenPKIServer(peer.address().c_str(), "app", &handle, error.bytes), c.result);
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(error.Holds(c.text));
    ASSERT_TRUE(peer.WaitDone());
    const PeerConnection seen = peer.Connection(0);
    ASSERT_EQ(seen.frames.size(), 1u);
    EXPECT_EQ(ToHex(seen.frames[0]), ToHex(OpenFrame("app")));
    // A peer that closed first cannot see the client's close.
    if (c.answer[0].kind == PeerStep::Kind::kSend) {
      EXPECT_TRUE(seen.clientClosed);
    }
  }
}

TEST_F(ConnectionTest, AcceptedOpenGivesAHandleUntilTheCloseTheServerSees) {
  ScriptedPeer peer;
  // The longest host there is room for.
  peer.Script({ReadFrame(), Send(ResponseFrame(0, "welcome")), ReadFrame(),
               Send(ResponseFrame(0, "signed")), AwaitClose()});
  // One byte under the 64 that OpensRefusedBeforeAnyConnection expects to be refused, here also
  // with the prefix in front.
  const std::string address = "http://" + PaddedLoopback(63) + ":" + std::to_string(peer.port());
  PKIServerHandle handle = nullptr;
  SentinelBuffer error;
  ASSERT_EQ(SOF_OpenPKIServer(address.c_str(), "open text", &handle, error.bytes), RC_OK);
  ASSERT_NE(handle, nullptr);
  // The server's text on success goes nowhere.
  EXPECT_TRUE(error.Untouched());
  // An open handle holds exactly one start, given back by its close below.
  EXPECT_EQ(platform::SocketLibraryStartCount(), startCount_ + 1);

  SentinelBuffer output;
  EXPECT_EQ(SOF_SignData(handle, "d", output.bytes, error.bytes), RC_OK);
  EXPECT_TRUE(output.Holds(std::string("signed\0", 7)));

  SOF_ClosePKIServer(&handle);
  EXPECT_EQ(handle, nullptr);
  ASSERT_TRUE(peer.WaitDone());
  EXPECT_TRUE(peer.Connection(0).clientClosed);
  EXPECT_EQ(ToHex(peer.Connection(0).frames[0]), ToHex(OpenFrame("open text")));
  EXPECT_EQ(platform::SocketLibraryStartCount(), startCount_);

  // Closing the emptied variable again, a NULL pointer or a NULL handle:
  // nothing more is released.
  SOF_ClosePKIServer(&handle);
  SOF_ClosePKIServer(nullptr);
  PKIServerHandle none = nullptr;
  SOF_ClosePKIServer(&none);
  EXPECT_EQ(platform::SocketLibraryStartCount(), startCount_);
}

// Every wait of an exchange is 15 s, the connect's and a stalled send's too.
TEST_F(ConnectionTest, OpenToAServerThatNeverAnswersFailsAtTheExchangeWait) {
  testing_support::UnansweredListener listener;
  ASSERT_TRUE(listener.ok());
  const std::string address = "127.0.0.1:" + std::to_string(listener.port());
  PKIServerHandle handle = Garbage();
  SentinelBuffer error;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SOF_OpenPKIServer(address.c_str(), "t", &handle, error.bytes), RC_CONNECT);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(handle, nullptr);
  // Not the system's two minutes of SYN retries.
  EXPECT_GE(waited, std::chrono::seconds(14));
  EXPECT_LT(waited, std::chrono::seconds(60));

  // The send limit is read from the socket of an accepted connection, which avoids stalling a real
  // send for 15 s.
  ScriptedPeer peer;
  peer.Script(AcceptOpen());
  ASSERT_EQ(SOF_OpenPKIServer(peer.address().c_str(), "t", &handle, error.bytes), RC_OK);
  // Starts at zero, so a getsockopt that fails, whose result is not checked, also fails the
  // comparison with 15.
  timeval sendLimit{};
  socklen_t size = sizeof sendLimit;
  getsockopt(static_cast<int>(ChannelOf(handle)->socketHandle), SOL_SOCKET, SO_SNDTIMEO, &sendLimit,
             &size);
  EXPECT_EQ(sendLimit.tv_sec, 15);
  SOF_ClosePKIServer(&handle);
}

TEST_F(ConnectionTest, StartCountFollowsAnyMixOfOpensAndCloses) {
  ScriptedPeer peer;
  // Connections in order: accepted, refused, accepted, accepted.
  peer.Script(AcceptOpen());
  peer.Script({ReadFrame(), Send(ResponseFrame(9, "no")), AwaitClose()});
  peer.Script(AcceptOpen());
  peer.Script(AcceptOpen());
  const std::string address = peer.address();
  PKIServerHandle a = nullptr;
  PKIServerHandle b = nullptr;
  PKIServerHandle c = nullptr;
  char error[kBufferSize];
  // `text` is the address to connect to; the open text is always "app".
  const auto open = [&](const std::string& text, PKIServerHandle* handle) {
    return SOF_OpenPKIServer(text.c_str(), "app", handle, error);
  };
  const auto count = [&] { return platform::SocketLibraryStartCount() - startCount_; };

  EXPECT_EQ(open(address, &a), RC_OK);
  EXPECT_EQ(count(), 1);
  // Uses up the second script. The next two opens fail without reaching the peer, so the retry of
  // `b` meets the third script, which accepts.
  EXPECT_EQ(open(address, &b), 9);
  EXPECT_EQ(open("127.0.0.1:0", &b), RC_CONNECT);
  EXPECT_EQ(open("127.0.0.1", &b), RC_BAD_ARGUMENT);
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(open(address, &b), RC_OK);
  EXPECT_EQ(count(), 2);
  SOF_ClosePKIServer(&a);
  // `a` is already null here, so the count drops from 2 to 1 once, not twice.
  SOF_ClosePKIServer(&a);
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(open(address, &c), RC_OK);
  // Comes after the four scripted connections, because an open without open text still connects
  // and would otherwise take a script meant for another. The count stays at 2, for `b` and `c`.
  EXPECT_EQ(SOF_OpenPKIServer(address.c_str(), nullptr, &a, error), RC_BAD_ARGUMENT);
  EXPECT_EQ(count(), 2);
  SOF_ClosePKIServer(&c);
  SOF_ClosePKIServer(&b);
  SOF_ClosePKIServer(&b);
  EXPECT_EQ(count(), 0);
  EXPECT_TRUE(peer.WaitDone());
}

}  // namespace
}  // namespace tarsel::testing
