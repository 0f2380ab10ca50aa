// The exact request frame of every export, byte for byte.
#include <gtest/gtest.h>

#include <ostream>

#include "TarselServer_c.h"
#include "operation_session.h"

namespace tarsel::testing {
namespace {

// Input files shared by the file cases. dir must stay the first member: the others are initialised
// through it in declaration order, and it is destroyed last, taking the files with it.
struct Files {
  TempDir dir;
  std::string empty = dir.Write("empty", "");
  // A NUL, a CR LF and a byte above 0x7F: all must travel as they are.
  std::string four = dir.Write("four", std::string("\0\r\n\xFF", 4));
  std::string ten = dir.Write("ten", "0123456789");
  // Only a path: nothing is written here, and the name appears in no expected frame.
  std::string output = dir.Path("output");
};

// Creates the files on the first call and hands the same set to every later case; the static's
// destructor removes them at normal exit.
const Files& TheFiles() {
  static const Files files;
  return files;
}

using H = PKIServerHandle;
using F = const Files&;

struct RequestCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture: whatever a case needs
  // comes through the arguments. out and err are the test's 512-byte buffers.
  int (*call)(H handle, F files, char* out, char* err);
  // totalLength, mark, stamp, opcode, count, descriptors, parameter bytes
  const char* frame;
};

// Numbers are little-endian. The fixed part takes 15 bytes (4 + 2 + 4 + 4 + 1) and each descriptor
// 9: a tag, an offset from the start of the frame and a length. Parameters therefore start at 18,
// 21 or 2A hex for one, two or three descriptors. In GetCertInfo "ABCDE" sits at 33 (21 hex) and
// the number 2 at 33 + 5 = 38 (26 hex), for a total of 42 (2A hex). A getter without input still
// sends one descriptor, with offset and length 0, whereas an empty string keeps its real offset.
const RequestCase kCases[] = {
    {"SetSignMethod", [](H h, F, char*, char* e) { return SOF_SetSignMethod(h, "abc", e); },
     "1B000000 4E00 6A8D3201 02000000 01 02 18000000 03000000 616263"},
    {"SetEncryptMethodEmpty", [](H h, F, char*, char* e) { return SOF_SetEncryptMethod(h, "", e); },
     "18000000 4E00 6A8D3201 04000000 01 04 18000000 00000000"},
    {"SetSignMethodHighBytes",
     [](H h, F, char*, char* e) { return SOF_SetSignMethod(h, "\xB0\xFF", e); },
     "1A000000 4E00 6A8D3201 02000000 01 02 18000000 02000000 B0FF"},
    {"GetSignMethod", [](H h, F, char* o, char* e) { return SOF_GetSignMethod(h, o, e); },
     "18000000 4E00 6A8D3201 03000000 01 03 00000000 00000000"},
    {"GetEncryptMethod", [](H h, F, char* o, char* e) { return SOF_GetEncryptMethod(h, o, e); },
     "18000000 4E00 6A8D3201 05000000 01 05 00000000 00000000"},
    {"GetServerCertificateMinusOne",
     [](H h, F, char* o, char* e) { return SOF_GetServerCertificate(h, -1, o, e); },
     "1C000000 4E00 6A8D3201 08000000 01 08 18000000 04000000 FFFFFFFF"},
    {"GetServerCertificateZero",
     [](H h, F, char* o, char* e) { return SOF_GetServerCertificate(h, 0, o, e); },
     "1C000000 4E00 6A8D3201 08000000 01 08 18000000 04000000 00000000"},
    {"GenRandom16", [](H h, F, char* o, char* e) { return SOF_GenRandom(h, 16, o, e); },
     "1C000000 4E00 6A8D3201 0C000000 01 0C 18000000 04000000 10000000"},
    {"GetCertInfo", [](H h, F, char* o, char* e) { return SOF_GetCertInfo(h, "ABCDE", 2, o, e); },
     "2A000000 4E00 6A8D3201 09000000 02 09 21000000 05000000 09 26000000 04000000"
     " 4142434445 02000000"},
    {"GetCertInfoEmpty", [](H h, F, char* o, char* e) { return SOF_GetCertInfo(h, "", 2, o, e); },
     "25000000 4E00 6A8D3201 09000000 02 09 21000000 00000000 09 21000000 04000000 02000000"},
    {"GetCertInfoByOid",
     [](H h, F, char* o, char* e) { return SOF_GetCertInfoByOid(h, "ABCDE", "2.5.4.10", o, e); },
     "2E000000 4E00 6A8D3201 0A000000 02 0A 21000000 05000000 0A 26000000 08000000"
     " 4142434445 322E352E342E3130"},
    {"ValidateCertEmpty", [](H h, F, char*, char* e) { return SOF_ValidateCert(h, "", e); },
     "18000000 4E00 6A8D3201 0D000000 01 0D 18000000 00000000"},
    {"SignData", [](H h, F, char* o, char* e) { return SOF_SignData(h, "\x80\xFFz", o, e); },
     "1B000000 4E00 6A8D3201 0E000000 01 0E 18000000 03000000 80FF7A"},
    {"SignDataEmpty", [](H h, F, char* o, char* e) { return SOF_SignData(h, "", o, e); },
     "18000000 4E00 6A8D3201 0E000000 01 0E 18000000 00000000"},
    // The data (second argument) travels first.
    {"VerifySignedData",
     [](H h, F, char*, char* e) { return SOF_VerifySignedData(h, "x", "abc", "yz", e); },
     "30000000 4E00 6A8D3201 0F000000 03 0F 2A000000 03000000 0F 2D000000 01000000"
     " 0F 2E000000 02000000 616263 78 797A"},
    {"VerifySignedDataEmpty",
     [](H h, F, char*, char* e) { return SOF_VerifySignedData(h, "", "", "", e); },
     "2A000000 4E00 6A8D3201 0F000000 03 0F 2A000000 00000000 0F 2A000000 00000000"
     " 0F 2A000000 00000000"},
    {"SignFileEmpty",
     [](H h, F f, char* o, char* e) { return SOF_SignFile(h, f.empty.c_str(), o, e); },
     "18000000 4E00 6A8D3201 10000000 01 10 18000000 00000000"},
    {"SignFile", [](H h, F f, char* o, char* e) { return SOF_SignFile(h, f.four.c_str(), o, e); },
     "1C000000 4E00 6A8D3201 10000000 01 10 18000000 04000000 000D0AFF"},
    {"VerifySignedFile",
     [](H h, F f, char*, char* e) {
       // The file's contents go first although its path is the second of these arguments: ten
       // bytes at 42 (2A hex), then "ab" at 52 (34 hex) and "cde" at 54 (36 hex), for a total of
       // 57 (39 hex).
       return SOF_VerifySignedFile(h, "ab", f.ten.c_str(), "cde", e);
     },
     "39000000 4E00 6A8D3201 11000000 03 11 2A000000 0A000000 11 34000000 02000000"
     " 11 36000000 03000000 30313233343536373839 6162 636465"},
    {"EncryptData", [](H h, F, char* o, char* e) { return SOF_EncryptData(h, "k", "abc", o, e); },
     "25000000 4E00 6A8D3201 12000000 02 12 21000000 01000000 12 22000000 03000000 6B 616263"},
    {"DecryptDataEmpty", [](H h, F, char* o, char* e) { return SOF_DecryptData(h, "", "", o, e); },
     "21000000 4E00 6A8D3201 13000000 02 13 21000000 00000000 13 21000000 00000000"},
    // The file of an encryption goes under tag 18, not 20.
    {"EncryptFile",
     [](H h, F f, char*, char* e) {
       // The output path is not sent; the frame holds only "k" and the file's bytes, 33 + 1 + 4 =
       // 38, or 26 hex.
       return SOF_EncryptFile(h, "k", f.four.c_str(), f.output.c_str(), e);
     },
     "26000000 4E00 6A8D3201 14000000 02 14 21000000 01000000 12 22000000 04000000 6B 000D0AFF"},
    {"EncryptFileEmpty",
     [](H h, F f, char*, char* e) {
       // With both parameters empty the two offsets are equal and point at the end of the frame,
       // 21 hex, and the second tag is still 12.
       return SOF_EncryptFile(h, "", f.empty.c_str(), f.output.c_str(), e);
     },
     "21000000 4E00 6A8D3201 14000000 02 14 21000000 00000000 12 21000000 00000000"},
    {"DecryptFile",
     [](H h, F f, char*, char* e) {
       // Same layout as EncryptFile, but here the second descriptor repeats the opcode, 15, as its
       // tag.
       return SOF_DecryptFile(h, "k", f.four.c_str(), f.output.c_str(), e);
     },
     "26000000 4E00 6A8D3201 15000000 02 15 21000000 01000000 15 22000000 04000000 6B 000D0AFF"},
    {"PubKeyEncrypt",
     [](H h, F, char* o, char* e) { return SOF_PubKeyEncrypt(h, "abc", "defgh", o, e); },
     "29000000 4E00 6A8D3201 16000000 02 16 21000000 03000000 16 24000000 05000000"
     " 616263 6465666768"},
    {"PriKeyDecrypt", [](H h, F, char* o, char* e) { return SOF_PriKeyDecrypt(h, "wxyz", o, e); },
     "1C000000 4E00 6A8D3201 17000000 01 17 18000000 04000000 7778797A"},
    {"SignDataByP7", [](H h, F, char* o, char* e) { return SOF_SignDataByP7(h, "p7", o, e); },
     "1A000000 4E00 6A8D3201 18000000 01 18 18000000 02000000 7037"},
    {"VerifySignedDataByP7",
     [](H h, F, char*, char* e) { return SOF_VerifySignedDataByP7(h, "s", e); },
     "19000000 4E00 6A8D3201 19000000 01 19 18000000 01000000 73"},
    {"GetP7SignDataInfo",
     [](H h, F, char* o, char* e) { return SOF_GetP7SignDataInfo(h, "s", -1, o, e); },
     "26000000 4E00 6A8D3201 1A000000 02 1A 21000000 01000000 1A 22000000 04000000 73 FFFFFFFF"},
    {"SignDataXMLEmpty", [](H h, F, char* o, char* e) { return SOF_SignDataXML(h, "", o, e); },
     "18000000 4E00 6A8D3201 1B000000 01 1B 18000000 00000000"},
    {"VerifySignedDataXML",
     [](H h, F, char*, char* e) { return SOF_VerifySignedDataXML(h, "<a/>", e); },
     "1C000000 4E00 6A8D3201 1C000000 01 1C 18000000 04000000 3C612F3E"},
    // The information type of an XML signature travels as its low 16 bits.
    {"GetXMLSignatureInfo",
     [](H h, F, char* o, char* e) { return SOF_GetXMLSignatureInfo(h, "s", 1, o, e); },
     "24000000 4E00 6A8D3201 1D000000 02 1D 21000000 01000000 1D 22000000 02000000 73 0100"},
    {"GetXMLSignatureInfoUpperBits",
     [](H h, F, char* o, char* e) { return SOF_GetXMLSignatureInfo(h, "s", 0x12340001, o, e); },
     "24000000 4E00 6A8D3201 1D000000 02 1D 21000000 01000000 1D 22000000 02000000 73 0100"},
    {"GetXMLSignatureInfoMinusOne",
     [](H h, F, char* o, char* e) { return SOF_GetXMLSignatureInfo(h, "s", -1, o, e); },
     "24000000 4E00 6A8D3201 1D000000 02 1D 21000000 01000000 1D 22000000 02000000 73 FFFF"},
    {"CreateTimeStampRequest",
     [](H h, F, char* o, char* e) { return SOF_CreateTimeStampRequest(h, "q", o, e); },
     "19000000 4E00 6A8D3201 1E000000 01 1E 18000000 01000000 71"},
    {"CreateTimeStampResponse",
     [](H h, F, char* o, char* e) { return SOF_CreateTimeStampResponse(h, "r", o, e); },
     "19000000 4E00 6A8D3201 1F000000 01 1F 18000000 01000000 72"},
    {"VerifyTimeStamp", [](H h, F, char*, char* e) { return SOF_VerifyTimeStamp(h, "ab", "c", e); },
     "24000000 4E00 6A8D3201 20000000 02 20 21000000 02000000 20 23000000 01000000 6162 63"},
    {"GetTimeStampInfo",
     [](H h, F, char* o, char* e) { return SOF_GetTimeStampInfo(h, "t", 7, o, e); },
     "26000000 4E00 6A8D3201 21000000 02 21 21000000 01000000 21 22000000 04000000 74 07000000"},
};

// Names the case in gtest's listings and failure messages.
void PrintTo(const RequestCase& row, std::ostream* out) {
  *out << row.name;
}

class RequestBytes : public ::testing::TestWithParam<RequestCase> {};

// Runs one row against its own peer, which answers the single request with an empty success, then
// compares what that peer received.
TEST_P(RequestBytes, FrameIsExact) {
  const RequestCase& row = GetParam();
  // The call waits for a response, so one has to be scripted before it is made; code 0 with an
  // empty body is enough for RC_OK in every row, including the exports that fill an output buffer.
  PeerSession session(Answer(ResponseFrame(0, "")));
  SentinelBuffer output;
  SentinelBuffer error;
  EXPECT_EQ(row.call(session.handle(), TheFiles(), output.bytes, error.bytes), RC_OK);
  // Finish has to come after the call and before the comparison: it closes the handle, waits for
  // the peer and drops the open's frame, so the request is frame 0.
  const PeerConnection seen = session.Finish();
  // ASSERT stops the test here, since the next line indexes frame 0; a second, unexpected frame
  // fails it too.
  ASSERT_EQ(seen.frames.size(), 1u);
  // Going through Hex and back puts the row's text into the form ToHex gives, so its spaces do not
  // count, and a mismatch prints as readable hex.
  EXPECT_EQ(ToHex(seen.frames[0]), ToHex(Hex(row.frame)));
}

INSTANTIATE_TEST_SUITE_P(EveryExport, RequestBytes, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RequestCase>& testInfo) {
                           // GoogleTest wants these names unique and made of letters, digits and
                           // underscores, so a new row's name must keep to that.
                           return std::string(testInfo.param.name);
                         });

}  // namespace
}  // namespace tarsel::testing
