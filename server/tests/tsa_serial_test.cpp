/*
 * Checks how NextTimeStampSerial counts through a file: where it starts, what it continues from,
 * what it refuses and that threads do not collide. The fixture gives each test a fresh directory
 * and a path with no file behind it, so a test starts from nothing unless it stores text itself.
 */
#include "crypto/tsa_serial.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tarsel::server {
namespace {

class TsaSerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the name over the X's, so this must be an array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/tsa-serial-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/tsa-serial";
  }
  void TearDown() override {
    // rmdir takes only an empty directory, so the counter and its companions go first; unlinking
    // one that does not exist merely fails.
    for (const char* suffix : {"", ".lock", ".tmp"}) ::unlink((path_ + suffix).c_str());
    ::rmdir(dir_.c_str());
  }
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // next call reads it.
  void Store(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }

  std::string dir_;
  std::string path_;
};

TEST_F(TsaSerialTest, CountsOnFromWhatTheFileHoldsAndKeepsTheNextOnDisk) {
  std::uint64_t serial = 0;
  std::string error;
  ASSERT_TRUE(NextTimeStampSerial(path_, &serial, &error)) << error;
  EXPECT_EQ(serial, 1u);
  ASSERT_TRUE(NextTimeStampSerial(path_, &serial, &error)) << error;
  EXPECT_EQ(serial, 2u);

  // What a restarted server finds, it continues from.
  Store("41\n");
  // The file holds the last serial given out: 41 yields 42, and 42 is what it holds afterwards.
  ASSERT_TRUE(NextTimeStampSerial(path_, &serial, &error)) << error;
  EXPECT_EQ(serial, 42u);
  std::ifstream stored(path_);
  std::string text;
  std::getline(stored, text);
  EXPECT_EQ(text, "42");
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(TsaSerialTest, RefusesADamagedFileRatherThanStartingAgain) {
  // An empty file is damaged, unlike a missing one, which starts at 1. The last number has more
  // than the twenty digits a 64-bit value can need.
  for (const char* damaged : {"", "12x\n", "-3\n", "99999999999999999999999\n"}) {
    SCOPED_TRACE(damaged);
    Store(damaged);
    std::uint64_t serial = 0;
    std::string error;
    EXPECT_FALSE(NextTimeStampSerial(path_, &serial, &error));
    EXPECT_NE(error.find("damaged"), std::string::npos) << error;
  }
}

TEST_F(TsaSerialTest, ThreadsNeverGetTheSameSerial) {
  constexpr int kThreads = 8;
  constexpr int kEach = 25;
  std::mutex lock;
  std::set<std::uint64_t> seen;
  int failures = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        std::uint64_t serial = 0;
        std::string error;
        const bool ok = NextTimeStampSerial(path_, &serial, &error);
        // Taken after the call, so the calls themselves overlap and only the bookkeeping is
        // serialised.
        std::lock_guard<std::mutex> guard(lock);
        if (ok) {
          seen.insert(serial);
        } else {
          ++failures;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  // 8 threads with 25 calls each give 200 different values; with 1 the smallest and 200 the
  // largest, none was skipped either.
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(*seen.begin(), 1u);
  EXPECT_EQ(*seen.rbegin(), static_cast<std::uint64_t>(kThreads * kEach));
}

}  // namespace
}  // namespace tarsel::server
