// Every row of the operation table but the open has a subcommand that sends
// its opcode: a row added without one fails here, not in a user's hands.
#include <gtest/gtest.h>

#include <utility>

#include "export_calls.h"
#include "tool_process.h"

namespace tarsel::testing {
namespace {

// The subcommand of each row with arguments it accepts; FILE and OUT stand
// for a file to send and a file to write.
const std::pair<Opcode, std::vector<std::string>> kCommands[] = {
    {OP_SetSignMethod, {"set-sign-method", "SM3withSM2"}},
    {OP_GetSignMethod, {"get-sign-method"}},
    {OP_SetEncryptMethod, {"set-encrypt-method", "AES-256-CBC"}},
    {OP_GetEncryptMethod, {"get-encrypt-method"}},
    {OP_GetServerCertificate, {"server-cert", "sign"}},
    {OP_GetCertInfo, {"cert-info", "Y2VydA==", "--type", "1"}},
    {OP_GetCertInfoByOid, {"cert-oid", "Y2VydA==", "2.5.29.15"}},
    {OP_GenRandom, {"random", "8"}},
    {OP_ValidateCert, {"validate", "Y2VydA=="}},
    {OP_SignData, {"sign", "text"}},
    {OP_VerifySignedData, {"verify", "text", "--cert", "Y2VydA==", "--signature", "c2ln"}},
    {OP_SignFile, {"sign-file", "FILE"}},
    {OP_VerifySignedFile, {"verify-file", "FILE", "--cert", "Y2VydA==", "--signature", "c2ln"}},
    {OP_EncryptData, {"encrypt", "text"}},
    {OP_DecryptData, {"decrypt", "Y2lwaGVy"}},
    {OP_EncryptFile, {"encrypt-file", "FILE", "-o", "OUT"}},
    {OP_DecryptFile, {"decrypt-file", "FILE", "-o", "OUT"}},
    {OP_PubKeyEncrypt, {"pubkey-encrypt", "text", "--cert", "Y2VydA=="}},
    {OP_PriKeyDecrypt, {"prikey-decrypt", "Y2lwaGVy"}},
    {OP_SignDataByP7, {"p7-sign", "text"}},
    {OP_VerifySignedDataByP7, {"p7-verify", "c2lnbmVk"}},
    {OP_GetP7SignDataInfo, {"p7-info", "c2lnbmVk", "--type", "1"}},
    {OP_SignDataXML, {"xml-sign", "<a/>"}},
    {OP_VerifySignedDataXML, {"xml-verify", "<a/>"}},
    {OP_GetXMLSignatureInfo, {"xml-info", "<a/>", "--type", "1"}},
    {OP_CreateTimeStampRequest, {"ts-request", "text"}},
    {OP_CreateTimeStampResponse, {"ts-response", "cmVxdWVzdA=="}},
    {OP_VerifyTimeStamp, {"ts-verify", "text", "--response", "cmVzcG9uc2U="}},
    {OP_GetTimeStampInfo, {"ts-info", "cmVzcG9uc2U=", "--type", "1"}},
};

// Searches kCommands from the top and returns a pointer into that static array, so the result
// stays valid for the whole run. An opcode with no entry gives null, which the test reports as a
// missing subcommand.
const std::vector<std::string>* CommandOf(Opcode opcode) {
  for (const auto& [code, command] : kCommands) {
    if (code == opcode) return &command;
  }
  return nullptr;
}

class CommandRow : public ::testing::TestWithParam<Operation> {};

// Runs the real tool against a scripted peer and judges it by the frame that arrived, not by what
// the tool printed.
TEST_P(CommandRow, ASubcommandSendsTheRowsOpcode) {
  const Operation& operation = GetParam();
  const std::vector<std::string>* command = CommandOf(operation.opcode);
  // Has to be an ASSERT, since the pointer is dereferenced below.
  ASSERT_NE(command, nullptr) << "no tarsel subcommand for this row";

  const TempDir dir;
  const std::string token = dir.Write("token", "token");
  // "--server" stays last here because the peer's address, pushed next, is its value; the
  // subcommand follows both.
  std::vector<std::string> args = {"--token-file", token, "--server"};
  ScriptedPeer peer;
  // Two replies, one to the open and one to the operation. Each row gets the same empty answer, so
  // a command may fail on it; that is why only exit status 2 is ruled out below.
  peer.Script(Join({AcceptOpen(), Answer(ResponseFrame(0, ""))}));
  args.push_back(peer.address());
  for (const std::string& arg : *command) {
    // Placeholders match whole arguments only. For encrypt-file, FILE becomes the path of a file
    // written here, "-o" passes unchanged, and OUT becomes a path at which nothing is created.
    args.push_back(arg == "FILE"  ? dir.Write("input", "input")
                   : arg == "OUT" ? dir.Path("out")
                                  : arg);
  }
  const ToolRun run = RunTool(args, {{"TARSEL_KEY", "a2V5"}});
  // 2 is misuse: no such subcommand, or arguments it refuses.
  ASSERT_NE(run.status, 2) << run.err;
  ASSERT_TRUE(peer.WaitDone()) << run.err;
  const PeerConnection connection = peer.Connection(0);
  // Frame 0 is the open and frame 1 the operation. The exact count guards the index below and also
  // fails a command that sends an extra request.
  ASSERT_EQ(connection.frames.size(), 2u) << run.err;
  FrameView view;
  ASSERT_TRUE(ParseFrame(connection.frames[1], &view));
  // Catches an entry paired with the wrong subcommand, such as OP_SignFile running "sign".
  EXPECT_EQ(view.header.opcode, operation.opcode) << (*command)[0] << " sent another operation";
}

// The rows come from the operation table, not from kCommands, so a new operation becomes a test
// even before it has an entry there.
INSTANTIATE_TEST_SUITE_P(EveryRow, CommandRow, ::testing::ValuesIn(RowsButTheOpen()),
                         OperationName);

}  // namespace
}  // namespace tarsel::testing
