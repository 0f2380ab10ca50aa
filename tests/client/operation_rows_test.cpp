// Every row of the operation table, walked through its export and through
// tarsel::Client: both send the same frame, and that frame is the row's
// layout of the call's arguments.
#include <gtest/gtest.h>

#include "export_calls.h"
#include "peer_client.h"
#include "protocol/operations.h"

namespace tarsel::testing {
namespace {

using A = char* const*;
// The same slots as the export's call; outputBuffer and errorBuffer unused.
using ClientCall = void (*)(Client& client, A slots, int integer);

// Results are thrown away because only the frame sent matters here. Slots follow the argument
// order of the call, which can differ from the order on the wire. OP_OpenPKIServer has no entry:
// Client::Open makes the client these calls need, so the row test handles it apart.
const std::pair<Opcode, ClientCall> kClientCalls[] = {
    {OP_SetSignMethod, [](Client& c, A a, int) { (void)c.SetSignMethod(a[0]); }},
    {OP_GetSignMethod, [](Client& c, A, int) { (void)c.GetSignMethod(); }},
    {OP_SetEncryptMethod, [](Client& c, A a, int) { (void)c.SetEncryptMethod(a[0]); }},
    {OP_GetEncryptMethod, [](Client& c, A, int) { (void)c.GetEncryptMethod(); }},
    {OP_GetServerCertificate, [](Client& c, A, int n) { (void)c.GetServerCertificate(n); }},
    {OP_GetCertInfo, [](Client& c, A a, int n) { (void)c.GetCertInfo(a[0], n); }},
    {OP_GetCertInfoByOid, [](Client& c, A a, int) { (void)c.GetCertInfoByOid(a[0], a[1]); }},
    {OP_GenRandom, [](Client& c, A, int n) { (void)c.GenRandom(n); }},
    {OP_ValidateCert, [](Client& c, A a, int) { (void)c.ValidateCert(a[0]); }},
    {OP_SignData, [](Client& c, A a, int) { (void)c.SignData(a[0]); }},
    {OP_VerifySignedData, [](Client& c, A a, int) { (void)c.VerifySignedData(a[0], a[1], a[2]); }},
    {OP_SignFile, [](Client& c, A a, int) { (void)c.SignFile(a[0]); }},
    {OP_VerifySignedFile, [](Client& c, A a, int) { (void)c.VerifySignedFile(a[0], a[1], a[2]); }},
    {OP_EncryptData, [](Client& c, A a, int) { (void)c.EncryptData(a[0], a[1]); }},
    {OP_DecryptData, [](Client& c, A a, int) { (void)c.DecryptData(a[0], a[1]); }},
    {OP_EncryptFile, [](Client& c, A a, int) { (void)c.EncryptFile(a[0], a[1], a[2]); }},
    {OP_DecryptFile, [](Client& c, A a, int) { (void)c.DecryptFile(a[0], a[1], a[2]); }},
    {OP_PubKeyEncrypt, [](Client& c, A a, int) { (void)c.PubKeyEncrypt(a[0], a[1]); }},
    {OP_PriKeyDecrypt, [](Client& c, A a, int) { (void)c.PriKeyDecrypt(a[0]); }},
    {OP_SignDataByP7, [](Client& c, A a, int) { (void)c.SignDataByP7(a[0]); }},
    {OP_VerifySignedDataByP7, [](Client& c, A a, int) { (void)c.VerifySignedDataByP7(a[0]); }},
    {OP_GetP7SignDataInfo, [](Client& c, A a, int n) { (void)c.GetP7SignDataInfo(a[0], n); }},
    {OP_SignDataXML, [](Client& c, A a, int) { (void)c.SignDataXML(a[0]); }},
    {OP_VerifySignedDataXML, [](Client& c, A a, int) { (void)c.VerifySignedDataXML(a[0]); }},
    {OP_GetXMLSignatureInfo, [](Client& c, A a, int n) { (void)c.GetXMLSignatureInfo(a[0], n); }},
    {OP_CreateTimeStampRequest, [](Client& c, A a, int) { (void)c.CreateTimeStampRequest(a[0]); }},
    {OP_CreateTimeStampResponse,
     [](Client& c, A a, int) { (void)c.CreateTimeStampResponse(a[0]); }},
    {OP_VerifyTimeStamp, [](Client& c, A a, int) { (void)c.VerifyTimeStamp(a[0], a[1]); }},
    {OP_GetTimeStampInfo, [](Client& c, A a, int n) { (void)c.GetTimeStampInfo(a[0], n); }},
};

// Gives nullptr for an opcode without an entry, which the row test reports as a failure, so a row
// added to the operation table can't go untested on the client side.
ClientCall ClientCallOf(Opcode opcode) {
  for (const auto& [code, call] : kClientCalls) {
    if (code == opcode) return call;
  }
  return nullptr;
}

// Opens once, through the client or through the export, and returns the first frame the peer
// received, or "" when none arrived. Both ways end the connection before WaitDone: the client is a
// temporary that dies with its statement, the handle is closed explicitly.
std::string OpenFrame(const std::string& token, bool viaClient) {
  ScriptedPeer peer;
  peer.Script(AcceptOpen());
  if (viaClient) {
    EXPECT_TRUE(Client::Open(peer.address(), token).ok());
  } else {
    PKIServerHandle handle = nullptr;
    char error[kBufferSize] = {};
    EXPECT_EQ(SOF_OpenPKIServer(peer.address().c_str(), token.c_str(), &handle, error), RC_OK);
    SOF_ClosePKIServer(&handle);
  }
  EXPECT_TRUE(peer.WaitDone());
  const PeerConnection connection = peer.Connection(0);
  return connection.frames.empty() ? std::string() : connection.frames[0];
}

// The frame checked against the row field by field: opcode, count, each
// descriptor's tag and each parameter's bytes, in wire order.
void ExpectLaidOutByItsRow(const std::string& frame, const Operation& operation,
                           const ExportArgs& args) {
  FrameView view;
  ASSERT_TRUE(ParseFrame(frame, &view));
  EXPECT_EQ(view.header.opcode, operation.opcode);
  // Fatal, because the loop below indexes descriptors and parameters up to the row's count; with
  // fewer in the frame it would read past them.
  ASSERT_EQ(view.header.paramCount, operation.paramCount);
  for (std::size_t i = 0; i < operation.paramCount; ++i) {
    SCOPED_TRACE(::testing::Message() << "parameter " << i);
    EXPECT_EQ(view.Descriptor(i).tag, operation.TagOf(i));
    // The expected bytes come from the arguments through the row's own parameter list, so a
    // swapped pair fails even when tags and count are right. Hex keeps NUL bytes readable in a
    // failure message.
    EXPECT_EQ(ToHex(view.Param(i)), ToHex(args.WireBytes(operation.params[i])));
  }
}

// The parameter is a whole row of the table, so the test body needs no lookup to know the opcode,
// count and parameters it checks.
class OperationRow : public ::testing::TestWithParam<Operation> {};

TEST_P(OperationRow, ExportAndClientSendTheRowsFrame) {
  const Operation& operation = GetParam();
  // Opening has no client to be called on, so this row is checked apart: the export's frame
  // against a single token parameter, then the client's frame against the export's.
  if (operation.opcode == OP_OpenPKIServer) {
    const std::string frame = OpenFrame("token", false);
    EXPECT_EQ(ToHex(frame), ToHex(FrameWithParams(OP_OpenPKIServer, {"token"})));
    EXPECT_EQ(ToHex(OpenFrame("token", true)), ToHex(frame));
    return;
  }
  const ClientCall viaClient = ClientCallOf(operation.opcode);
  // Must stop here, since the lambda below calls through this pointer.
  ASSERT_NE(viaClient, nullptr) << "no Client call for this row";
  ExpectSendsTheExportsFrame(operation, [&](ExportArgs& args) {
    // An empty success answer is enough: the call's result is ignored, but the client needs some
    // response to return from the call.
    PeerClient client(Answer(ResponseFrame(0, "")));
    viaClient(*client, args.Slots().data(), args.integer);
    const PeerConnection asked = client.Finish();
    // Finish has already taken off the open's frame, so one frame must remain. Any other count
    // returns "", which can't equal a real frame and so fails the comparison.
    if (asked.frames.size() != 1) return std::string();
    ExpectLaidOutByItsRow(asked.frames[0], operation, args);
    return asked.frames[0];
  });
}

// Runs once for each row of kOperations, so a new row is tested without a change here but needs
// its entry in kClientCalls.
INSTANTIATE_TEST_SUITE_P(EveryRow, OperationRow, ::testing::ValuesIn(kOperations), OperationName);

TEST(ClientRequest, InputsTravelWithNulBytesAndExactLengths) {
  // Each string has its NUL in another place, in the middle, first and last, and an explicit
  // length so that the literal isn't cut there. Code that used strlen anywhere would shorten one
  // of them: the certificate to nothing, the others to one byte.
  const std::string data("a\0b", 3);
  const std::string certificate("\0c", 2);
  const std::string signature("s\0", 2);
  PeerClient client(Join(
      {Answer(ResponseFrame(0, "")), Answer(ResponseFrame(0, "")), Answer(ResponseFrame(0, ""))}));
  EXPECT_TRUE(client->SignData(data).ok());
  EXPECT_TRUE(client->VerifySignedData(certificate, data, signature).ok());
  EXPECT_TRUE(client->SetSignMethod("").ok());
  const PeerConnection connection = client.Finish();
  ASSERT_EQ(connection.frames.size(), 3u);
  EXPECT_EQ(ToHex(connection.frames[0]), ToHex(FrameWithParams(OP_SignData, {data})));
  // The wire order differs from the call's: VerifySignedData takes the certificate first, but the
  // frame carries the data before it.
  EXPECT_EQ(ToHex(connection.frames[1]),
            ToHex(FrameWithParams(OP_VerifySignedData, {data, certificate, signature})));
  // An empty string still travels as one parameter of length zero, not as a frame without
  // parameters.
  EXPECT_EQ(ToHex(connection.frames[2]), ToHex(FrameWithParams(OP_SetSignMethod, {""})));
}

TEST(ClientRequest, OpenSendsTheWholeToken) {
  ScriptedPeer peer;
  peer.Script(AcceptOpen());
  // Three bytes with a NUL inside; a token treated as a C string would arrive as "t".
  const std::string token("t\0k", 3);
  {
    // The inner block destroys the client, which closes the connection before the peer is waited
    // for.
    auto opened = Client::Open(peer.address(), token);
    ASSERT_TRUE(opened.ok()) << opened.error().Describe();
  }
  ASSERT_TRUE(peer.WaitDone());
  const PeerConnection connection = peer.Connection(0);
  ASSERT_EQ(connection.frames.size(), 1u);
  EXPECT_EQ(ToHex(connection.frames[0]), ToHex(FrameWithParams(OP_OpenPKIServer, {token})));
}

}  // namespace
}  // namespace tarsel::testing
