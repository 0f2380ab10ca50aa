// The server's side of the protocol: access, request checks, limits and
// stopping, with frames the library would never send.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client_session.h"
#include "protocol/byte_order.h"
#include "protocol/operations.h"
#include "support/raw_connection.h"

namespace tarsel::testing {
namespace {

// Well inside the suite's two-second idle time-out, so that only a close
// right after the answer counts.
constexpr int kPromptCloseMs = 1000;

// Builds a well-formed frame with a single parameter, so its data begins right after HeaderSize(1)
// bytes. Tests patch fixed offsets in the result or size the data to reach an exact frame length.
std::string SignRequest(const std::string& data) {
  return RequestFrame(OP_SignData, {{data}});
}

std::string GetSignMethodRequest() {
  return RequestFrame(OP_GetSignMethod, {{""}});
}

// A request answered with code 0 on an opened connection.
void ExpectServes(RawConnection& connection) {
  // The method name is compared as well as the code, so a stale or shifted answer on the same
  // connection would fail too. The ASSERT ends only this helper; a caller carries on after it.
  Response response;
  ASSERT_TRUE(connection.Exchange(GetSignMethodRequest(), &response));
  EXPECT_EQ(response.code, 0);
  EXPECT_EQ(response.answer, "SHA256withRSA");
}

// `frame` is answered with `code`, and the connection closed right after.
void ExpectRefusedAndClosed(RawConnection& connection, const std::string& frame, int code) {
  Response response;
  ASSERT_TRUE(connection.Exchange(frame, &response));
  EXPECT_EQ(response.code, code) << response.answer;
  EXPECT_TRUE(connection.ClosedWithin(kPromptCloseMs));
}

// How often the server's log holds `text`, after waiting up to 5 s for it
// to reach `count`.
std::size_t LogCount(const ServerProcess& server, const std::string& text, std::size_t count = 0) {
  std::size_t seen = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string log = server.Log();
    seen = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
      ++seen;
    }
    if (seen >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return seen;
}

// One server process serves the whole suite, started with small limits: 4096-byte frames, one
// second between pieces of a frame, two seconds idle. Tests share it, so each works on its own
// connections and must leave the server running for the next.
class ProtocolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ServerOptions options;
    options.serveArgs = {"--max-frame", "4096", "--frame-timeout", "1", "--idle-timeout", "2"};
    // A failed start can't be asserted away for later tests here, so SetUp checks Started() before
    // each one; a fatal failure there makes GoogleTest skip the test body.
    server_ = new ServerProcess(options);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(server_->Started()) << server_->Failure(); }

  // Returns a connection that has already passed the token check. It uses EXPECT because
  // GoogleTest's ASSERT macros need a function returning void, so a failed open is recorded and
  // the connection is still returned.
  std::unique_ptr<RawConnection> Opened() {
    auto connection = std::make_unique<RawConnection>(server_->Port());
    EXPECT_TRUE(connection->Open(server_->Token()));
    return connection;
  }

  // Owned by the suite: created in SetUpTestSuite, deleted in TearDownTestSuite.
  static ServerProcess* server_;
};

ServerProcess* ProtocolTest::server_ = nullptr;

TEST_F(ProtocolTest, AWrongTokenIsRefusedWithItsText) {
  for (const std::string& token :
       {std::string("wrong"), std::string(), server_->Token().substr(1), server_->Token() + "x"}) {
    PKIServerHandle handle = nullptr;
    char error[512] = {};
    EXPECT_EQ(SOF_OpenPKIServer(server_->Address().c_str(), token.c_str(), &handle, error),
              kOpenRefused);
    EXPECT_EQ(handle, nullptr);
    // GBK, as the library's callers read it.
    EXPECT_EQ(std::string(error),
              "\xd3\xa6\xd3\xc3\xc1\xee\xc5\xc6\xb2\xbb\xd5\xfd\xc8\xb7 (application token "
              "refused)");
  }
  RawConnection raw(server_->Port());
  ExpectRefusedAndClosed(raw, RequestFrame(OP_OpenPKIServer, {{"nope"}}), kOpenRefused);
}

