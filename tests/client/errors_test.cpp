// Every kind of failure as tarsel::Client reports it: the library's own codes
// with their texts, and the server's codes with its text made UTF-8.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "peer_client.h"

namespace tarsel::testing {
namespace {

using std::chrono::milliseconds;

// Six characters of two bytes each in GBK, so 12 bytes.
const std::string kGbkSignatureMismatch = Hex("d1e9d6a4c7a9c3fbcaa7b0dc");  // 验证签名失败

// The code alone does not tell where an error arose, because a server may send the same number;
// FromServer() must be false as well. Describe() has to contain the code's name.
void ExpectLibraryError(const Error& error, int code, const std::string& utf8Text) {
  EXPECT_EQ(error.code, code);
  EXPECT_FALSE(error.FromServer());
  // The library's texts are GBK: the conversion shows they are the right ones.
  EXPECT_EQ(error.encoding, TextEncoding::kGbk);
  EXPECT_EQ(error.Utf8Text(), utf8Text);
  EXPECT_NE(error.Describe().find(std::string(LibraryCodeName(code))), std::string::npos)
      << error.Describe();
}

// One way for an exchange to break after the open: the peer's steps, then the library code and
// text that the caller must see.
struct ExchangeFailure {
  const char* name;
  std::vector<PeerStep> steps;
  int code;
  const char* utf8Text;
};

TEST(ClientErrors, ExchangeFailuresAreLibraryCodes) {
  const ExchangeFailure failures[] = {
      {"closed", {ReadFrame(), Close()}, RC_RECEIVE, "应用接收响应失败"},
      // A result code of five bytes does not fit.
      {"malformed",
       {ReadFrame(), Send(FrameWithParams(0, {"12345", "x"}))},
       RC_BAD_PACKET,
       "响应的IP包错误"},
      {"silent", {ReadFrame(), Pause(milliseconds(3000))}, RC_TIMEOUT, "响应超时"},
  };
  ClientOptions options;
  // One second is less than the 3000 ms pause of the silent peer, so that case ends in the
  // client's timeout and not in an answer.
  options.waitSeconds = 1;
  for (const ExchangeFailure& failure : failures) {
    SCOPED_TRACE(failure.name);
    PeerClient client(failure.steps, options);
    const auto answer = client->SignData("d");
    ASSERT_FALSE(answer.ok());
    ExpectLibraryError(answer.error(), failure.code, failure.utf8Text);
  }
}

// The peer has no steps beyond the open, and Finish() leaves the open's frame out, so an empty
// list proves that none of the three calls sent a request. A missing input must not leave an
// output file behind either.
TEST(ClientErrors, ArgumentsAndFilesFailBeforeAnythingIsSent) {
  const TempDir dir;
  PeerClient client({});
  ExpectLibraryError(client->GenRandom(0).error(), RC_BAD_ARGUMENT, "应用调用方法输入参数错误");
  ExpectLibraryError(client->SignFile(dir.Path("missing")).error(), RC_SEND, "应用发送请求失败");
  ExpectLibraryError(client->EncryptFile("k", dir.Path("missing"), dir.Path("output")).error(),
                     RC_SEND, "应用发送请求失败");
  EXPECT_FALSE(Exists(dir.Path("output")));
  EXPECT_TRUE(client.Finish().frames.empty());
}

// The input exists and the peer answers with success, so the missing directory of the output path
// is the only thing that can fail.
TEST(ClientErrors, AnOutputFileThatCannotBeCreatedIsFileOpen) {
  const TempDir dir;
  const std::string input = dir.Write("input", "file");
  PeerClient client(Answer(ResponseFrame(0, "sealed")));
  ExpectLibraryError(client->EncryptFile("k", input, dir.Path("no-such-dir/output")).error(),
                     RC_FILE_OPEN, "应用打开本地文件出错");
}

// An address without a port is a bad argument, while a complete one that cannot be reached is a
// connect failure.
TEST(ClientErrors, OpenFailures) {
  ExpectLibraryError(Client::Open("127.0.0.1", "").error(), RC_BAD_ARGUMENT,
                     "应用调用方法输入参数错误");
  // Nothing listens on port 1.
  ExpectLibraryError(Client::Open("127.0.0.1:1", "").error(), RC_CONNECT, "应用连接远程主机失败");
}

// Uses ScriptedPeer directly, because PeerClient throws when the open is refused. `opened` is
// still alive when the close is checked, so Open itself must have closed the connection.
TEST(ClientErrors, ARefusedOpenIsTheServersCodeAndClosesTheConnection) {
  ScriptedPeer peer;
  peer.Script({ReadFrame(), Send(ResponseFrame(3, kGbkSignatureMismatch + '\0')), AwaitClose()});
  const auto opened = Client::Open(peer.address(), "wrong");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().code, 3);
  EXPECT_TRUE(opened.error().FromServer());
  EXPECT_EQ(opened.error().Utf8Text(), "验证签名失败");
  ASSERT_TRUE(peer.WaitDone());
  EXPECT_TRUE(peer.Connection(0).clientClosed);
}

// One call of each shape: the server's failure reaches the caller the same way.
const std::pair<const char*, std::function<Status(Client&, const TempDir&)>> kShapes[] = {
    {"text",
     [](Client& c, const TempDir&) -> Status {
       // Drops the value and keeps only the outcome, so that all shapes share one return type; a
       // default Status is a success.
       const auto r = c.SignData("d");
       return r ? Status() : r.error();
     }},
    {"verify", [](Client& c, const TempDir&) { return c.VerifySignedData("c", "d", "s"); }},
    {"bytes",
     [](Client& c, const TempDir&) -> Status {
       const auto r = c.DecryptData("k", "d");
       return r ? Status() : r.error();
     }},
    {"file",
     [](Client& c, const TempDir& dir) {
       // The input is written on each call, so the call gets as far as the server's answer. The
       // output path is the one the test expects not to exist afterwards.
       return c.DecryptFile("k", dir.Write("input", "x"), dir.Path("output"));
     }},
};

// RC_RECEIVE is among the codes on purpose: when a server sends a number that the library also
// uses, the error must still count as the server's. The NUL added to the text must be gone from
// error.text.
TEST(ClientErrors, ServerCodesCarryTheServersTextInUtf8) {
  const TempDir dir;
  for (const auto& [shape, call] : kShapes) {
    for (const int code : {52, -7, RC_RECEIVE}) {
      SCOPED_TRACE(std::string(shape) + " " + std::to_string(code));
      PeerClient client(Answer(ResponseFrame(code, kGbkSignatureMismatch + '\0')));
      const Status status = call(*client, dir);
      ASSERT_FALSE(status.ok());
      const Error& error = status.error();
      EXPECT_EQ(error.code, code);
      EXPECT_TRUE(error.FromServer());
      EXPECT_EQ(error.text, kGbkSignatureMismatch);
      EXPECT_EQ(error.Utf8Text(), "验证签名失败");
      EXPECT_NE(error.Describe().find("from the server: 验证签名失败"), std::string::npos)
          << error.Describe();
      EXPECT_FALSE(Exists(dir.Path("output")));
    }
  }
}

// With UTF-8 declared, the valid characters pass unchanged and the stray 0xFF becomes U+FFFD, the
// bytes EF BF BD, instead of spoiling the whole text.
TEST(ClientErrors, AUtf8ServerTextIsKeptAndDamageShows) {
  ClientOptions options;
  options.serverTextEncoding = TextEncoding::kUtf8;
  PeerClient client(Answer(ResponseFrame(52, "签名失败\xFF")), options);
  const Status status = client->ValidateCert("c");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().Utf8Text(), "签名失败\xEF\xBF\xBD");
}

