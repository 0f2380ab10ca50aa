// TcpSocketChannel's operations on a real loopback connection: how much a
// receive takes, what a send returns, what the wait sets, and what
// connecting and destroying a channel do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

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

int SendTimeoutMs(platform::SocketHandle socket) {
  timeval value{};
  socklen_t size = sizeof value;
  getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_SNDTIMEO, &value, &size);
  return static_cast<int>(value.tv_sec * 1000 + value.tv_usec / 1000);
}

bool ResolvesToIpv6(const char* host) {
  addrinfo hints{};
  hints.ai_family = AF_INET6;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0) return false;
  freeaddrinfo(found);
  return true;
}

using Clock = std::chrono::steady_clock;

TEST(TransportTest, ReceiveSomeTakesAtMostItsLengthAndLeavesTheRest) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.ok());
  const std::string waiting = Pattern(10000);
  ASSERT_TRUE(pair.FarSend(waiting, waiting.size()));
  std::string received(12000, '\0');
  EXPECT_EQ(pair.channel.ReceiveSome(&received[0], 8193).count, 8193);
  EXPECT_EQ(pair.channel.ReceiveSome(&received[8193], 3000).count, 10000 - 8193);
  received.resize(10000);
  EXPECT_EQ(received, waiting);
}

TEST(TransportTest, ReceiveReadyTakesWhatHasArrivedAndNeverWaits) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.ok());
  char buffer[64];
  // Nothing yet is no failure, and not the close it would be to the system.
  const platform::Received nothing = pair.channel.ReceiveReady(buffer, sizeof buffer);
  EXPECT_EQ(nothing.count, 0);
  EXPECT_EQ(nothing.failure, Failure::kNone);
  ASSERT_TRUE(pair.FarSend("abc", 3));
  EXPECT_EQ(pair.channel.ReceiveReady(buffer, sizeof buffer).count, 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  pair.FarClose();
  ASSERT_EQ(pair.channel.WaitReadable(1), Failure::kNone);
  const platform::Received closed = pair.channel.ReceiveReady(buffer, sizeof buffer);
  EXPECT_EQ(closed.count, 0);
  EXPECT_EQ(closed.failure, Failure::kClosed);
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
  EXPECT_EQ(ReceiveFrame(pair.channel, output, 1), Failure::kNone);
  EXPECT_EQ(output.size(), frame.size());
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
    const platform::Received received = pair.channel.ReceiveSome(&byte, 1);
    EXPECT_EQ(received.count, 0);
    EXPECT_EQ(received.failure, reset ? Failure::kReceive : Failure::kClosed);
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
    const Failure result = pair.channel.SendAll(data.data(), c.length);
    TarselLimitSend(0);
    EXPECT_EQ(result, Failure::kNone);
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
  ASSERT_EQ(pair.channel.WaitReadable(1), Failure::kNone);
  EXPECT_EQ(pair.channel.SendAll(data, 7), Failure::kSend);
}

TEST(TransportTest, WaitSetsItsTimeOutAndReportsReadiness) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.ok());
  EXPECT_EQ(pair.channel.WaitReadable(1), Failure::kTimeout);
  EXPECT_EQ(ReceiveTimeoutMs(pair.channel.socketHandle), 1000);
  // The time-out stays on the socket: a receive that finds nothing fails
  // after it rather than blocking for good.
  char byte;
  EXPECT_EQ(pair.channel.ReceiveSome(&byte, 1).failure, Failure::kReceive);

  ASSERT_TRUE(pair.FarSend("x", 1));
  EXPECT_EQ(pair.channel.WaitReadable(2), Failure::kNone);
  EXPECT_EQ(ReceiveTimeoutMs(pair.channel.socketHandle), 2000);
  EXPECT_EQ(pair.channel.ReceiveSome(&byte, 1).count, 1);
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
    EXPECT_TRUE(channel.ConnectHost(c.host, c.port, 5));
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
  EXPECT_FALSE(channel.ConnectHost("127.0.0.1", port, 5));
  // The socket made for the attempt stays until the channel is destroyed.
  EXPECT_NE(channel.socketHandle, platform::kInvalidSocket);
}