// Refused opens from one address: after the first five, each answer comes
// later than the one before, with the same bytes; the right token still
// opens at once. Every refusal is in the log, with no request lines asked
// for: a line of its own, or counted in the summary at the stop.
TEST(RefusedOpens, AreAnsweredLaterAndLoggedWithoutTheTokenUnderNoRequestLog) {
  ServerOptions options;
  options.serveArgs = {"--no-request-log"};
  ServerProcess server(options);
  ASSERT_TRUE(server.Started()) << server.Failure();
  const std::string token = "guess-7f3a9c";
  const std::string open = RequestFrame(OP_OpenPKIServer, {{token}});
  std::string firstAnswer;
  auto refusal = [&] {
    RawConnection raw(server.Port());
    const auto sent = std::chrono::steady_clock::now();
    std::string frame;
    EXPECT_TRUE(raw.Send(open) && raw.ReceiveFrame(&frame));
    const auto waited = std::chrono::steady_clock::now() - sent;
    Response response;
    EXPECT_TRUE(ReadResponse(frame, &response));
    EXPECT_EQ(response.code, kOpenRefused);
    if (firstAnswer.empty()) firstAnswer = frame;
    EXPECT_EQ(frame, firstAnswer);
    EXPECT_TRUE(raw.ClosedWithin(kPromptCloseMs));
    return waited;
  };
  for (int i = 0; i < 5; ++i) refusal();
  EXPECT_GE(refusal(), std::chrono::milliseconds(250));
  EXPECT_GE(refusal(), std::chrono::milliseconds(500));
  RawConnection right(server.Port());
  EXPECT_TRUE(right.Open(server.Token()));
  ExpectServes(right);

  EXPECT_EQ(server.Stop(), 0);
  const std::string log = server.Log();
  EXPECT_EQ(LogCount(server, "open refused"), 5u) << log;
  EXPECT_NE(log.find("warn: peer=127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find("warn: peer=127.0.0.1 2 more opens refused"), std::string::npos) << log;
  EXPECT_EQ(log.find(token), std::string::npos) << log;
  EXPECT_EQ(log.find("op=34"), std::string::npos) << log;
}

// Eleven refused opens at once from one address: the last are held for
// seconds, up to 8 s, and a stop sends them all at once instead of waiting
// their delays out.
TEST(RefusedOpens, AStopAnswersTheHeldRefusalsAtOnce) {
  ServerProcess server;
  ASSERT_TRUE(server.Started()) << server.Failure();
  std::vector<std::unique_ptr<RawConnection>> connections;
  const auto sent = std::chrono::steady_clock::now();
  for (int i = 0; i < 11; ++i) {
    connections.push_back(std::make_unique<RawConnection>(server.Port()));
    ASSERT_TRUE(connections.back()->Send(RequestFrame(OP_OpenPKIServer, {{"guess"}})));
  }
  // Each request line is logged before its answer is held.
  ASSERT_EQ(LogCount(server, " code=3 ", connections.size()), connections.size()) << server.Log();
  server.Signal(SIGTERM);
  for (auto& connection : connections) {
    std::string frame;
    Response response;
    ASSERT_TRUE(connection->ReceiveFrame(&frame) && ReadResponse(frame, &response));
    EXPECT_EQ(response.code, kOpenRefused);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(6));
  EXPECT_EQ(server.Stop(), 0);
}

// A connection whose refusal is held still holds an unopened place, and
// gives it to a newer connection as any unopened one does: held refusals
// cannot keep clients out.
TEST(RefusedOpens, AHeldRefusalGivesItsPlaceToANewerConnection) {
  ServerOptions options;
  options.serveArgs = {"--max-connections", "2"};
  ServerProcess server(options);
  ASSERT_TRUE(server.Started()) << server.Failure();
  const std::string guess = RequestFrame(OP_OpenPKIServer, {{"guess"}});
  // Five at once, then 250 ms to 2 s: the next is held for 4 s.
  for (int i = 0; i < 9; ++i) {
    RawConnection raw(server.Port());
    Response response;
    ASSERT_TRUE(raw.Exchange(guess, &response));
    ASSERT_EQ(response.code, kOpenRefused);
    // Gone from the server before the next comes: of the two places one is
    // for unopened connections, and a closing one still holds it.
    ASSERT_TRUE(raw.ClosedWithin(kPromptCloseMs));
  }
  RawConnection held(server.Port());
  ASSERT_TRUE(held.Send(guess));
  ASSERT_EQ(LogCount(server, " code=3 ", 10), 10u) << server.Log();

  RawConnection first(server.Port());
  EXPECT_TRUE(first.Open(server.Token()));
  EXPECT_TRUE(held.ClosedWithin(kPromptCloseMs));
  RawConnection second(server.Port());
  EXPECT_TRUE(second.Open(server.Token()));
  ExpectServes(second);
}

TEST_F(ProtocolTest, NothingBeforeTheOpen) {
  for (std::int32_t opcode : {std::int32_t{OP_SignData}, std::int32_t{OP_GetSignMethod}, 7}) {
    SCOPED_TRACE(opcode);
    RawConnection raw(server_->Port());
    ExpectRefusedAndClosed(raw, RequestFrame(opcode, {{"data"}}), kNotOpened);
  }
}

// Each is answered with code 1 and the connection closed; the server goes
// on serving others.
TEST_F(ProtocolTest, MalformedRequestsAreRefusedAndClosed) {
  auto patched = [](std::string frame, std::size_t at, std::int32_t value) {
    StoreInt32(&frame[at], value);
    return frame;
  };
  std::string badMark = SignRequest("abc");
  badMark[4] = 'X';
  std::string badStamp = patched(SignRequest("abc"), 6, 20090219);
  std::string wrongTag = SignRequest("abc");
  wrongTag[15] = OP_VerifySignedData;
  const std::string key = Base64(std::string(16, 'k'));
  const struct {
    const char* name;
    std::string frame;
  } kCases[] = {
      {"bad mark", badMark},
      {"bad stamp", badStamp},
      {"descriptor past the end", patched(SignRequest("abc"), 20, 4)},
      {"negative descriptor offset", patched(SignRequest("abc"), 16, -8)},
      {"too many parameters", RequestFrame(OP_SignData, {{"a"}, {"b"}})},
      {"too few parameters", RequestFrame(OP_VerifySignedData, {{"a"}, {"b"}})},
      {"wrong tag", wrongTag},
      {"file encryption's second tag 20",
       RequestFrame(OP_EncryptFile, {{key}, {"bytes", OP_EncryptFile}})},
      {"decrypt file with tag 18",
       RequestFrame(OP_DecryptFile, {{key}, {"bytes", OP_EncryptData}})},
      {"declared length below a header", patched(SignRequest("abc"), 0, 20).substr(0, 20)},
      {"negative declared length", patched(SignRequest("abc"), 0, -1)},
      {"integer of 2 bytes", RequestFrame(OP_GenRandom, {{std::string("\x08\x00", 2)}})},
      {"integer of 5 bytes", RequestFrame(OP_GetServerCertificate, {{IntegerBytes(1) + "x"}})},
      {"information type of 0 bytes", RequestFrame(OP_GetCertInfo, {{"MIIB"}, {""}})},
      // Every opcode's integers are judged alike, whatever its handler would do next.
      {"information type of 2 bytes for certificates",
       RequestFrame(OP_GetCertInfo, {{"MIIB"}, {std::string("\x07\x00", 2)}})},
      {"information type of 2 bytes for PKCS#7",
       RequestFrame(OP_GetP7SignDataInfo, {{"MIIB"}, {std::string("\x02\x00", 2)}})},
      {"information type of 2 bytes for time stamps",
       RequestFrame(OP_GetTimeStampInfo, {{"MIIB"}, {std::string("\x02\x00", 2)}})},
      {"information type of 4 bytes for XML",
       RequestFrame(OP_GetXMLSignatureInfo, {{"<a/>"}, {IntegerBytes(2)}})},
      {"information type of 1 byte for XML",
       RequestFrame(OP_GetXMLSignatureInfo, {{"<a/>"}, {std::string("\x02", 1)}})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ExpectRefusedAndClosed(*Opened(), c.frame, kMalformedRequest);
  }
  auto after = Opened();
  ExpectServes(*after);
}

TEST_F(ProtocolTest, FileEncryptionCarriesTag18InItsSecondDescriptor) {
  auto connection = Opened();
  Response response;
  const std::string key = Base64(std::string(16, 'k'));
  ASSERT_TRUE(connection->Exchange(
      RequestFrame(OP_EncryptFile, {{key}, {"file bytes", OP_EncryptData}}), &response));
  EXPECT_EQ(response.code, 0) << response.answer;
  // The 10 data bytes pad to one 16-byte block, and the 16-byte IV in front makes 32. Base64 text
  // of the same bytes would be longer.
  EXPECT_EQ(response.answer.size(), 32u) << "IV and one block, raw";
}

// The library sends no NUL, but a raw frame can carry UTF-16, which the
// attribute bound's byte scan could not read: refused before parsing.
TEST_F(ProtocolTest, XmlInUtf16IsRefusedUnparsed) {
  const std::string ascii = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><order a=\"1\"/>";
  std::string utf16 = "\xff\xfe";
  // Each ASCII character becomes itself followed by a zero byte, which is little-endian UTF-16:
  // 'a' turns into 61 00.
  for (char c : ascii) utf16 += std::string{c, '\0'};
  auto connection = Opened();
  // The second form drops the two-byte byte order mark, so detection can't depend on it.
  for (const std::string& document : {utf16, utf16.substr(2)}) {
    Response response;
    ASSERT_TRUE(connection->Exchange(
        RequestFrame(OP_GetXMLSignatureInfo, {{document}, {std::string("\x01\x00", 2)}}),
        &response));
    EXPECT_EQ(response.code, 220) << response.answer;
  }
  // Unlike a malformed frame, a refused document leaves the connection usable.
  ExpectServes(*connection);
}

// The opcodes between the table's rows, one past its last and one far past:
// read from the table, so that a row added to it leaves this list.
std::vector<std::int32_t> OpcodesWithoutARow() {
  std::vector<std::int32_t> unknown;
  const std::int32_t last = std::end(kOperations)[-1].opcode;
  for (std::int32_t opcode = 1; opcode <= last + 1; ++opcode) {
    if (FindOperation(opcode) == nullptr) unknown.push_back(opcode);
  }
  unknown.push_back(last + 1000);
  return unknown;
}

TEST_F(ProtocolTest, UnknownOperationsAndBadArgumentsKeepTheConnection) {
  auto connection = Opened();
  for (std::int32_t opcode : OpcodesWithoutARow()) {
    Response response;
    ASSERT_TRUE(connection->Exchange(RequestFrame(opcode, {{"x"}}), &response)) << opcode;
    EXPECT_EQ(response.code, kUnknownOperation) << opcode;
  }
  Response response;
  ASSERT_TRUE(connection->Exchange(RequestFrame(OP_SetSignMethod, {{"MD5"}}), &response));
  EXPECT_EQ(response.code, kUnknownSignMethod);
  ExpectServes(*connection);
}

TEST_F(ProtocolTest, FrameLimitIsJudgedFromTheDeclaredLength) {
  // Exactly the limit is served.
  auto connection = Opened();
  const std::string atLimit = SignRequest(std::string(4096 - HeaderSize(1), 'a'));
  ASSERT_EQ(atLimit.size(), 4096u);
  Response response;
  ASSERT_TRUE(connection->Exchange(atLimit, &response));
  EXPECT_EQ(response.code, 0) << response.answer;

  // One byte more, or a declared 2 GiB, is refused from the four length
  // bytes alone.
  for (std::int32_t declared : {4097, 0x7FFFFFFF}) {
    SCOPED_TRACE(declared);
    auto big = Opened();
    ASSERT_TRUE(big->Send(IntegerBytes(declared)));
    std::string frame;
    ASSERT_TRUE(big->ReceiveFrame(&frame, 3000));
    ASSERT_TRUE(ReadResponse(frame, &response));
    EXPECT_EQ(response.code, kMalformedRequest);
    // The refusal names the limit and the option that sets it.
    EXPECT_NE(response.answer.find("frame larger than the limit (4096 bytes, --max-frame)"),
              std::string::npos)
        << response.answer;
    EXPECT_TRUE(big->ClosedWithin(kPromptCloseMs));
  }
}

// The library sends a whole frame before it reads: the refusal still
// reaches it, not a reset connection.
TEST_F(ProtocolTest, AFrameOverTheLimitSentWholeGetsTheRefusal) {
  ClientSession client(*server_);
  ASSERT_EQ(client.openCode(), 0);
  // 16 MiB against a limit of 4096 bytes, so nearly all of the frame is still to come when the
  // server can already refuse it.
  const std::string data(16u << 20, 'd');
  EXPECT_EQ(SOF_SignData(client.handle(), data.c_str(), client.Output(), client.Error()),
            kMalformedRequest);
  EXPECT_NE(client.ErrorText().find("frame larger than the limit"), std::string::npos)
      << client.ErrorText();
}

TEST_F(ProtocolTest, AStalledFrameIsDroppedWithoutDisturbingOthers) {
  auto stalled = Opened();
  auto other = Opened();
  const std::string request = SignRequest(std::string(500, 's'));
  ASSERT_TRUE(stalled->Send(request.substr(0, 100)));
  // Within the one-second frame time-out the other connection is served.
  ExpectServes(*other);
  // Still open shortly after the other request, so the later close comes from the time-out and not
  // from the partial frame itself.
  EXPECT_FALSE(stalled->ClosedWithin(300));
  EXPECT_TRUE(stalled->ClosedWithin(5000));
  ExpectServes(*other);
}

TEST_F(ProtocolTest, TheFrameTimeOutCountsBetweenPieces) {
  auto connection = Opened();
  const std::string request = SignRequest(std::string(400, 'p'));
  // Five pieces 0.45 s apart: longer than the time-out in all, never between.
  for (std::size_t at = 0; at < request.size(); at += 100) {
    if (at != 0) std::this_thread::sleep_for(std::chrono::milliseconds(450));
    ASSERT_TRUE(connection->Send(request.substr(at, 100)));
  }
  Response response;
  std::string frame;
  ASSERT_TRUE(connection->ReceiveFrame(&frame));
  ASSERT_TRUE(ReadResponse(frame, &response));
  EXPECT_EQ(response.code, 0) << response.answer;
}

TEST_F(ProtocolTest, AnIdleConnectionIsDropped) {
  auto idle = Opened();
  // The first check ends before the two-second idle limit and the second reaches well past it, so
  // both an early and a missing close fail.
  EXPECT_FALSE(idle->ClosedWithin(1000));
  EXPECT_TRUE(idle->ClosedWithin(5000));
}

TEST_F(ProtocolTest, BackToBackFramesAreAnsweredInOrder) {
  auto connection = Opened();
  // The three frames go out in one send, so the server must split them by their declared lengths.
  // The refused MD5 comes first: the second answer then also shows that the refusal left the sign
  // method unchanged.
  const std::string both = RequestFrame(OP_SetSignMethod, {{"MD5"}}) + GetSignMethodRequest() +
                           RequestFrame(OP_GenRandom, {{IntegerBytes(8)}});
  ASSERT_TRUE(connection->Send(both));
  Response first, second, third;
  std::string frame;
  ASSERT_TRUE(connection->ReceiveFrame(&frame) && ReadResponse(frame, &first));
  ASSERT_TRUE(connection->ReceiveFrame(&frame) && ReadResponse(frame, &second));
  ASSERT_TRUE(connection->ReceiveFrame(&frame) && ReadResponse(frame, &third));
  EXPECT_EQ(first.code, kUnknownSignMethod);
  EXPECT_EQ(second.code, 0);
  EXPECT_EQ(second.answer, "SHA256withRSA");
  EXPECT_EQ(third.code, 0);
  EXPECT_EQ(Unbase64(third.answer).size(), 8u);
}

// The rest of a frame refused from its length arrived with it, and the next
// frame too: the server drops the rest from what it read ahead and closes,
// instead of waiting out the one-second frame time-out for bytes it has.
TEST_F(ProtocolTest, ARefusedFrameSentWholeIsDroppedAtOnce) {
  auto connection = Opened();
  const std::string peer = "peer=" + connection->LocalAddress() + " ";
  std::string tooShort = SignRequest("abc").substr(0, 20);
  StoreInt32(&tooShort[0], 20);
  ASSERT_TRUE(connection->Send(tooShort + GetSignMethodRequest()));
  std::string frame;
  Response response;
  ASSERT_TRUE(connection->ReceiveFrame(&frame) && ReadResponse(frame, &response));
  EXPECT_EQ(response.code, kMalformedRequest) << response.answer;
  EXPECT_TRUE(connection->ClosedWithin(kPromptCloseMs));
  // Past the frame time-out: a session still discarding would say so.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(server_->Log().find(peer + "frame stalled"), std::string::npos);
}

// Frames sent in one go meet the server's receives at every kind of edge:
// a frame whole in one, a length field split between two, a frame larger
// than one receive's room begun in the one before. A random request of a
// distinct length between them shows each answer in its place.
TEST(FramesSentTogether, AreAnsweredInOrderWhereverAReceiveEnds) {
  ServerProcess server;
  ASSERT_TRUE(server.Started()) << server.Failure();
  // A frame of `size` bytes in all.
  const auto sign = [](std::size_t size) {
    return std::make_pair(SignRequest(std::string(size - HeaderSize(1), 's')), std::size_t{0});
  };
  const auto random = [](std::size_t length) {
    return std::make_pair(RequestFrame(OP_GenRandom, {{IntegerBytes(length)}}), length);
  };
  std::vector<std::pair<std::string, std::size_t>> tiny;
  for (std::size_t length = 1; length <= 150; ++length) tiny.push_back(random(length % 40 + 1));
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::size_t>> frames;
  } kCases[] = {
      {"frames of 1500 bytes", {sign(1500), random(1), sign(1500), random(2), sign(1500)}},
      {"a length field split between receives", {sign(4094), random(3), sign(4094), random(4)}},
      {"a large frame after a small one", {random(5), sign(200000), random(6)}},
      {"many small frames", tiny},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RawConnection connection(server.Port());
    ASSERT_TRUE(connection.Open(server.Token()));
    std::string together;
    for (const auto& frame : c.frames) together += frame.first;
    ASSERT_TRUE(connection.Send(together));
    for (std::size_t at = 0; at < c.frames.size(); ++at) {
      SCOPED_TRACE(at);
      std::string frame;
      Response response;
      ASSERT_TRUE(connection.ReceiveFrame(&frame) && ReadResponse(frame, &response));
      ASSERT_EQ(response.code, 0) << response.answer;
      const std::size_t length = c.frames[at].second;
      if (length == 0) {
        EXPECT_FALSE(response.answer.empty());
      } else {
        EXPECT_EQ(Unbase64(response.answer).size(), length);
      }
    }
    ExpectServes(connection);
  }
}

TEST(ServerLimits, ConnectionsPastTheLimitAreClosed) {
  ServerOptions options;
  options.serveArgs = {"--max-connections", "3"};
  ServerProcess server(options);
  ASSERT_TRUE(server.Started()) << server.Failure();
  // Holds the connections open; destroying an element gives its place back.
  std::vector<std::unique_ptr<RawConnection>> open;
  for (int i = 0; i < 3; ++i) {
    open.push_back(std::make_unique<RawConnection>(server.Port()));
    ASSERT_TRUE(open.back()->Open(server.Token()));
  }
  RawConnection extra(server.Port());
  // No request is sent: the server must close the extra connection on its own, while the three
  // admitted ones keep working.
  EXPECT_TRUE(extra.ClosedWithin(3000));
  for (auto& connection : open) ExpectServes(*connection);

  // A place that frees up is taken again.
  open.pop_back();
  bool admitted = false;
  // The server notices the closed connection in its own time, so the open is retried, with up to
  // 50 pauses of 50 ms. A refused attempt is destroyed at the end of its round.
  for (int attempt = 0; attempt < 50 && !admitted; ++attempt) {
    RawConnection next(server.Port());
    admitted = next.Open(server.Token());
    if (!admitted) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(admitted);
}

TEST(ServerTexts, FailureTextsInGbkOrUtf8) {
  // Only the Chinese part depends on the encoding; the English remainder is ASCII and has the same
  // bytes in both.
  const struct {
    const char* encoding;
    std::string chinese;
  } kCases[] = {
      {"gbk", "\xce\xb4\xd6\xaa\xb5\xc4\xc7\xa9\xc3\xfb\xcb\xe3\xb7\xa8"},
      {"utf-8", "未知的签名算法"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.encoding);
    ServerOptions options;
    options.serveArgs = {"--text-encoding", c.encoding};
    ServerProcess server(options);
    ASSERT_TRUE(server.Started()) << server.Failure();
    ClientSession client(server);
    ASSERT_EQ(client.openCode(), 0);
    EXPECT_EQ(SOF_SetSignMethod(client.handle(), "MD5", client.Error()), kUnknownSignMethod);
    EXPECT_EQ(client.ErrorText(), c.chinese +
                                      " (unknown sign method): known: SHA256withRSA, "
                                      "SHA256withECDSA, SM3withSM2");
  }
}

TEST(ServerStop, ARequestInFlightIsAnsweredBeforeTheServerExits) {
  // Started without serveArgs, because the suite's 4096-byte limit would refuse the large frame
  // this test needs.
  ServerProcess server;
  ASSERT_TRUE(server.Started()) << server.Failure();
  RawConnection connection(server.Port());
  ASSERT_TRUE(connection.Open(server.Token()));
  // Large enough that signing it is still running when the signal lands.
  ASSERT_TRUE(connection.Send(SignRequest(std::string(128u << 20, 'z'))));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // Stop() returns the process's wait status, so the server has already ended when the answer is
  // read below. The short answer waits in the client's socket buffer until then.
  const int status = server.Stop();
  Response response;
  std::string frame;
  ASSERT_TRUE(connection.ReceiveFrame(&frame, 1000));
  ASSERT_TRUE(ReadResponse(frame, &response));
  EXPECT_EQ(response.code, 0);
  EXPECT_EQ(Unbase64(response.answer).size(), 256u);
  // Tells a normal exit from death by a signal; the exit code has meaning only in the first case.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// An answer the client never reads stalls like a frame it never finishes:
// dropped after the frame time-out, and no reason for a stop to wait.
TEST(ServerStop, AClientThatStopsReadingIsDropped) {
  ServerOptions options;
  options.serveArgs = {"--frame-timeout", "1"};
  ServerProcess server(options);
  ASSERT_TRUE(server.Started()) << server.Failure();
  RawConnection reader(server.Port());
  ASSERT_TRUE(reader.Open(server.Token()));
  const std::string key = Base64(std::string(16, 'k'));
  // The answer is about as large as the 32 MiB request, more than socket buffers normally hold. As
  // the client never reads, the server's write gets stuck part way.
  ASSERT_TRUE(reader.Send(
      RequestFrame(OP_EncryptFile, {{key}, {std::string(32u << 20, 'e'), OP_EncryptData}})));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  // The stuck write must not hold up other connections.
  RawConnection other(server.Port());
  ASSERT_TRUE(other.Open(server.Token()));
  ExpectServes(other);
  const int status = server.Stop();
  ASSERT_TRUE(WIFEXITED(status)) << "still running after SIGTERM: " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The log shows that the connection was dropped because of the unread answer; a clean exit alone
  // would not prove that the write had stalled.
  EXPECT_NE(server.Log().find("answer not read"), std::string::npos) << server.Log();
}

}  // namespace
}  // namespace tarsel::testing
