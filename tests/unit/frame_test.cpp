// Request frames byte for byte, and the little-endian helpers under them.
#include <gtest/gtest.h>

#include <string>

#include "protocol/byte_order.h"
#include "protocol/operations.h"
#include "support/hex.h"

namespace tarsel {
namespace {

using testing::Hex;

std::string Build(std::int32_t opcode, std::initializer_list<RequestParam> params) {
  ByteBuffer frame;
  EXPECT_EQ(BuildFrame(opcode, params.begin(), params.size(), frame), Failure::kNone);
  EXPECT_EQ(frame.size(), frame.capacity()) << "the frame is built at its exact size";
  return std::string(frame.view());
}

TEST(FrameTest, RequestsMatchTheirVectors) {
  struct Case {
    const char* name;
    std::string built;
    std::string expected;
  };
  const Case cases[] = {
      {"open with an empty text", Build(OP_OpenPKIServer, {TextParam("")}),
       Hex("18000000 4E00 6A8D3201 22000000 01 22 18000000 00000000")},
      {"open with a text", Build(OP_OpenPKIServer, {TextParam("abc")}),
       Hex("1B000000 4E00 6A8D3201 22000000 01 22 18000000 03000000 616263")},
      {"sign method query", Build(OP_GetSignMethod, {NoDataParam()}),
       Hex("18000000 4E00 6A8D3201 03000000 01 03 00000000 00000000")},
      {"text and integer", Build(OP_GetCertInfo, {TextParam("xy"), IntegerParam(0x01020304)}),
       Hex("27000000 4E00 6A8D3201 09000000 02 09 21000000 02000000 09 23000000 04000000"
           "7879 04030201")},
      {"encrypt file carries tag 18 second",
       Build(OP_EncryptFile, {TextParam("k"), BytesParam(std::string("\0\1", 2), OP_EncryptData)}),
       Hex("24000000 4E00 6A8D3201 14000000 02 14 21000000 01000000 12 22000000 02000000"
           "6B 0001")},
      {"two-byte integer", Build(OP_SignDataXML, {IntegerParam(-2, 2)}),
       Hex("1A000000 4E00 6A8D3201 1B000000 01 1B 18000000 02000000 FEFF")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(testing::ToHex(c.built), testing::ToHex(c.expected)) << c.name;
}

TEST(FrameTest, LittleEndianHelpersAtOddOffsets) {
  char bytes[7] = {};
  StoreInt32(bytes + 1, -5);
  EXPECT_EQ(std::string(bytes, 7), Hex("00 FBFFFFFF 0000"));
  EXPECT_EQ(LoadInt32(bytes + 1), -5);
  StoreLittleEndian(bytes + 5, 0x4E, 2);
  EXPECT_EQ(LoadLittleEndian(bytes + 5, 2), 0x4Eu);
  EXPECT_EQ(LoadLittleEndian(Hex("0501").data(), 2), 261u);
  EXPECT_EQ(LoadLittleEndian(bytes, 0), 0u);
  EXPECT_EQ(LoadInt32(Hex("6A8D3201").data()), MSG_STAMP);
}

}  // namespace
}  // namespace tarsel
