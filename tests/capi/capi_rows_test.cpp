// Every row of the operation table but the open, called through the C
// interface on a scripted peer: it sends the frame that the row's export
// sends for the same arguments. A row without its tarsel_ function fails here.
#include <gtest/gtest.h>

#include <cstring>

#include "export_calls.h"
#include "operation_session.h"
#include "tarsel/tarsel.h"

namespace tarsel::testing {
namespace {

using C = tarsel_client*;
using A = char* const*;

// Takes whatever answer the call hands back, so that none leaks.
struct Out {
  ~Out() { tarsel_free(data); }
  unsigned char* data = nullptr;
  int64_t length = 0;
};

// The export's input slots, in the same order; the answer goes to `out`.
using CCall = tarsel_error* (*)(C client, A slots, int integer, Out& out);

// Measures with strlen, so a slot has to end in a NUL and hold none inside: "abc" passes as 3, but
// bytes after an inner NUL would be left off the frame.
int64_t L(const char* text) {
  return static_cast<int64_t>(std::strlen(text));
}

// Pairs an opcode with a lambda that captures nothing, which lets it convert to the plain function
// pointer CCall. A lambda leaves a parameter unnamed where its function has no use for it: calls
// that only succeed or fail ignore `Out`, and `integer` is taken as `n` just by the rows that send
// one. A new row needs an entry here, or its test fails on a null call.
const std::pair<Opcode, CCall> kCCalls[] = {
    {OP_SetSignMethod,
     [](C c, A a, int, Out&) { return tarsel_set_sign_method(c, a[0], L(a[0])); }},
    {OP_GetSignMethod,
     [](C c, A, int, Out& o) { return tarsel_get_sign_method(c, &o.data, &o.length); }},
    {OP_SetEncryptMethod,
     [](C c, A a, int, Out&) { return tarsel_set_encrypt_method(c, a[0], L(a[0])); }},
    {OP_GetEncryptMethod,
     [](C c, A, int, Out& o) { return tarsel_get_encrypt_method(c, &o.data, &o.length); }},
    {OP_GetServerCertificate,
     [](C c, A, int n, Out& o) { return tarsel_get_server_certificate(c, n, &o.data, &o.length); }},
    {OP_GetCertInfo,
     [](C c, A a, int n, Out& o) {
       return tarsel_get_cert_info(c, a[0], L(a[0]), n, &o.data, &o.length);
     }},
    {OP_GetCertInfoByOid,
     [](C c, A a, int, Out& o) {
       // Slots are passed in the row's own order, each as a pointer followed by its length.
       // Swapping a[0] and a[1] would still compile, since both are char pointers; the comparison
       // of frames is what catches it.
       return tarsel_get_cert_info_by_oid(c, a[0], L(a[0]), a[1], L(a[1]), &o.data, &o.length);
     }},
    {OP_GenRandom,
     [](C c, A, int n, Out& o) { return tarsel_gen_random(c, n, &o.data, &o.length); }},
    {OP_ValidateCert, [](C c, A a, int, Out&) { return tarsel_validate_cert(c, a[0], L(a[0])); }},
    {OP_SignData,
     [](C c, A a, int, Out& o) { return tarsel_sign_data(c, a[0], L(a[0]), &o.data, &o.length); }},
    {OP_VerifySignedData,
     [](C c, A a, int, Out&) {
       return tarsel_verify_signed_data(c, a[0], L(a[0]), a[1], L(a[1]), a[2], L(a[2]));
     }},
    {OP_SignFile,
     [](C c, A a, int, Out& o) { return tarsel_sign_file(c, a[0], L(a[0]), &o.data, &o.length); }},
    {OP_VerifySignedFile,
     [](C c, A a, int, Out&) {
       return tarsel_verify_signed_file(c, a[0], L(a[0]), a[1], L(a[1]), a[2], L(a[2]));
     }},
    {OP_EncryptData,
     [](C c, A a, int, Out& o) {
       return tarsel_encrypt_data(c, a[0], L(a[0]), a[1], L(a[1]), &o.data, &o.length);
     }},
    {OP_DecryptData,
     [](C c, A a, int, Out& o) {
       return tarsel_decrypt_data(c, a[0], L(a[0]), a[1], L(a[1]), &o.data, &o.length);
     }},
    {OP_EncryptFile,
     [](C c, A a, int, Out&) {
       return tarsel_encrypt_file(c, a[0], L(a[0]), a[1], L(a[1]), a[2], L(a[2]));
     }},
    {OP_DecryptFile,
     [](C c, A a, int, Out&) {
       return tarsel_decrypt_file(c, a[0], L(a[0]), a[1], L(a[1]), a[2], L(a[2]));
     }},
    {OP_PubKeyEncrypt,
     [](C c, A a, int, Out& o) {
       return tarsel_pub_key_encrypt(c, a[0], L(a[0]), a[1], L(a[1]), &o.data, &o.length);
     }},
    {OP_PriKeyDecrypt,
     [](C c, A a, int, Out& o) {
       return tarsel_pri_key_decrypt(c, a[0], L(a[0]), &o.data, &o.length);
     }},
    {OP_SignDataByP7,
     [](C c, A a, int, Out& o) {
       return tarsel_sign_data_by_p7(c, a[0], L(a[0]), &o.data, &o.length);
     }},
    {OP_VerifySignedDataByP7,
     [](C c, A a, int, Out&) { return tarsel_verify_signed_data_by_p7(c, a[0], L(a[0])); }},
    {OP_GetP7SignDataInfo,
     [](C c, A a, int n, Out& o) {
       return tarsel_get_p7_sign_data_info(c, a[0], L(a[0]), n, &o.data, &o.length);
     }},
    {OP_SignDataXML,
     [](C c, A a, int, Out& o) {
       return tarsel_sign_data_xml(c, a[0], L(a[0]), &o.data, &o.length);
     }},
    {OP_VerifySignedDataXML,
     [](C c, A a, int, Out&) { return tarsel_verify_signed_data_xml(c, a[0], L(a[0])); }},
    {OP_GetXMLSignatureInfo,
     [](C c, A a, int n,
        Out& o) { return tarsel_get_xml_signature_info(c, a[0], L(a[0]), n, &o.data, &o.length); }},
    {OP_CreateTimeStampRequest,
     [](C c, A a, int,
        Out& o) { return tarsel_create_time_stamp_request(c, a[0], L(a[0]), &o.data, &o.length); }},
    {OP_CreateTimeStampResponse,
     [](C c, A a, int,
        Out&
            o) { return tarsel_create_time_stamp_response(c, a[0], L(a[0]), &o.data, &o.length); }},
    {OP_VerifyTimeStamp,
     [](C c, A a, int, Out&) { return tarsel_verify_time_stamp(c, a[0], L(a[0]), a[1], L(a[1])); }},
    {OP_GetTimeStampInfo,
     [](C c, A a, int n,
        Out& o) { return tarsel_get_time_stamp_info(c, a[0], L(a[0]), n, &o.data, &o.length); }},
};

// Searches the table in order and gives null for an opcode that has no entry, which the test turns
// into a failure naming the cause.
CCall CCallOf(Opcode opcode) {
  for (const auto& [code, call] : kCCalls) {
    if (code == opcode) return call;
  }
  return nullptr;
}

// The one request frame that the C interface sent for `call`.
std::string FrameOfCCall(CCall call, ExportArgs& args) {
  // The peer is scripted for one open and one answer with code 0 and an empty body, so the client
  // sees a success whatever the operation is.
  ScriptedPeer peer;
  peer.Script(Join({AcceptOpen(), Answer(ResponseFrame(0, ""))}));
  const std::string address = peer.address();
  C client = nullptr;
  tarsel_error* opened =
      tarsel_open(address.data(), static_cast<int64_t>(address.size()), "", 0, 5, &client);
  // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
  // returns void.
  EXPECT_EQ(opened, nullptr);
  tarsel_error_free(opened);
  {
    // The inner block ends the life of `out`, and so frees the answer, before the client is
    // closed. The call's error is freed without a check: the test is about what was sent, not
    // about how the empty answer was read.
    Out out;
    tarsel_error_free(call(client, args.Slots().data(), args.integer, out));
  }
  tarsel_close(client);
  // The recorded frames are read only after the peer has finished its script.
  EXPECT_TRUE(peer.WaitDone());
  const PeerConnection connection = peer.Connection(0);
  // Frame 0 belongs to the open and frame 1 to the call. With any other count, such as 1 when the
  // call was refused before sending, the result is an empty string, which cannot pass for a
  // request.
  return connection.frames.size() == 2 ? connection.frames[1] : std::string();
}

class CInterfaceRow : public ::testing::TestWithParam<Operation> {};

// Both sides start from the same ExportArgs, so a difference between the frames comes from the C
// function or from its entry in the table.
TEST_P(CInterfaceRow, SendsTheFrameOfTheRowsExport) {
  const CCall call = CCallOf(GetParam().opcode);
  // Fatal, so that the test stops here instead of calling through a null pointer below.
  ASSERT_NE(call, nullptr) << "no tarsel_ function for this row";
  ExpectSendsTheExportsFrame(GetParam(),
                             [&](ExportArgs& args) { return FrameOfCCall(call, args); });
}

// Makes one test per row of the operation table, so a row added there is tested without a change
// here, and a failure carries the name of its operation.
INSTANTIATE_TEST_SUITE_P(EveryRow, CInterfaceRow, ::testing::ValuesIn(RowsButTheOpen()),
                         OperationName);

}  // namespace
}  // namespace tarsel::testing