// Without a declared encoding a server's UTF-8 text is kept and its GBK text
// converted; RawText() keeps the bytes either way.
TEST(ClientErrors, DescribeIsUtf8WhicheverEncodingTheServerWrites) {
  // The same words in both encodings, under default options, must read the same in Describe().
  for (const std::string& text : {std::string("验证签名失败"), kGbkSignatureMismatch}) {
    PeerClient client(Answer(ResponseFrame(52, text + '\0')));
    const Status status = client->ValidateCert("c");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().RawText(), text);
    EXPECT_NE(status.error().Describe().find("from the server: 验证签名失败"), std::string::npos)
        << status.error().Describe();
  }
}

// Only one answer is scripted, and `moved` takes it. The calls on the emptied client and on the
// closed one must fail with RC_NULL_HANDLE without needing the peer.
TEST(ClientErrors, AClosedOrMovedFromClientHasNoConnection) {
  PeerClient client(Answer(ResponseFrame(0, "SHA256withRSA")));
  Client moved = std::move(*client);
  ExpectLibraryError(client->GetSignMethod().error(), RC_NULL_HANDLE, "应用通信实例句柄为NULL");
  EXPECT_TRUE(moved.GetSignMethod().ok());
  moved.Close();
  EXPECT_FALSE(moved.IsOpen());
  ExpectLibraryError(moved.GetSignMethod().error(), RC_NULL_HANDLE, "应用通信实例句柄为NULL");
}

// `target` stays alive to the end, so the close that the first peer sees can only come from the
// assignment. `other` must stay in scope as well, since its peer serves the last call.
TEST(ClientErrors, MoveAssignmentClosesTheConnectionItReplaces) {
  ScriptedPeer first;
  first.Script(Join({AcceptOpen(), {AwaitClose()}}));
  auto target = Client::Open(first.address(), "");
  ASSERT_TRUE(target.ok());
  PeerClient other(Answer(ResponseFrame(0, "SM4-CBC")));
  *target = std::move(*other);
  ASSERT_TRUE(first.WaitDone());
  EXPECT_TRUE(first.Connection(0).clientClosed);
  EXPECT_TRUE(target->GetEncryptMethod().ok());
}

// Each damaged spot costs one U+FFFD and the text around it survives. The literals with 0xFF are
// split because a hex escape would otherwise take the following "b" as another digit.
TEST(ClientText, GbkToUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {Hex("d6d0cec4"), "中文"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      // A lead byte cut off at the end.
      {Hex("d6d0cec4d6"), "中文\xEF\xBF\xBD"},
  };
  for (const auto& [gbk, utf8] : cases) EXPECT_EQ(GbkToUtf8(gbk), utf8) << ToHex(gbk);
}

// The two named codes are the ends of the range: one step below RC_NO_MEMORY or above
// RC_SOCKET_ERROR there is no name. Zero is no failure, so it has no meaning text.
TEST(ClientText, LibraryCodeNamesCoverExactlyTheClientCodes) {
  EXPECT_EQ(LibraryCodeName(RC_NO_MEMORY), "RC_NO_MEMORY");
  EXPECT_EQ(LibraryCodeName(RC_SOCKET_ERROR), "RC_SOCKET_ERROR");
  EXPECT_TRUE(LibraryCodeName(RC_NO_MEMORY - 1).empty());
  EXPECT_TRUE(LibraryCodeName(RC_SOCKET_ERROR + 1).empty());
  EXPECT_TRUE(LibraryCodeMeaning(0).empty());
}

}  // namespace
}  // namespace tarsel::testing
