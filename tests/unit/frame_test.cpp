// Request frames byte for byte, and the little-endian helpers under them.
#include <gtest/gtest.h>

#include <string>

#include "protocol/byte_order.h"
#include "protocol/frame.h"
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
  // A frame has a 15-byte header (length 4, fixed 2, stamp 4, opcode 4, parameter count 1), then 9
  // bytes per parameter (tag 1, offset 4, length 4), then the data. With "abc" the data starts at
  // 15 + 9 = 24 (0x18) and the length, which counts itself, is 27 (0x1B). With two parameters the
  // data starts at 33 (0x21).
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
  // Both sides are compared as hex, so that a mismatch prints readable digits.
  for (const Case& c : cases)
    EXPECT_EQ(testing::ToHex(c.built), testing::ToHex(c.expected)) << c.name;
}

TEST(FrameTest, LittleEndianHelpersAtOddOffsets) {
  char bytes[7] = {};
  StoreInt32(bytes + 1, -5);
  // The zeros on both sides show that the store wrote four bytes and no more.
  EXPECT_EQ(std::string(bytes, 7), Hex("00 FBFFFFFF 0000"));
  EXPECT_EQ(LoadInt32(bytes + 1), -5);
  StoreLittleEndian(bytes + 5, 0x4E, 2);
  EXPECT_EQ(LoadLittleEndian(bytes + 5, 2), 0x4Eu);
  // The low byte comes first: 5 + 1 * 256 = 261.
  EXPECT_EQ(LoadLittleEndian(Hex("0501").data(), 2), 261u);
  // A width of 0 reads nothing and gives 0.
  EXPECT_EQ(LoadLittleEndian(bytes, 0), 0u);
  EXPECT_EQ(LoadInt32(Hex("6A8D3201").data()), MSG_STAMP);
}

// A three-parameter frame: a file between two texts, as a test lays it out.
std::string ThreeParamFrame(std::string_view file) {
  const RequestParam params[] = {TextParam("certificate"), BytesParam(file), TextParam("sig")};
  ByteBuffer frame;
  EXPECT_EQ(BuildFrame(OP_VerifySignedFile, params, 3, frame), Failure::kNone);
  return std::string(frame.view());
}

void PutDescriptor(std::string& frame, std::size_t index, std::int32_t offset,
                   std::int32_t length) {
  StoreInt32(&frame[HeaderSize(index) + 1], offset);
  StoreInt32(&frame[HeaderSize(index) + 5], length);
}

// A hole is planned only where the file's bytes are its own: a parameter that
// shared them would be read from the wrong bytes once they are gone.
TEST(FrameHoleTest, PlansOnlyAFileWhoseBytesAreItsOwnAfterTheDescriptors) {
  const std::string file(100, 'f');
  const std::string good = ThreeParamFrame(file);
  const std::size_t fileAt = HeaderSize(3) + 11;
  struct Case {
    const char* name;
    std::string frame;
    std::size_t headBytes;
    bool planned;
  };
  std::string overlapped = good;
  PutDescriptor(overlapped, 2, static_cast<std::int32_t>(fileAt + 50), 3);
  std::string inTheHeader = good;
  PutDescriptor(inTheHeader, 1, 10, 100);
  std::string pastTheEnd = good;
  PutDescriptor(pastTheEnd, 1, static_cast<std::int32_t>(fileAt), 1000);
  std::string empty = good;
  PutDescriptor(empty, 1, static_cast<std::int32_t>(fileAt), 0);
  std::string emptyInside = good;
  PutDescriptor(emptyInside, 2, static_cast<std::int32_t>(fileAt + 50), 0);
  const Case cases[] = {
      {"laid out as the library does", good, HeaderSize(3), true},
      {"descriptors not all in", good, HeaderSize(3) - 1, false},
      {"another parameter among its bytes", overlapped, HeaderSize(3), false},
      {"its bytes over the descriptors", inTheHeader, HeaderSize(3), false},
      {"past the frame's end", pastTheEnd, HeaderSize(3), false},
      {"no bytes", empty, HeaderSize(3), false},
      {"an empty parameter inside it", emptyInside, HeaderSize(3), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameHole hole;
    EXPECT_EQ(PlanHole(std::string_view(c.frame).substr(0, c.headBytes), c.frame.size(), 1, &hole),
              c.planned);
  }
  // Its third descriptor still in place, but past the count the header gives.
  std::string twoParams = good;
  twoParams[14] = 2;
  FrameHole hole;
  EXPECT_FALSE(PlanHole(twoParams, twoParams.size(), 2, &hole))
      << "a parameter the frame does not have";
}

// Without the file's bytes, the other parameters read as they do whole, and
// the descriptors are judged against the whole frame.
TEST(FrameHoleTest, TheOtherParametersReadAsInTheWholeFrame) {
  const std::string good = ThreeParamFrame(std::string(100, 'f'));
  FrameHole hole;
  ASSERT_TRUE(PlanHole(good, good.size(), 1, &hole));
  const std::string rest = good.substr(0, hole.offset) + good.substr(hole.offset + hole.length);
  FrameView view;
  ASSERT_TRUE(ParseFrame(rest, &view, hole));
  EXPECT_EQ(view.Param(0), "certificate");
  EXPECT_EQ(view.Param(1), "");
  EXPECT_EQ(view.Param(2), "sig");
  EXPECT_FALSE(ParseFrame(rest, &view)) << "the descriptors reach past the bytes kept";
  std::string pastTheEnd = rest;
  PutDescriptor(pastTheEnd, 2, static_cast<std::int32_t>(good.size()) - 2, 3);
  EXPECT_FALSE(ParseFrame(pastTheEnd, &view, hole));
}

}  // namespace
}  // namespace tarsel
