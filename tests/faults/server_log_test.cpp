// tarsel-server with its standard error on a pipe that nobody reads: the log
// loses lines, never requests or the stop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "TarselServer_c.h"
#include "protocol/operations.h"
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

LogCount CountLog(std::string_view text) {
  LogCount count;
  for (std::size_t end; (end = text.find('\n')) != std::string_view::npos;
       text.remove_prefix(end + 1)) {
    const std::string_view line = text.substr(0, end);
    if (line.find(" op=") != std::string_view::npos) ++count.requestLines;
    constexpr std::string_view kDropped = " lines dropped";
    const std::size_t log = line.find(" log: ");
    if (log != std::string_view::npos && line.size() > kDropped.size() &&
        line.substr(line.size() - kDropped.size()) == kDropped) {
      count.dropped += std::atol(std::string(line.substr(log + 6)).c_str());
    }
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
  constexpr long kLines = kRequests + 1;
  const LogCount count = CountLog(ReadUntil(log[0], 30, [](const std::string& text) {
    const LogCount sofar = CountLog(text);
    return sofar.requestLines + sofar.dropped >= kLines;
  }));
  EXPECT_EQ(count.requestLines + count.dropped, kLines);
  EXPECT_GT(count.dropped, 0);

  // Backed up again, with the writer stuck in a write, the stop still ends
  // the process.
  ASSERT_EQ(Flood(raw), kRequests);
  EXPECT_EQ(server.Stop(), 0) << "killed after 10 s";
  ::close(log[0]);
}

}  // namespace
}  // namespace tarsel::testing
