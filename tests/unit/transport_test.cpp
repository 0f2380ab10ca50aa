// TcpSocketChannel's operations on a real loopback connection: how much each
// receive takes, what each send returns, what the waits set, and what
// connecting and destroying a channel do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "transport/socket_channel.h"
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

TEST(TransportTest, ReceiveAppendTakesOneChunkAndLeavesTheRest) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.ok());
  const std::string waiting = Pattern(10000);
  ASSERT_TRUE(pair.FarSend(waiting, waiting.size()));
  ByteBuffer buffer(std::string_view("held"));
  EXPECT_EQ(pair.channel.ReceiveAppend(buffer), 4 + RECEIVE_CHUNK_SIZE);
  EXPECT_EQ(pair.channel.ReceiveAppend(buffer), 4 + 10000);
  EXPECT_EQ(std::string(buffer.view()), "held" + waiting);
}

TEST(TransportTest, ReceiveAppendLeavesTheBufferOnCloseAndFailure) {
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "close");
    LoopbackPair pair;
    ASSERT_TRUE(pair.ok());
    pair.FarClose(reset);
    ByteBuffer buffer(std::string_view("held"));
    EXPECT_EQ(pair.channel.ReceiveAppend(buffer), reset ? -1 : 0);
    EXPECT_EQ(std::string(buffer.view()), "held");
  }
}

TEST(TransportTest, ReceiveAllGoesOnOnlyAfterAFullChunk) {
  const std::string chunk = Pattern(RECEIVE_CHUNK_SIZE);
  const struct Case {
    const char* name;
    std::string waiting;
    // Runs at the far end while the channel is in ReceiveAll.
    std::function<void(LoopbackPair&)> later;
    std::string expected;
  } cases[] = {
      {"fewer bytes than a chunk", "abc", {}, "abc"},
      {"a full chunk, then more later", chunk, [](LoopbackPair& pair) { pair.FarSend("tail"); },
       chunk + "tail"},
      {"two full chunks and a part", chunk + chunk + "x", {}, chunk + chunk + "x"},
      {"a full chunk, then a close", chunk, [](LoopbackPair& pair) { pair.FarClose(); }, ""},
      // The wait sets a one-second receive time-out, which ends the second
      // receive.
      {"a full chunk, then silence", chunk, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPair pair;
    ASSERT_TRUE(pair.ok());
    ASSERT_TRUE(pair.FarSend(c.waiting, c.waiting.size()));
    ASSERT_EQ(pair.channel.WaitReadable(1), 1);
    std::thread later;
    if (c.later) {
      later = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        c.later(pair);
      });
    }
    ByteBuffer buffer(std::string_view("held before"));
    pair.channel.ReceiveAll(buffer);
    if (later.joinable()) later.join();
    EXPECT_EQ(buffer.size(), c.expected.size());
    EXPECT_TRUE(buffer.view() == c.expected);
  }
}

