// The log queue on a pipe the test reads only when it chooses: producers
// never wait, lines that do not fit are counted, each producer's lines stay
// in order, and a flush returns once all the rest is written. On a file,
// a reopen puts the lines before it in the old file and the rest in the new.
#include "log_queue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace tarsel::server {
namespace {

using std::chrono::milliseconds;

constexpr int kProducers = 4;
constexpr int kLinesEach = 1000;
// Twice the pipe, so that what the queue takes can never all fit in the
// pipe; lines of about 40 bytes overfill both many times over.
constexpr std::size_t kPipeBytes = 4096;
constexpr std::size_t kQueueBytes = 2 * kPipeBytes;

class LogQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe2(fds_, O_CLOEXEC), 0);
    ASSERT_GT(::fcntl(fds_[1], F_SETPIPE_SZ, kPipeBytes), 0);
  }
  void TearDown() override {
    for (int fd : fds_) ::close(fd);
  }

  // Everything in the pipe until the writer's end is closed.
  std::string ReadToEnd() {
    std::string text;
    char bytes[4096];
    for (ssize_t got; (got = ::read(fds_[0], bytes, sizeof bytes)) > 0;) {
      text.append(bytes, static_cast<std::size_t>(got));
    }
    return text;
  }

  int fds_[2] = {-1, -1};
};

TEST_F(LogQueueTest, FullPipeDropsAndCountsLinesInsteadOfWaiting) {
  std::string text;
  {
    LogQueue queue(fds_[1], kQueueBytes);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&queue, p] {
        for (int i = 0; i < kLinesEach; ++i) {
          queue.Push("producer=" + std::to_string(p) + " line=" + std::to_string(i));
        }
      });
    }
    for (std::thread& producer : producers) producer.join();
    EXPECT_FALSE(queue.Flush(milliseconds(100))) << "more was queued than the pipe holds";

    std::thread reader([&] { text = ReadToEnd(); });
    EXPECT_TRUE(queue.Flush(milliseconds(10000)));
    // Closed only once the writer is done with it, which ends the reading.
    ::close(fds_[1]);
    fds_[1] = -1;
    reader.join();
  }

  long kept = 0;
  long dropped = 0;
  int last[kProducers] = {-1, -1, -1, -1};
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = text.substr(at, end - at);
    ASSERT_GT(line.size(), 25u) << line;
    EXPECT_EQ(line[23], 'Z') << line;
    int producer = -1;
    int index = -1;
    long count = 0;
    if (std::sscanf(line.c_str() + 25, "producer=%d line=%d", &producer, &index) == 2) {
      ASSERT_TRUE(producer >= 0 && producer < kProducers) << line;
      EXPECT_GT(index, last[producer]) << line;
      last[producer] = index;
      ++kept;
    } else if (std::sscanf(line.c_str() + 25, "log: %ld lines dropped", &count) == 1) {
      dropped += count;
    } else {
      ADD_FAILURE() << "unexpected line " << line;
    }
  }
  EXPECT_EQ(kept + dropped, kProducers * kLinesEach);
  EXPECT_GT(dropped, 0);
}

// A queue on a file in a folder of its own, as logrotate finds it.
class LogFileTest : public ::testing::Test {
 protected:
  // The texts of the lines, without their times.
  static std::vector<std::string> Texts(const std::string& path) {
    std::vector<std::string> texts;
    std::istringstream in(testing::ReadFile(path));
    for (std::string line; std::getline(in, line);) {
      EXPECT_EQ(line.substr(23, 2), "Z ") << line;
      texts.push_back(line.substr(25));
    }
    return texts;
  }
  static void PushNumbered(LogQueue& queue, int from, int to) {
    for (int i = from; i < to; ++i) queue.Push("line=" + std::to_string(i));
  }
  static std::vector<std::string> Numbered(int from, int to) {
    std::vector<std::string> texts;
    for (int i = from; i < to; ++i) texts.push_back("line=" + std::to_string(i));
    return texts;
  }

  const testing::TempDir dir_{"tarsel-log-queue"};
  const std::string path_ = dir_.Path("server.log");
};

// The lines pushed after the reopen share the writer's batch with those
// before it: the split must fall between them, not at the batch's end.
TEST_F(LogFileTest, AReopenAfterARenameSplitsTheLinesAtTheCall) {
  const std::string rotated = dir_.Path("server.log.1");
  {
    LogQueue queue(OpenLogFile(path_), path_, kQueueBytes * 8, LineShape::kText);
    PushNumbered(queue, 0, 100);
    ASSERT_EQ(std::rename(path_.c_str(), rotated.c_str()), 0);
    queue.Reopen();
    PushNumbered(queue, 100, 200);
    ASSERT_TRUE(queue.Flush(milliseconds(10000)));
  }
  EXPECT_EQ(Texts(rotated), Numbered(0, 100));
  EXPECT_EQ(Texts(path_), Numbered(100, 200));
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(LogFileTest, AFailedReopenWritesOnToTheOldFileAndSaysWhy) {
  const std::string rotated = dir_.Path("server.log.1");
  {
    LogQueue queue(OpenLogFile(path_), path_, kQueueBytes * 8, LineShape::kText);
    PushNumbered(queue, 0, 10);
    ASSERT_EQ(std::rename(path_.c_str(), rotated.c_str()), 0);
    // Not a file to open for writing, even for root.
    ASSERT_EQ(::mkdir(path_.c_str(), 0700), 0);
    queue.Reopen();
    PushNumbered(queue, 10, 20);
    ASSERT_TRUE(queue.Flush(milliseconds(10000)));
  }
  std::vector<std::string> expected = Numbered(0, 10);
  expected.push_back("warn: log: cannot reopen " + path_ +
                     ": Is a directory; writing on to this file");
  for (const std::string& text : Numbered(10, 20)) expected.push_back(text);
  EXPECT_EQ(Texts(rotated), expected);
}

}  // namespace
}  // namespace tarsel::server