TEST(TransportTest, ConnectTriesEachAddressOfAHostInTurn) {
  if (!Ipv6Loopback()) GTEST_SKIP() << "this host cannot listen on ::1";
  using Family = Listener::Family;
  const struct {
    const char* host;
    Family family;
  } cases[] = {{"::1", Family::kIpv6}, {"localhost", Family::kIpv4}, {"localhost", Family::kIpv6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + (c.family == Family::kIpv6 ? " on ::1" : " on 127.0.0.1"));
    if (c.family == Family::kIpv6 && !ResolvesToIpv6(c.host)) continue;
    Listener listener(c.family);
    TcpSocketChannel channel;
    ASSERT_TRUE(channel.ConnectHost(c.host, listener.port(), 5));
    // Blocking again: the sends and receives that follow rely on it.
    EXPECT_EQ(fcntl(static_cast<int>(channel.socketHandle), F_GETFL) & O_NONBLOCK, 0);
    const int accepted = listener.Accept();
    EXPECT_GE(accepted, 0);
    close(accepted);
  }
}

TEST(TransportTest, ConnectToAListenerThatNeverAnswersGivesUpAtItsBound) {
  UnansweredListener listener;
  ASSERT_TRUE(listener.ok());
  TcpSocketChannel channel;
  const auto start = Clock::now();
  EXPECT_FALSE(channel.ConnectHost("127.0.0.1", listener.port(), 1));
  const auto waited = Clock::now() - start;
  // A blocking connect waits out the system's SYN retries, over two minutes.
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_LT(waited, std::chrono::seconds(60));
}

TEST(TransportTest, SendThatTakesNoByteForItsBoundFailsAndDisconnects) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.ok());
  // Far more than the socket buffers of both ends hold.
  ByteBuffer frame(Pattern(32 << 20));
  EXPECT_EQ(SendFrame(pair.channel, frame, 1), Failure::kSend);
  EXPECT_EQ(SendTimeoutMs(pair.channel.socketHandle), 1000);
  char byte;
  EXPECT_EQ(pair.channel.ReceiveSome(&byte, 1).failure, Failure::kClosed);
  EXPECT_LT(pair.FarReceive(frame.size()).size(), frame.size());
}

// Buffers small enough that a slow reader holds up a send of a megabyte.
void ShrinkBuffers(const LoopbackPair& pair) {
  const int small = 16384;
  setsockopt(pair.near(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(pair.far, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
}

TEST(TransportTest, SendToAPeerThatKeepsReadingOutlastsItsBound) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.ok());
  ShrinkBuffers(pair);
  const std::string data = Pattern(1 << 20);
  std::string received;
  std::thread reader([&] {
    char chunk[16384];
    for (int i = 0; i < 2000 && received.size() < data.size(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const ssize_t n = recv(pair.far, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      received.append(chunk, static_cast<std::size_t>(n));
    }
  });
  const auto start = Clock::now();
  EXPECT_EQ(SendFrame(pair.channel, ByteBuffer(data), 1), Failure::kNone);
  const auto took = Clock::now() - start;
  reader.join();
  EXPECT_EQ(received, data);
  EXPECT_GT(took, std::chrono::seconds(1)) << "the buffers held it all: nothing was shown";
}

// The bound counts from the last byte the peer took, not from the start of
// the send call that was under way when it stopped reading: that call took
// bytes, so a blocking send would return only at its own bound, and the next
// wait a whole bound more.
TEST(TransportTest, SendFailsOneBoundAfterThePeerStopsReading) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.ok());
  ShrinkBuffers(pair);
  const auto start = Clock::now();
  Clock::time_point lastRead = start;
  std::thread reader([&] {
    char chunk[4096];
    // Past two bounds, just after a blocking send would have begun its third.
    while (Clock::now() - start < std::chrono::milliseconds(2050)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (recv(pair.far, chunk, sizeof chunk, 0) <= 0) return;
      lastRead = Clock::now();
    }
  });
  EXPECT_EQ(SendFrame(pair.channel, ByteBuffer(Pattern(8 << 20)), 1), Failure::kSend);
  const auto failed = Clock::now();
  reader.join();
  // The sender sees room only when the window opens, which the last small
  // reads may not do: its last progress can come a few reads before the
  // last read, never after it. A bound from the call's start would fail
  // while the reader still reads.
  EXPECT_GE(failed - lastRead, std::chrono::milliseconds(500));
  EXPECT_LT(failed - lastRead, std::chrono::milliseconds(1750));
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
