// SignFile's large files go to the signature as they arrive, and a large
// file's cipher is written over its frame: under a frame memory far smaller
// than the files, answers still come and check as whole ones do, and every
// check on the frame answers as it does for a frame read whole.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>

#include "client_session.h"
#include "protocol/byte_order.h"
#include "protocol/frame.h"
#include "protocol/operations.h"
#include "support/raw_connection.h"

namespace tarsel::testing {
namespace {

// Eight times the frame memory the servers below are given: a frame read
// whole could not be held.
constexpr std::size_t kFileSize = std::size_t{8} << 20;
const std::vector<std::string> kSmallFrameMemory = {"--max-frame-memory", "1048576",
                                                    "--frame-timeout", "1"};

// Bytes that differ from piece to piece, so that a piece lost or repeated
// changes the signature.
std::string FileBytes() {
  std::string bytes(kFileSize, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 5);
  return bytes;
}

std::string Substitute(std::string command, const std::string& name, const std::string& value) {
  for (std::size_t at; (at = command.find(name)) != std::string::npos;) {
    command.replace(at, name.size(), value);
  }
  return command;
}

struct KeyCase {
  const char* name;
  const char* keyType;
  bool tokenKeys;
  // openssl verifying a raw signature over a file with the public key.
  const char* verifyCommand;
};

constexpr char kDigestVerify[] = "openssl dgst -sha256 -verify PUB -signature SIG DATA";
const KeyCase kKeyCases[] = {
    {"rsa_files", "rsa", false, kDigestVerify},
    {"ec_files", "ec", false, kDigestVerify},
    {"sm2_files", "sm2", false,
     "openssl pkeyutl -verify -rawin -digest sm3 -pkeyopt distid:1234567812345678 -pubin -inkey "
     "PUB -sigfile SIG -in DATA"},
    {"rsa_token", "rsa", true, kDigestVerify},
    {"ec_token", "ec", true, kDigestVerify},
};

void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.name;
}

class StreamedSignatureTest : public ::testing::TestWithParam<KeyCase>, protected SessionCalls {
 protected:
  void SetUp() override {
    ServerOptions options;
    options.keyType = GetParam().keyType;
    options.tokenKeys = GetParam().tokenKeys;
    options.serveArgs = kSmallFrameMemory;
    server_ = std::make_unique<ServerProcess>(options);
    OpenSession(*server_);
  }
  void TearDown() override { client_.reset(); }

  std::unique_ptr<ServerProcess> server_;
};

TEST_P(StreamedSignatureTest, VerifiesWithOpenSslUntilAByteOfTheFileChanges) {
  const std::string dir = server_->DataDir() + "/..";
  std::string bytes = FileBytes();
  const std::string path = WriteTemp(dir, "large.bin", bytes);
  ASSERT_EQ(SOF_SignFile(h(), path.c_str(), out(), err()), 0) << Err();
  const std::string signature = Out();

  const std::string pub = dir + "/sign.pub";
  ASSERT_EQ(Shell("openssl x509 -in " + server_->DataDir() + "/sign.pem -noout -pubkey > " + pub),
            0);
  std::string command = Substitute(GetParam().verifyCommand, "PUB", pub);
  command = Substitute(command, "SIG", WriteTemp(dir, "large.sig", Unbase64(signature)));
  std::string verdict;
  EXPECT_EQ(Shell(Substitute(command, "DATA", path), &verdict), 0) << command;
  EXPECT_NE(verdict.find("Verified"), std::string::npos) << verdict;

  bytes[kFileSize / 2] ^= 1;
  const std::string changed = WriteTemp(dir, "changed.bin", bytes);
  EXPECT_NE(Shell(Substitute(command, "DATA", changed) + " >/dev/null 2>&1"), 0);
}

// VerifySignedFile learns the signer's key only after the file, and an SM2
// digest starts from the key, so its file is held whole: a large one still
// verifies under another's SM2 certificate, and a changed byte still fails.
TEST(HeldVerifyTest, AnotherSm2KeyVerifiesALargeFile) {
  ServerOptions options;
  options.tokenKeys = false;
  ServerProcess server(options);
  ClientSession client(server);
  ASSERT_EQ(client.openCode(), 0);
  const std::string dir = server.DataDir() + "/..";
  const std::string large = WriteTemp(dir, "large.bin", FileBytes());
  const std::string small = WriteTemp(dir, "small.bin", FileBytes().substr(0, 1000));
  std::string log;
  ASSERT_EQ(Shell("cd '" + dir +
                      "' && openssl genpkey -algorithm SM2 -out other.key && openssl req -x509 "
                      "-new -key other.key -sm3 -sigopt distid:1234567812345678 -subj /CN=other "
                      "-days 1 -out other.pem 2>&1",
                  &log),
            0)
      << log;
  const std::string cert = ReadFile(dir + "/other.pem");
  std::string changedBytes = FileBytes();
  changedBytes[kFileSize / 2] ^= 1;
  const std::string changed = WriteTemp(dir, "changed.bin", changedBytes);
  for (const auto& [path, signedFile, code] :
       {std::tuple{small, small, 0}, std::tuple{large, large, 0},
        std::tuple{changed, large, static_cast<int>(kSignatureMismatch)}}) {
    SCOPED_TRACE(path);
    std::string signature;
    ASSERT_EQ(Shell("openssl pkeyutl -sign -rawin -digest sm3 -pkeyopt distid:1234567812345678 "
                    "-inkey '" +
                        dir + "/other.key' -in " + signedFile + " | base64 -w0",
                    &signature),
              0);
    EXPECT_EQ(SOF_VerifySignedFile(client.handle(), cert.c_str(), path.c_str(), signature.c_str(),
                                   client.Error()),
              code)
        << client.ErrorText();
  }
}

INSTANTIATE_TEST_SUITE_P(, StreamedSignatureTest, ::testing::ValuesIn(kKeyCases),
                         [](const ::testing::TestParamInfo<KeyCase>& keyCase) {
                           return std::string(keyCase.param.name);
                         });

// A megabyte and some, under three megabytes of frame memory: a file whose
// cipher were held beside its frame could not be served.
class FileCipherInPlaceTest : public ::testing::Test, protected SessionCalls {
 protected:
  void SetUp() override {
    ServerOptions options;
    options.tokenKeys = false;
    options.serveArgs = {"--max-frame-memory", std::to_string(3 << 20)};
    server_ = std::make_unique<ServerProcess>(options);
    OpenSession(*server_);
  }
  void TearDown() override { client_.reset(); }

