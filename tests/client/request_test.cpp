// tarsel::Client sends what the exports send: for every operation the same
// request frame, byte for byte, and inputs the exports cannot carry (NUL
// bytes) travel whole.
#include <gtest/gtest.h>

#include "peer_client.h"
#include "protocol/frame.h"

namespace tarsel::testing {
namespace {

using H = PKIServerHandle;

// `dir` must stay the first member, because members are initialised in the order of declaration
// and the paths below are made from it. The export and the Client read the same input file but
// have separate output paths. As their frames must still be equal, this also shows that the output
// path is not part of the request.
struct Files {
  TempDir dir;
  // A NUL, a CR LF and a byte above 0x7F: all must travel as they are.
  std::string input = dir.Write("input", std::string("\0\r\n\xFF", 4));
  std::string clientOutput = dir.Path("client-output");
  std::string exportOutput = dir.Path("export-output");
};

// One operation called both ways. The two calls in a row must pass the same values, or the frames
// differ for a reason that has nothing to do with the library.
struct SameRequest {
  const char* name;
  // Returns nothing: the Client's result is dropped and only the frame it sent is judged.
  void (*viaClient)(Client& client, const Files& files);
  // Returns the export's code, which the test requires to be RC_OK. Rows whose export has no
  // output buffer leave `out` unused.
  int (*viaExport)(H handle, const Files& files, char* out, char* err);
};

// Every input distinct, so that a swapped order shows.
const SameRequest kOperations[] = {
    {"SetSignMethod", [](Client& c, const Files&) { (void)c.SetSignMethod("sm"); },
     [](H h, const Files&, char*, char* e) { return SOF_SetSignMethod(h, "sm", e); }},
    {"GetSignMethod", [](Client& c, const Files&) { (void)c.GetSignMethod(); },
     [](H h, const Files&, char* o, char* e) { return SOF_GetSignMethod(h, o, e); }},
    {"SetEncryptMethod", [](Client& c, const Files&) { (void)c.SetEncryptMethod("em"); },
     [](H h, const Files&, char*, char* e) { return SOF_SetEncryptMethod(h, "em", e); }},
    {"GetEncryptMethod", [](Client& c, const Files&) { (void)c.GetEncryptMethod(); },
     [](H h, const Files&, char* o, char* e) { return SOF_GetEncryptMethod(h, o, e); }},
    {"GetServerCertificate", [](Client& c, const Files&) { (void)c.GetServerCertificate(-2); },
     [](H h, const Files&, char* o, char* e) { return SOF_GetServerCertificate(h, -2, o, e); }},
    {"GenRandom", [](Client& c, const Files&) { (void)c.GenRandom(300); },
     [](H h, const Files&, char* o, char* e) { return SOF_GenRandom(h, 300, o, e); }},
    {"GetCertInfo", [](Client& c, const Files&) { (void)c.GetCertInfo("cert", 0x01020304); },
     [](H h, const Files&, char* o, char* e) {
       // The four bytes 01 02 03 04 all differ, so a reversed or shortened integer would change
       // the frame.
       return SOF_GetCertInfo(h, "cert", 0x01020304, o, e);
     }},
    {"GetCertInfoByOid", [](Client& c, const Files&) { (void)c.GetCertInfoByOid("cert", "2.5"); },
     [](H h, const Files&, char* o, char* e) {
       return SOF_GetCertInfoByOid(h, "cert", "2.5", o, e);
     }},
    {"ValidateCert", [](Client& c, const Files&) { (void)c.ValidateCert("cert"); },
     [](H h, const Files&, char*, char* e) { return SOF_ValidateCert(h, "cert", e); }},
    {"SignData", [](Client& c, const Files&) { (void)c.SignData("data"); },
     [](H h, const Files&, char* o, char* e) { return SOF_SignData(h, "data", o, e); }},
    {"VerifySignedData",
     [](Client& c, const Files&) { (void)c.VerifySignedData("cert", "data", "sig"); },
     [](H h, const Files&, char*, char* e) {
       // Certificate, data, signature is the order of the call; the wire order is data,
       // certificate, signature. Three different strings make a mix-up visible on either side.
       return SOF_VerifySignedData(h, "cert", "data", "sig", e);
     }},
    {"SignFile", [](Client& c, const Files& f) { (void)c.SignFile(f.input); },
     [](H h, const Files& f, char* o, char* e) { return SOF_SignFile(h, f.input.c_str(), o, e); }},
    {"VerifySignedFile",
     [](Client& c, const Files& f) { (void)c.VerifySignedFile("cert", f.input, "sig"); },
     [](H h, const Files& f, char*, char* e) {
       // The exports take C strings, so the path is passed with c_str(); the Client call takes the
       // std::string itself.
       return SOF_VerifySignedFile(h, "cert", f.input.c_str(), "sig", e);
     }},
    {"EncryptData", [](Client& c, const Files&) { (void)c.EncryptData("key", "data"); },
     [](H h, const Files&, char* o, char* e) { return SOF_EncryptData(h, "key", "data", o, e); }},
    {"DecryptData", [](Client& c, const Files&) { (void)c.DecryptData("key", "data"); },
     [](H h, const Files&, char* o, char* e) { return SOF_DecryptData(h, "key", "data", o, e); }},
    {"EncryptFile",
     [](Client& c, const Files& f) { (void)c.EncryptFile("key", f.input, f.clientOutput); },
     [](H h, const Files& f, char*, char* e) {
       // Writes to exportOutput while the Client call writes to clientOutput, so neither call
       // finds a file left by the other.
       return SOF_EncryptFile(h, "key", f.input.c_str(), f.exportOutput.c_str(), e);
     }},
    {"DecryptFile",
     [](Client& c, const Files& f) { (void)c.DecryptFile("key", f.input, f.clientOutput); },
     [](H h, const Files& f, char*, char* e) {
       return SOF_DecryptFile(h, "key", f.input.c_str(), f.exportOutput.c_str(), e);
     }},
    {"PubKeyEncrypt", [](Client& c, const Files&) { (void)c.PubKeyEncrypt("cert", "data"); },
     [](H h, const Files&, char* o, char* e) {
       return SOF_PubKeyEncrypt(h, "cert", "data", o, e);
     }},
    {"PriKeyDecrypt", [](Client& c, const Files&) { (void)c.PriKeyDecrypt("data"); },
     [](H h, const Files&, char* o, char* e) { return SOF_PriKeyDecrypt(h, "data", o, e); }},
    {"SignDataByP7", [](Client& c, const Files&) { (void)c.SignDataByP7("data"); },
     [](H h, const Files&, char* o, char* e) { return SOF_SignDataByP7(h, "data", o, e); }},
    {"VerifySignedDataByP7", [](Client& c, const Files&) { (void)c.VerifySignedDataByP7("p7"); },
     [](H h, const Files&, char*, char* e) { return SOF_VerifySignedDataByP7(h, "p7", e); }},
    {"GetP7SignDataInfo", [](Client& c, const Files&) { (void)c.GetP7SignDataInfo("p7", 6); },
     [](H h, const Files&, char* o, char* e) { return SOF_GetP7SignDataInfo(h, "p7", 6, o, e); }},
    {"SignDataXML", [](Client& c, const Files&) { (void)c.SignDataXML("<a/>"); },
     [](H h, const Files&, char* o, char* e) { return SOF_SignDataXML(h, "<a/>", o, e); }},
    {"VerifySignedDataXML", [](Client& c, const Files&) { (void)c.VerifySignedDataXML("<a/>"); },
     [](H h, const Files&, char*, char* e) { return SOF_VerifySignedDataXML(h, "<a/>", e); }},
    // Past 16 bits, to show the width the server takes.
    {"GetXMLSignatureInfo",
     [](Client& c, const Files&) { (void)c.GetXMLSignatureInfo("<a/>", 0x12345); },
     [](H h, const Files&, char* o, char* e) {
       // 0x12345 is 74565; cut to 16 bits it would be 0x2345, or 9029.
       return SOF_GetXMLSignatureInfo(h, "<a/>", 0x12345, o, e);
     }},
    {"CreateTimeStampRequest", [](Client& c, const Files&) { (void)c.CreateTimeStampRequest("d"); },
     [](H h, const Files&, char* o, char* e) { return SOF_CreateTimeStampRequest(h, "d", o, e); }},
    {"CreateTimeStampResponse",
     [](Client& c, const Files&) { (void)c.CreateTimeStampResponse("req"); },
     [](H h, const Files&, char* o, char* e) {
       return SOF_CreateTimeStampResponse(h, "req", o, e);
     }},
    {"VerifyTimeStamp", [](Client& c, const Files&) { (void)c.VerifyTimeStamp("d", "resp"); },
     [](H h, const Files&, char*, char* e) { return SOF_VerifyTimeStamp(h, "d", "resp", e); }},
    {"GetTimeStampInfo", [](Client& c, const Files&) { (void)c.GetTimeStampInfo("resp", 9); },
     [](H h, const Files&, char* o, char* e) { return SOF_GetTimeStampInfo(h, "resp", 9, o, e); }},
};

// gtest finds this through the namespace of SameRequest, so it must stay beside that type. Without
// it a failing row would be printed as raw bytes.
void PrintTo(const SameRequest& row, std::ostream* out) {
  *out << row.name;
}

class SameRequestAsTheExport : public ::testing::TestWithParam<SameRequest> {};

// The export runs first and its frame becomes the expected one. This shows that the two agree, not
// that the layout is right, so a mistake shared by both would pass here.
TEST_P(SameRequestAsTheExport, FrameMatchesByteForByte) {
  // One set of files serves both halves, so file operations read identical content.
  const Files files;
  // The export gets a peer of its own, as the Client does further down, so each recording holds
  // the frames of one side only.
  PeerSession exported(Answer(ResponseFrame(0, "")));
  // Both buffers are handed to every row, also to those that ignore the output one, so that all
  // rows fit one signature.
  SentinelBuffer output;
  SentinelBuffer error;
  ASSERT_EQ(GetParam().viaExport(exported.handle(), files, output.bytes, error.bytes), RC_OK);
  // Finish() must come before the frames are looked at: it ends the session and hands over what
  // the peer recorded.
  const PeerConnection expected = exported.Finish();
  // Guards the frames[0] below, and catches an export that sends more than one request for a call.
  ASSERT_EQ(expected.frames.size(), 1u);

  PeerClient client(Answer(ResponseFrame(0, "")));
  // A failure of the Client call is not reported here, but a call that failed before sending
  // leaves no frame and is caught by the size check.
  GetParam().viaClient(*client, files);
  const PeerConnection actual = client.Finish();
  ASSERT_EQ(actual.frames.size(), 1u);
  // Compared as hex so that a failure message shows NUL and other unprintable bytes.
  EXPECT_EQ(ToHex(actual.frames[0]), ToHex(expected.frames[0]));
}

// Each row becomes a test named after it, for instance
// EveryOperation/SameRequestAsTheExport.FrameMatchesByteForByte/SignData, so one operation can be
// picked with a gtest filter. The names must be unique and free of characters other than letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(EveryOperation, SameRequestAsTheExport, ::testing::ValuesIn(kOperations),
                         [](const ::testing::TestParamInfo<SameRequest>& row) {
                           return std::string(row.param.name);
                         });

// These inputs cannot go through the exports, whose C strings end at the first NUL, so the
// expected frames are built with FrameWithParams instead of taken from an export.
TEST(ClientRequest, InputsTravelWithNulBytesAndExactLengths) {
  const std::string data("a\0b", 3);
  // Starts with a NUL, so code that measured it as a C string would send nothing of it.
  const std::string certificate("\0c", 2);
  // Ends with a NUL: the trailing NUL that is dropped from bytes answers must not be dropped from
  // a request.
  const std::string signature("s\0", 2);
  // One answer for each of the three calls below, given in order on one connection.
  PeerClient client(Join(
      {Answer(ResponseFrame(0, "")), Answer(ResponseFrame(0, "")), Answer(ResponseFrame(0, ""))}));
  EXPECT_TRUE(client->SignData(data).ok());
  EXPECT_TRUE(client->VerifySignedData(certificate, data, signature).ok());
  EXPECT_TRUE(client->SetSignMethod("").ok());
  const PeerConnection connection = client.Finish();
  // The open's frame is already left out by Finish(), so index 0 is the SignData request.
  ASSERT_EQ(connection.frames.size(), 3u);
  EXPECT_EQ(ToHex(connection.frames[0]), ToHex(FrameWithParams(OP_SignData, {data})));
  // Data comes before the certificate here, although the call names the certificate first.
  EXPECT_EQ(ToHex(connection.frames[1]),
            ToHex(FrameWithParams(OP_VerifySignedData, {data, certificate, signature})));
  // The empty method name must still appear as one parameter of length zero.
  EXPECT_EQ(ToHex(connection.frames[2]), ToHex(FrameWithParams(OP_SetSignMethod, {""})));
}

// Uses ScriptedPeer directly, because PeerClient opens with a token of its own and hides the
// open's frame.
TEST(ClientRequest, OpenSendsTheWholeToken) {
  ScriptedPeer peer;
  peer.Script(AcceptOpen());
  // Three bytes; read as a C string the token would be just "t".
  const std::string token("t\0k", 3);
  {
    // The client lives only in this inner scope, so its connection has ended by the time
    // WaitDone() is called.
    auto opened = Client::Open(peer.address(), token);
    ASSERT_TRUE(opened.ok()) << opened.error().Describe();
  }
  ASSERT_TRUE(peer.WaitDone());
  const PeerConnection connection = peer.Connection(0);
  // Nothing but the open may have been sent, not even when the client goes away.
  ASSERT_EQ(connection.frames.size(), 1u);
  EXPECT_EQ(ToHex(connection.frames[0]), ToHex(FrameWithParams(OP_OpenPKIServer, {token})));
}

}  // namespace
}  // namespace tarsel::testing
