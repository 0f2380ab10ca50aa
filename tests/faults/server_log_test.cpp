// tarsel-server with its standard error on a pipe that nobody reads: the log
// loses lines, never requests or the stop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "TarselServer_c.h"
#include "protocol/frame.h"
#include "support/raw_connection.h"
#include "support/server_fixture.h"

namespace tarsel::testing {
namespace {

// Far more log than the pipe, the server's queue and the batch it is
// writing hold together (a few hundred KiB), at 80 bytes and more a line.
constexpr int kRequests = 10000;

// How many of kRequests requests were answered with code 0 on `raw`.
int Flood(RawConnection& raw) {
  const std::string request = RequestFrame(OP_GetSignMethod, {{""}});
  for (int i = 0; i < kRequests; ++i) {
    Response response;
    if (!raw.Exchange(request, &response) || response.code != RC_OK) return i;
  }
  return kRequests;
}

struct LogCount {
  long requestLines = 0;
  long dropped = 0;  // the sum of the "lines dropped" lines
};

LogCount CountLog(const std::string& text) {
  LogCount count;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.find(" op=") != std::string::npos) ++count.requestLines;
    const std::size_t log = line.find(" log: ");
    if (log != std::string::npos && line.find(" lines dropped", log) != std::string::npos) {
      count.dropped += std::atol(line.c_str() + log + 6);
    }
  }
  return count;
}

// Reads `fd` until every one of `lines` request lines is either seen or
// counted as dropped, within `seconds`.
LogCount ReadUntilAccounted(int fd, long lines, int seconds) {
  std::string text;
  LogCount count;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (count.requestLines + count.dropped < lines &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, 100) <= 0) continue;
    char bytes[65536];
    const ssize_t got = ::read(fd, bytes, sizeof bytes);
    if (got <= 0) break;
    text.append(bytes, static_cast<std::size_t>(got));
    count = CountLog(text);
  }
  return count;
}

TEST(ServerLogTest, PipeNobodyReadsStallsNeitherRequestsNorTheStop) {
  int log[2];
  ASSERT_EQ(::pipe2(log, O_CLOEXEC), 0);
  // One page: the log backs up after a few dozen lines.
  ASSERT_GT(::fcntl(log[1], F_SETPIPE_SZ, 4096), 0);
  ServerOptions options;
  options.stderrFd = log[1];
  ServerProcess server(options);
  ::close(log[1]);
  ASSERT_TRUE(server.Started()) << server.Failure();
  RawConnection raw(server.Port());
  ASSERT_TRUE(raw.Open(server.Token()));

  ASSERT_EQ(Flood(raw), kRequests) << "answered while the log was backed up";
  // Reading again lets the server write what it kept and how much it lost:
  // each request line is there or counted, the open's line among them.
  const LogCount count = ReadUntilAccounted(log[0], kRequests + 1, 30);
  EXPECT_EQ(count.requestLines + count.dropped, kRequests + 1);
  EXPECT_GT(count.dropped, 0);

  // Backed up again, with the writer stuck in a write, the stop still ends
  // the process.
  ASSERT_EQ(Flood(raw), kRequests);
  EXPECT_EQ(server.Stop(), 0) << "killed after 10 s";
  ::close(log[0]);
}

}  // namespace
}  // namespace tarsel::testing