  std::unique_ptr<ServerProcess> server_;
};

TEST_F(FileCipherInPlaceTest, ALargeFileRoundTripsAndOpenSslOpensItsCbc) {
  const struct {
    const char* method;
    std::size_t keySize;
    const char* opensslCipher;  // null: openssl enc has no AEAD
  } cases[] = {{"SM4-CBC", 16, "sm4-cbc"},
               {"AES-128-CBC", 16, "aes-128-cbc"},
               {"AES-256-CBC", 32, "aes-256-cbc"},
               {"AES-256-GCM", 32, nullptr}};
  const std::string dir = server_->DataDir() + "/..";
  std::string bytes = FileBytes().substr(0, (1 << 20) + (1 << 17) + 5);
  const std::string plain = WriteTemp(dir, "plain.bin", bytes);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    ASSERT_EQ(SOF_SetEncryptMethod(h(), c.method, err()), 0) << Err();
    const std::string rawKey(c.keySize, '\x11');
    const std::string key = Base64(rawKey);
    const std::string sealedPath = dir + "/sealed.bin";
    const std::string openedPath = dir + "/opened.bin";
    ASSERT_EQ(SOF_EncryptFile(h(), key.c_str(), plain.c_str(), sealedPath.c_str(), err()), 0)
        << Err();
    std::string sealed = ReadFile(sealedPath);
    ASSERT_EQ(SOF_DecryptFile(h(), key.c_str(), sealedPath.c_str(), openedPath.c_str(), err()), 0)
        << Err();
    EXPECT_TRUE(ReadFile(openedPath) == bytes);
    if (c.opensslCipher != nullptr) {
      const std::string body = WriteTemp(dir, "body.bin", sealed.substr(16));
      std::string opened;
      ASSERT_EQ(Shell(std::string("openssl enc -d -") + c.opensslCipher + " -K " + ToHex(rawKey) +
                          " -iv " + ToHex(sealed.substr(0, 16)) + " -in " + body,
                      &opened),
                0);
      EXPECT_TRUE(opened == bytes);
    } else {
      sealed[sealed.size() / 2] ^= 1;
      WriteTemp(dir, "sealed.bin", sealed);
      EXPECT_EQ(SOF_DecryptFile(h(), key.c_str(), sealedPath.c_str(), openedPath.c_str(), err()),
                kDecryptFailed);
    }
  }
}

