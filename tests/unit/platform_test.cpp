// The socket layer where the plain system calls would fail the library: a
// descriptor above 1023, a peer that has gone, names looked up from several
// threads, calls interrupted by signals.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket_api.h"
#include "support/descriptor_limit.h"
#include "unit/loopback_pair.h"
#include "unit/signal_storm.h"

namespace tarsel {
namespace {

using namespace testing_support;
using platform::Direction;
using tarsel::testing::DescriptorLimit;

TEST(PlatformTest, WaitsWorkOnADescriptorAbove1023) {
  DescriptorLimit limit(2048);
  if (!limit.reached()) GTEST_SKIP() << "the descriptor limit stays below 2048";
  LoopbackPair pair;
  ASSERT_TRUE(pair.ok());
  const int high = fcntl(pair.near(), F_DUPFD_CLOEXEC, 1500);
  ASSERT_GE(high, 1500);
  close(pair.near());
  pair.channel.socketHandle = static_cast<platform::SocketHandle>(high);

  EXPECT_EQ(pair.channel.WaitReadable(0), Failure::kTimeout);
  EXPECT_EQ(platform::WaitReady(pair.channel.socketHandle, Direction::kWrite, 1), Failure::kNone);
  ASSERT_TRUE(pair.FarSend("abc", 3));
  EXPECT_EQ(pair.channel.WaitReadable(1), Failure::kNone);
  char received[4];
  EXPECT_EQ(pair.channel.ReceiveSome(received, sizeof received).count, 3);

  const int closedHigh = fcntl(high, F_DUPFD_CLOEXEC, 1700);
  ASSERT_GE(closedHigh, 1700);
  close(closedHigh);
  EXPECT_EQ(platform::WaitReady(closedHigh, Direction::kRead, 1), Failure::kSocketError);
  EXPECT_EQ(platform::WaitReady(closedHigh, Direction::kWrite, 1), Failure::kSocketError);
}

// With SIGPIPE at its default action, a send that raised it would end this
// test program.
TEST(PlatformTest, SendToAPeerThatHasGoneFailsAndTheProcessLives) {
  struct sigaction fatal {};
  fatal.sa_handler = SIG_DFL;
  struct sigaction previous {};
  sigaction(SIGPIPE, &fatal, &previous);

  LoopbackPair pair;
  ASSERT_TRUE(pair.ok());
  pair.FarClose();
  // The first sends may still be taken before the peer's reset arrives.
  const std::string block(1 << 16, 'x');
  Failure result = Failure::kNone;
  for (int i = 0; i < 100 && result == Failure::kNone; ++i) {
    result = pair.channel.SendAll(block.data(), static_cast<int>(block.size()));
  }
  const int error = errno;
  sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_EQ(result, Failure::kSend);
  EXPECT_TRUE(error == EPIPE || error == ECONNRESET) << std::strerror(error);
}

TEST(PlatformTest, DottedAddressesParseAsInetAddrDoes) {
  // In "127.1" the last number fills the remaining three bytes, giving 127.0.0.1. 0xFFFFFFFF marks
  // text that does not parse, and reads the same in either byte order.
  const struct {
    const char* text;
    std::uint32_t hostOrder;
  } cases[] = {
      {"127.0.0.1", 0x7F000001}, {"10.20.30.40", 0x0A141E28}, {"127.1", 0x7F000001},
      {"localhost", 0xFFFFFFFF}, {"1.2.3.256", 0xFFFFFFFF},   {"1.2.3.4x", 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::ParseDottedAddress(c.text), htonl(c.hostOrder)) << c.text;
  }
}

TEST(PlatformTest, NamesResolveFromSeveralThreadsAtOnce) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so the references they hold stay valid. Each thread writes
  // only its own element, and the values are read after the joins, so no lock is needed.
  std::vector<int> resolved(4, 0);
  for (int& count : resolved) {
    threads.emplace_back([&count] {
      for (int i = 0; i < 20; ++i) {
        platform::SocketAddress addresses[platform::kMaxHostAddresses];
        const int found = platform::ResolveHost("localhost", 9000, addresses);
        for (int a = 0; a < found; ++a) {
          const auto* in = reinterpret_cast<const sockaddr_in*>(addresses[a].bytes);
          // The family is tested first, because the other fields mean this only in an IPv4
          // address.
          if (addresses[a].family == AF_INET && in->sin_addr.s_addr == htonl(0x7F000001) &&
              in->sin_port == htons(9000)) {
            ++count;
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const int count : resolved) EXPECT_EQ(count, 20);
}

TEST(PlatformTest, CallsInterruptedBySignalsAreRetried) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.ok());
  const platform::SocketHandle near = pair.channel.socketHandle;

  {
    SignalStorm storm([&] { pair.FarSend("wait"); });
    EXPECT_EQ(platform::WaitReady(near, Direction::kRead, 5), Failure::kNone);
    EXPECT_GT(storm.Stop(), 0);
  }
  char bytes[16] = {};
  EXPECT_EQ(platform::ReceiveSome(near, bytes, sizeof bytes).count, 4);

  {
    SignalStorm storm([&] { pair.FarSend("recv"); });
    EXPECT_EQ(platform::ReceiveSome(near, bytes, sizeof bytes).count, 4);
    EXPECT_EQ(std::string(bytes, 4), "recv");
    EXPECT_GT(storm.Stop(), 0);
  }

  // Signals throughout a wait that times out: the time-out, not a failure.
  SignalStorm storm;
  EXPECT_EQ(platform::WaitReady(near, Direction::kRead, 1), Failure::kTimeout);
  EXPECT_GT(storm.Stop(), 0);
}

}  // namespace
}  // namespace tarsel
