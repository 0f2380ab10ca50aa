#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "loaded_library.h"
#include "opened_handle.h"
#include "wine_test_support.h"

namespace tarsel::wine {
namespace {

std::string ServerAddress() {
  return "tls://127.0.0.1:" + Setting("TARSEL_SERVER_PORT");
}

// Holds TARSEL_CA_FILE at a value for one scope, as the library reads it at
// each open.
class TrustFile {
 public:
  explicit TrustFile(const std::string& path) : kept_(Setting("TARSEL_CA_FILE")) {
    SetEnvironmentVariableA("TARSEL_CA_FILE", path.c_str());
  }
  ~TrustFile() { SetEnvironmentVariableA("TARSEL_CA_FILE", kept_.c_str()); }

 private:
  std::string kept_;
};

// Whether a session opens at `address` with the server's token (it is closed
// again at once); the open's code and text where it does not.
::testing::AssertionResult Opens(const std::string& address) {
  const auto open = TARSEL_DLL_FUNCTION(SOF_OpenPKIServer);
  const auto close = TARSEL_DLL_FUNCTION(SOF_ClosePKIServer);
  if (!open || !close) return ::testing::AssertionFailure() << "the DLL lacks the open or close";
  PKIServerHandle handle = nullptr;
  CallerBuffer error;
  const int code =
      open(address.c_str(), Setting("TARSEL_SERVER_TOKEN").c_str(), &handle, error.bytes);
  close(&handle);
  if (code == RC_OK) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "open gave " << code << ": " << error.bytes;
}

// Room for base64 certificates and signatures, which outgrow CallerBuffer.
struct LargeBuffer {
  std::vector<char> bytes = std::vector<char>(16384, kUntouched);
  char* data() { return bytes.data(); }
  std::string Text() const { return std::string(bytes.data()); }
};

class Tls : public OpenedHandleTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Setting("TARSEL_SERVER_PORT").empty()) << "run through run_against_server.sh";
    Open(ServerAddress(), Setting("TARSEL_SERVER_TOKEN"));
  }
};

constexpr char kKey[] = "AAECAwQFBgcICQoLDA0ODw==";

// A signature made and checked by the server: the text and verify shapes,
// both directions of the session, several records each way.
TEST_F(Tls, SignatureIsMadeAndCheckedOverTheSystemsTls) {
  const auto getCertificate = TARSEL_DLL_FUNCTION(SOF_GetServerCertificate);
  const auto signData = TARSEL_DLL_FUNCTION(SOF_SignData);
  const auto verify = TARSEL_DLL_FUNCTION(SOF_VerifySignedData);
  ASSERT_TRUE(getCertificate && signData && verify);

  LargeBuffer certificate, signature;
  CallerBuffer error;
  ASSERT_EQ(getCertificate(handle_, 1, certificate.data(), error.bytes), RC_OK);
  ASSERT_EQ(signData(handle_, "over schannel", signature.data(), error.bytes), RC_OK);
  EXPECT_GT(signature.Text().size(), 300u);

  EXPECT_EQ(verify(handle_, certificate.data(), "over schannel", signature.data(), error.bytes),
            RC_OK);
  CallerBuffer failure;
  EXPECT_NE(verify(handle_, certificate.data(), "over schannel!", signature.data(), failure.bytes),
            RC_OK);
  EXPECT_FALSE(failure.UntouchedFrom(0));
}

// The certificate names localhost, matched by the system's SSL policy, and
// 127.0.0.1, matched by the library's own check of its IP entries.
TEST(TlsOpen, MatchesTheHostByNameOrAddress) {
  for (const char* host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    EXPECT_TRUE(Opens(std::string("tls://") + host + ":" + Setting("TARSEL_SERVER_PORT")));
  }
}

// The root is found by its bytes among every certificate of the file.
TEST(TlsOpen, TrustsARootThatIsNotTheFilesFirst) {
  TrustFile trust(Setting("TARSEL_BOTH_CA_FILE"));
  EXPECT_TRUE(Opens(ServerAddress()));
}

