// Opcodes 24 to 33 from many connections at once: the server's workers share
// libxmlsec1, OpenSSL and the time-stamp serial file.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client_session.h"

namespace tarsel::testing {
namespace {

// Runs one thread per connection against a single server, each repeating a sign and verify round
// for XML, PKCS#7 and time stamps through its own ClientSession. Threads return failures as text
// and collect serials in their own slots, and the main thread judges both after joining them. The
// serials must all differ across connections, and the server's log must hold no sanitizer report.
constexpr int kConnections = 8;
constexpr int kRounds = 6;

// One connection's rounds; the first failure, or empty, with the serial of
// each time stamp in `serials`.
std::string Rounds(const ServerProcess& server, int connection, std::vector<std::string>* serials) {
  ClientSession s(server);
  if (s.openCode() != 0) return "open: " + s.ErrorText();
  // Reads the error text at the moment of failure, before another call on this session can replace
  // it.
  auto failed = [&](const char* what, int code) {
    return std::string(what) + " gave " + std::to_string(code) + ": " + s.ErrorText();
  };
  for (int round = 0; round < kRounds; ++round) {
    // The text differs for each connection and round, such as <n c="3">5</n>, so a result handed
    // to the wrong connection fails its verification, at the latest in the time stamp, which is
    // checked against this data.
    const std::string data =
        "<n c=\"" + std::to_string(connection) + "\">" + std::to_string(round) + "</n>";
    int code = SOF_SignDataXML(s.handle(), data.c_str(), s.Output(), s.Error());
    if (code != 0) return failed("SignDataXML", code);
    const std::string signedXml = s.OutputText();
    code = SOF_VerifySignedDataXML(s.handle(), signedXml.c_str(), s.Error());
    if (code != 0) return failed("VerifySignedDataXML", code);

    code = SOF_SignDataByP7(s.handle(), data.c_str(), s.Output(), s.Error());
    if (code != 0) return failed("SignDataByP7", code);
    const std::string signedData = s.OutputText();
    code = SOF_VerifySignedDataByP7(s.handle(), signedData.c_str(), s.Error());
    if (code != 0) return failed("VerifySignedDataByP7", code);

    code = SOF_CreateTimeStampRequest(s.handle(), data.c_str(), s.Output(), s.Error());
    if (code != 0) return failed("CreateTimeStampRequest", code);
    const std::string request = s.OutputText();
    code = SOF_CreateTimeStampResponse(s.handle(), request.c_str(), s.Output(), s.Error());
    if (code != 0) return failed("CreateTimeStampResponse", code);
    const std::string response = s.OutputText();
    code = SOF_VerifyTimeStamp(s.handle(), data.c_str(), response.c_str(), s.Error());
    if (code != 0) return failed("VerifyTimeStamp", code);
    code = SOF_GetTimeStampInfo(s.handle(), response.c_str(), 3, s.Output(), s.Error());
    if (code != 0) return failed("GetTimeStampInfo", code);
    serials->push_back(s.OutputText());
  }
  return {};
}

TEST(PkcsConcurrencyTest, ParallelConnectionsSignVerifyAndNeverRepeatASerial) {
  ServerProcess server;
  ASSERT_TRUE(server.Started()) << server.Failure();
  // Both vectors get their full size before a thread starts and are not resized later. Each thread
  // writes to its own element, so no lock is needed.
  std::vector<std::string> failures(kConnections);
  std::vector<std::vector<std::string>> serials(kConnections);
  std::vector<std::thread> threads;
  for (int c = 0; c < kConnections; ++c) {
    // c is captured by value because the loop changes it while earlier threads still run.
    threads.emplace_back([&, c] { failures[c] = Rounds(server, c, &serials[c]); });
  }
  for (std::thread& thread : threads) thread.join();

  std::set<std::string> distinct;
  for (int c = 0; c < kConnections; ++c) {
    EXPECT_EQ(failures[c], "") << "connection " << c;
    distinct.insert(serials[c].begin(), serials[c].end());
  }
  // 8 connections of 6 rounds must give 48 different serials. A repeat lowers the count, and so
  // does a connection that stopped early.
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kConnections * kRounds));
  // A sanitizer build of the server reports its races and faults here.
  const std::string log = server.Log();
  EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
  EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
}

}  // namespace
}  // namespace tarsel::testing
