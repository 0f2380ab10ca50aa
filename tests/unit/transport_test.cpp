// TcpSocketChannel's operations on a real loopback connection: how much a
// receive takes, what a send returns, what the wait sets, and what
// connecting and destroying a channel do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "connection/exchange.h"
#include "support/scripted_peer.h"
#include "transport/tcp_socket_channel.h"
#include "unit/loopback_pair.h"
#include "unit/system_calls.h"

namespace tarsel {
namespace {

using namespace testing_support;

// Bytes that differ from their neighbours, so that order and place show.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  return bytes;
}

int SendCalls() {
  return TarselSystemCallCount(kTarselSend);
}

TEST(TransportTest, ReceiveSomeTakesAtMostItsLengthAndLeavesTheRest) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.ok());
  const std::string waiting = Pattern(10000);
  ASSERT_TRUE(pair.FarSend(waiting, waiting.size()));
  std::string received(12000, '\0');
  EXPECT_EQ(pair.channel.ReceiveSome(&received[0], 8193), 8193);
  EXPECT_EQ(pair.channel.ReceiveSome(&received[8193], 3000), 10000 - 8193);
  received.resize(10000);
  EXPECT_EQ(received, waiting);
}

TEST(TransportTest, ReceiveReadyTakesWhatHasArrivedAndNeverWaits) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.ok());
  char buffer[64];
  EXPECT_EQ(pair.channel.ReceiveReady(buffer, sizeof buffer), platform::kWouldBlock);
  ASSERT_TRUE(pair.FarSend("abc", 3));
  EXPECT_EQ(pair.channel.ReceiveReady(buffer, sizeof buffer), 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  pair.FarClose();
  ASSERT_EQ(pair.channel.WaitReadable(1), 1);
  EXPECT_EQ(pair.channel.ReceiveReady(buffer, sizeof buffer), 0);
}

// An answer the kernel already holds is taken after one wait, in as few
// receives as the kernel gives it out, not one wait per 8193 bytes.
TEST(TransportTest, ReceiveFrameDrainsWhatArrivedBeforeWaitingAgain) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.ok());
  const std::string frame = testing::ResponseFrame(0, Pattern(60000));
  ASSERT_TRUE(pair.FarSend(frame, frame.size()));
  const int polls = TarselSystemCallCount(kTarselPoll);
  const int receives = TarselSystemCallCount(kTarselRecv);
  ByteBuffer output;
  EXPECT_EQ(ReceiveFrame(pair.channel, output, 1), static_cast<int>(frame.size()));
  EXPECT_EQ(TarselSystemCallCount(kTarselPoll) - polls, 1);
  EXPECT_LE(TarselSystemCallCount(kTarselRecv) - receives, 2);
  EXPECT_TRUE(output.view() == frame);
}

TEST(TransportTest, ReceiveSomeOnCloseAndFailure) {
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "close");
    LoopbackPair pair;
    ASSERT_TRUE(pair.ok());
    pair.FarClose(reset);
    char byte = 'h';
    EXPECT_EQ(pair.channel.ReceiveSome(&byte, 1), reset ? -1 : 0);
    EXPECT_EQ(byte, 'h');
  }
}

TEST(TransportTest, SendAllReturnsTheWholeCountOverShortSends) {
  const std::string data = Pattern(10000);
  const struct Case {
    const char* name;
    int length;
    int limit;  // bytes each send takes, 0 all
    int sends;
  } cases[] = {
      {"in 6000 and 4000", 10000, 6000, 2},
      {"in 3 calls", 9000, 3000, 3},
      {"in one call", 10000, 0, 1},
      {"of 0 bytes", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPair pair;
    ASSERT_TRUE(pair.ok());
    const int before = SendCalls();
    TarselLimitSend(c.limit);
    const int result = pair.channel.SendAll(data.data(), c.length);
    TarselLimitSend(0);
    EXPECT_EQ(result, c.length);
    EXPECT_EQ(SendCalls() - before, c.sends);
    // The channel's end is closed so that a shortfall ends the receive.
    pair.channel.Disconnect();
    EXPECT_TRUE(pair.FarReceive(data.size()) == data.substr(0, static_cast<std::size_t>(c.length)));
  }
}

TEST(TransportTest, SendAllToAResetConnectionFails) {
  const char data[] = "request";
  LoopbackPair pair;
  ASSERT_TRUE(pair.ok());
  pair.FarClose(true);
  // The reset has arrived once the channel's end turns readable.
  ASSERT_EQ(pair.channel.WaitReadable(1), 1);
  EXPECT_EQ(pair.channel.SendAll(data, 7), -1);
}

TEST(TransportTest, WaitSetsItsTimeOutAndReportsReadiness) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.ok());
  EXPECT_EQ(pair.channel.WaitReadable(1), 0);
  EXPECT_EQ(ReceiveTimeoutMs(pair.channel.socketHandle), 1000);
  // The time-out stays on the socket: a receive that finds nothing fails
  // after it rather than blocking for good.
  char byte;
  EXPECT_EQ(pair.channel.ReceiveSome(&byte, 1), -1);

  ASSERT_TRUE(pair.FarSend("x", 1));
  EXPECT_EQ(pair.channel.WaitReadable(2), 1);
  EXPECT_EQ(ReceiveTimeoutMs(pair.channel.socketHandle), 2000);
  EXPECT_EQ(pair.channel.ReceiveSome(&byte, 1), 1);
}

TEST(TransportTest, ConnectHostLooksUpOnlyNamesAndKeepsTheLow16BitsOfThePort) {
  Listener listener;
  const struct {
    const char* host;
    int port;
    int lookups;
  } cases[] = {
      {"127.0.0.1", listener.port(), 0},
      {"127.0.0.1", listener.port() + 65536, 0},
      {"localhost", listener.port(), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + ":" + std::to_string(c.port));
    const int lookups = TarselSystemCallCount(kTarselGetaddrinfo);
    TcpSocketChannel channel;
    EXPECT_TRUE(channel.ConnectHost(c.host, c.port));
    EXPECT_EQ(TarselSystemCallCount(kTarselGetaddrinfo) - lookups, c.lookups);
    const int accepted = listener.Accept();
    EXPECT_GE(accepted, 0);
    close(accepted);
  }
  EXPECT_EQ(TarselSystemCallCount(kTarselGethostbyname), 0);
}

TEST(TransportTest, ConnectFailsWhereNothingListens) {
  std::uint16_t port;
  {
    Listener gone;
    port = gone.port();
  }
  TcpSocketChannel channel;
  EXPECT_FALSE(channel.ConnectHost("127.0.0.1", port));
  // The socket made for the attempt stays until the channel is destroyed.
  EXPECT_NE(channel.socketHandle, platform::kInvalidSocket);
}

TEST(TransportTest, DestructorClosesOnlyASocketThatExists) {
  const int shutdowns = TarselSystemCallCount(kTarselShutdown);
  { TcpSocketChannel neverConnected; }
  EXPECT_EQ(TarselSystemCallCount(kTarselShutdown), shutdowns);

  LoopbackPair pair;
  ASSERT_TRUE(pair.ok());
  const int near = pair.near();
  {
    TcpSocketChannel channel;
    channel.socketHandle = pair.channel.socketHandle;
    pair.channel.socketHandle = platform::kInvalidSocket;
  }
  EXPECT_EQ(TarselSystemCallCount(kTarselShutdown), shutdowns + 1);
  EXPECT_EQ(fcntl(near, F_GETFD), -1);
  EXPECT_EQ(pair.FarReceive(1), "");
}

}  // namespace
}  // namespace tarsel