TEST(TransportTest, SendsReturnTheirCountsOverShortSends) {
  const std::string data = Pattern(10000);
  const struct Case {
    const char* name;
    std::function<int(TcpSocketChannel&)> send;
    int limit;  // bytes each send takes, 0 all
    int result;
    int sends;
    std::size_t arrives;
  } cases[] = {
      {"SendChunks in 6000 and 4000",
       [&](TcpSocketChannel& c) { return c.SendChunks(data.data(), 10000); }, 6000, 4000, 2, 10000},
      {"SendAll in 6000 and 4000",
       [&](TcpSocketChannel& c) { return c.SendAll(data.data(), 10000); }, 6000, 10000, 2, 10000},
      {"SendChunks in one call",
       [&](TcpSocketChannel& c) { return c.SendChunks(data.data(), 10000); }, 0, 10000, 1, 10000},
      {"SendAll in 3 calls", [&](TcpSocketChannel& c) { return c.SendAll(data.data(), 9000); },
       3000, 9000, 3, 9000},
      {"SendBuffer as SendChunks",
       [&](TcpSocketChannel& c) {
         ByteBuffer buffer(data);
         return c.SendBuffer(buffer);
       },
       6000, 4000, 2, 10000},
      {"SendBufferCopy as SendAll",
       [&](TcpSocketChannel& c) { return c.SendBufferCopy(ByteBuffer(data)); }, 6000, 10000, 2,
       10000},
      {"SendChunks of 0 bytes", [&](TcpSocketChannel& c) { return c.SendChunks(data.data(), 0); },
       0, 0, 0, 0},
      {"SendChunks of -3 bytes", [&](TcpSocketChannel& c) { return c.SendChunks(data.data(), -3); },
       0, 0, 0, 0},
      {"SendAll of 0 bytes", [&](TcpSocketChannel& c) { return c.SendAll(data.data(), 0); }, 0, 0,
       0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPair pair;
    ASSERT_TRUE(pair.ok());
    const int before = SendCalls();
    TarselLimitSend(c.limit);
    const int result = c.send(pair.channel);
    TarselLimitSend(0);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(SendCalls() - before, c.sends);
    // The channel's end is closed so that a shortfall ends the receive.
    pair.channel.Disconnect();
    EXPECT_TRUE(pair.FarReceive(data.size()) == data.substr(0, c.arrives));
  }
}

TEST(TransportTest, SendsToAResetConnectionFail) {
  const char data[] = "request";
  const std::function<int(TcpSocketChannel&)> sends[] = {
      [&](TcpSocketChannel& c) { return c.SendAll(data, 7); },
      [&](TcpSocketChannel& c) { return c.SendChunks(data, 7); },
  };
  for (const auto& send : sends) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.ok());
    pair.FarClose(true);
    // The reset has arrived once the channel's end turns readable.
    ASSERT_EQ(pair.channel.WaitReadable(1), 1);
    EXPECT_EQ(send(pair.channel), -1);
  }
}

int TimeoutOption(int fd, int option) {
  timeval value{};
  socklen_t size = sizeof value;
  getsockopt(fd, SOL_SOCKET, option, &value, &size);
  return static_cast<int>(value.tv_sec * 1000 + value.tv_usec / 1000);
}

TEST(TransportTest, WaitsSetTheirTimeOutsAndReportReadiness) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.ok());
  EXPECT_EQ(pair.channel.WaitReadable(1), 0);
  EXPECT_EQ(TimeoutOption(pair.near(), SO_RCVTIMEO), 1000);
  // The time-out stays on the socket: a receive that finds nothing fails
  // after it rather than blocking for good.
  char byte;
  EXPECT_EQ(pair.channel.Receive(&byte, 1), -1);

  ASSERT_TRUE(pair.FarSend("x", 1));
  EXPECT_EQ(pair.channel.WaitReadable(2), 1);
  EXPECT_EQ(TimeoutOption(pair.near(), SO_RCVTIMEO), 2000);
  EXPECT_EQ(pair.channel.WaitWritable(3), 1);
  EXPECT_EQ(TimeoutOption(pair.near(), SO_SNDTIMEO), 3000);
  EXPECT_EQ(TimeoutOption(pair.near(), SO_RCVTIMEO), 2000);
  EXPECT_EQ(pair.channel.Receive(&byte, 1), 1);
}

TEST(TransportTest, ReceiveNewHandsOverANulTerminatedCopy) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.ok());
  ASSERT_TRUE(pair.FarSend(std::string("a\0c", 3), 3));
  // No slot: nothing is received.
  EXPECT_EQ(pair.channel.ReceiveNew(nullptr), 0);
  char* received = nullptr;
  ASSERT_EQ(pair.channel.ReceiveNew(&received), 3);
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(std::string(received, 4), std::string("a\0c\0", 4));
  TcpSocketChannel::ReleaseReceived(received);

  pair.FarClose();
  char* untouched = nullptr;
  EXPECT_EQ(pair.channel.ReceiveNew(&untouched), 0);
  EXPECT_EQ(untouched, nullptr);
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