// The file's bytes first and the key after them, where the answer written
// from the frame's start runs ahead of the bytes still to be read.
TEST_F(FileCipherInPlaceTest, AFileLaidOutBeforeItsKeyIsSealedWhole) {
  const std::string key = "EREREREREREREREREREREQ==";  // sixteen 0x11 bytes
  const std::string file = FileBytes().substr(0, 200 * 1024 + 3);
  const std::string laid = RequestFrame(OP_EncryptFile, {{key}, {file, OP_EncryptData}});
  const std::size_t bodyAt = HeaderSize(2);
  std::string frame = laid.substr(0, bodyAt) + file + key;
  StoreInt32(&frame[HeaderSize(0) + 1], static_cast<std::int32_t>(bodyAt + file.size()));
  StoreInt32(&frame[HeaderSize(1) + 1], static_cast<std::int32_t>(bodyAt));
  RawConnection connection(server_->Port());
  ASSERT_TRUE(connection.Open(server_->Token()));
  Response response;
  ASSERT_TRUE(connection.Exchange(frame, &response));
  ASSERT_EQ(response.code, 0) << response.answer;
  const std::string dir = server_->DataDir() + "/..";
  const std::string body = WriteTemp(dir, "body.bin", response.answer.substr(16));
  std::string opened;
  ASSERT_EQ(Shell("openssl enc -d -sm4-cbc -K " + ToHex(std::string(16, '\x11')) + " -iv " +
                      ToHex(response.answer.substr(0, 16)) + " -in " + body,
                  &opened),
            0);
  EXPECT_TRUE(opened == file);
}

class StreamedFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerOptions options;
    options.tokenKeys = false;
    options.serveArgs = kSmallFrameMemory;
    server_ = std::make_unique<ServerProcess>(options);
    ASSERT_TRUE(server_->Started()) << server_->Failure();
  }
  std::unique_ptr<RawConnection> Opened() {
    auto connection = std::make_unique<RawConnection>(server_->Port());
    EXPECT_TRUE(connection->Open(server_->Token()));
    return connection;
  }

  std::unique_ptr<ServerProcess> server_;
};

void Poke16(std::string& frame, std::size_t at, std::uint16_t value) {
  StoreLittleEndian(&frame[at], value, 2);
}

TEST_F(StreamedFrameTest, AMalformedFrameIsRefusedWithTheCodeOfAWholeOne) {
  const std::string file = FileBytes();
  const std::string good = RequestFrame(OP_SignFile, {{file}});
  struct Case {
    const char* name;
    std::string frame;
    int code;
  };
  std::string badMark = good;
  Poke16(badMark, 4, MSG_MARK + 1);
  std::string badStamp = good;
  StoreInt32(&badStamp[6], MSG_STAMP + 1);
  std::string descriptorPastTheEnd = RequestFrame(OP_SignFile, {{file}, {"x"}});
  StoreInt32(&descriptorPastTheEnd[HeaderSize(1) + 1], 0x7FFFFF00);
  const Case cases[] = {
      {"bad mark", badMark, kMalformedRequest},
      {"bad stamp", badStamp, kMalformedRequest},
      {"wrong tag", RequestFrame(OP_SignFile, {{file, OP_SignData}}), kMalformedRequest},
      {"a parameter too many", RequestFrame(OP_SignFile, {{file}, {"x"}}), kMalformedRequest},
      {"a descriptor past the end", descriptorPastTheEnd, kMalformedRequest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto connection = Opened();
    Response response;
    ASSERT_TRUE(connection->Exchange(c.frame, &response));
    EXPECT_EQ(response.code, c.code);
    EXPECT_TRUE(connection->ClosedWithin(5000));
  }
  // The well-formed frame is signed and the connection goes on.
  auto connection = Opened();
  for (int i = 0; i < 2; ++i) {
    Response response;
    ASSERT_TRUE(connection->Exchange(good, &response));
    EXPECT_EQ(response.code, 0) << response.answer;
  }
}

// The frame memory is a megabyte: a request that needs most of it is served
// only when the stalled file left nothing held.
TEST_F(StreamedFrameTest, AFileThatStopsHalfWayIsCutOffAndLeavesNoMemoryHeld) {
  const std::string frame = RequestFrame(OP_SignFile, {{FileBytes()}});
  for (int i = 0; i < 3; ++i) {
    auto stalled = Opened();
    ASSERT_TRUE(stalled->Send(std::string_view(frame).substr(0, frame.size() / 2)));
    EXPECT_TRUE(stalled->ClosedWithin(5000));
  }
  EXPECT_NE(server_->Log().find("frame stalled"), std::string::npos) << server_->Log();

  auto connection = Opened();
  const std::string sealed =
      RequestFrame(OP_EncryptFile,
                   {{"AAAAAAAAAAAAAAAAAAAAAA=="}, {std::string(300 * 1024, 'p'), OP_EncryptData}});
  Response response;
  ASSERT_TRUE(connection->Exchange(sealed, &response));
  EXPECT_EQ(response.code, 0) << response.answer;
}

}  // namespace
}  // namespace tarsel::testing