// Bytes and file shapes round trip through the server's cipher; the file is
// larger than a TLS record, so sends are cut and receives reassembled.
TEST_F(Tls, DataAndFilesRoundTripThroughTheServersCipher) {
  const auto encryptData = TARSEL_DLL_FUNCTION(SOF_EncryptData);
  const auto decryptData = TARSEL_DLL_FUNCTION(SOF_DecryptData);
  const auto encryptFile = TARSEL_DLL_FUNCTION(SOF_EncryptFile);
  const auto decryptFile = TARSEL_DLL_FUNCTION(SOF_DecryptFile);
  ASSERT_TRUE(encryptData && decryptData && encryptFile && decryptFile);

  LargeBuffer ciphertext, plaintext;
  CallerBuffer error;
  ASSERT_EQ(encryptData(handle_, kKey, "plain words", ciphertext.data(), error.bytes), RC_OK);
  ASSERT_EQ(decryptData(handle_, kKey, ciphertext.data(), plaintext.data(), error.bytes), RC_OK);
  EXPECT_EQ(std::string(plaintext.data(), 12), std::string("plain words\0", 12));

  std::string content;
  for (int i = 0; i < 100000; ++i) content += static_cast<char>(i * 7 % 256);
  const std::string input = File("tls-input");
  const std::string encrypted = File("tls-encrypted");
  const std::string decrypted = File("tls-decrypted");
  ASSERT_TRUE(WriteWholeFile(input, content));
  ASSERT_EQ(encryptFile(handle_, kKey, input.c_str(), encrypted.c_str(), error.bytes), RC_OK);
  ASSERT_EQ(decryptFile(handle_, kKey, encrypted.c_str(), decrypted.c_str(), error.bytes), RC_OK);
  std::string back;
  ASSERT_TRUE(ReadWholeFile(decrypted, &back));
  EXPECT_EQ(back.size(), content.size());
  EXPECT_TRUE(back == content);
}

// What a client must not trust is refused with 102 and the reason. The
// listeners on 127.0.0.2 to .4 have certificates from the trusted root that
// do not name their address, have expired, or are not yet valid; the one on
// 127.0.0.1 names localhost in its subject alone beside an IP entry. Those
// on .5 and .6 send chains to roots of their own: a copy of the trusted
// root's subject, serial and key identifier over another key, and a root of
// another name.
TEST(TlsRefusal, AServerTheClientCannotVerifyIsRefusedWithItsReason) {
  const auto open = TARSEL_DLL_FUNCTION(SOF_OpenPKIServer);
  ASSERT_NE(open, nullptr);
  ASSERT_FALSE(Setting("TARSEL_SERVER_PORT").empty()) << "run through run_against_server.sh";
  const struct {
    const char* name;
    std::string trustFile;
    const char* host;
    // The setting that names the listener's port.
    const char* portSetting;
    const wchar_t* text;
  } cases[] = {
      {"another root", Setting("TARSEL_OTHER_CA_FILE"), "127.0.0.1", "TARSEL_SERVER_PORT",
       L"服务器证书不受信任"},
      {"no trust file", "Z:\\nonexistent\\roots.pem", "127.0.0.1", "TARSEL_SERVER_PORT",
       L"CA证书文件无法读取"},
      {"another address", Setting("TARSEL_CA_FILE"), "127.0.0.2", "TARSEL_SERVER_OTHER_PORT",
       L"服务器证书与主机不符"},
      {"expired", Setting("TARSEL_CA_FILE"), "127.0.0.3", "TARSEL_SERVER_EXPIRED_PORT",
       L"服务器证书已过期或尚未生效"},
      {"not yet valid", Setting("TARSEL_CA_FILE"), "127.0.0.4", "TARSEL_SERVER_NOT_YET_VALID_PORT",
       L"服务器证书已过期或尚未生效"},
      {"a name only in the subject", Setting("TARSEL_CA_FILE"), "localhost",
       "TARSEL_SERVER_SUBJECT_NAME_PORT", L"服务器证书与主机不符"},
      {"a forged root", Setting("TARSEL_CA_FILE"), "127.0.0.5", "TARSEL_SERVER_FORGED_ROOT_PORT",
       L"服务器证书不受信任"},
      {"a root of another name", Setting("TARSEL_CA_FILE"), "127.0.0.6",
       "TARSEL_SERVER_ANOTHER_ROOT_PORT", L"服务器证书不受信任"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrustFile trust(c.trustFile);
    const std::string address = std::string("tls://") + c.host + ":" + Setting(c.portSetting);
    PKIServerHandle handle = nullptr;
    CallerBuffer error;
    EXPECT_EQ(open(address.c_str(), Setting("TARSEL_SERVER_TOKEN").c_str(), &handle, error.bytes),
              RC_CONNECT);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(std::string(error.bytes), Gbk(c.text));
  }
}

// The peer sends its handshake a byte every 2 s, each within one wait,
// and closes after 24 s: the open's 15 s bound the whole handshake, so the
// open ends by its time-out, not by the close.
TEST(TlsDeadline, BoundsAHandshakeThatTricklesIn) {
  const auto open = TARSEL_DLL_FUNCTION(SOF_OpenPKIServer);
  ASSERT_NE(open, nullptr);
  const std::string address = "tls://127.0.0.1:" + Setting("TARSEL_TRICKLE_PORT");
  PKIServerHandle handle = nullptr;
  CallerBuffer error;
  EXPECT_EQ(open(address.c_str(), "token", &handle, error.bytes), RC_CONNECT);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(std::string(error.bytes), Gbk(L"TLS握手超时"));
}

}  // namespace
}  // namespace tarsel::wine
