// The same operations on a server made with ec and with sm2 keys.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "client_session.h"

namespace tarsel::testing {
namespace {

struct KeyTypeCase {
  const char* keyType;
  const char* signMethod;
  const char* certSignature;  // as information type 3 names it
  bool encrypts;
  // openssl verifying a raw signature over a file with the public key.
  const char* verifyCommand;
};

const KeyTypeCase kKeyTypes[] = {
    {"ec", "SHA256withECDSA", "ecdsa-with-SHA256", false,
     "openssl dgst -sha256 -verify PUB -signature SIG DATA"},
    {"sm2", "SM3withSM2", "SM2-with-SM3", true,
     // The command line's own default identifier is not the standard one.
     "openssl pkeyutl -verify -rawin -digest sm3 -pkeyopt distid:1234567812345678 -pubin -inkey "
     "PUB -sigfile SIG -in DATA"},
};

// Test listings name the case rather than dump its bytes.
void PrintTo(const KeyTypeCase& c, std::ostream* os) {
  *os << c.keyType;
}

std::string Substitute(std::string command, const std::string& name, const std::string& value) {
  for (std::size_t at; (at = command.find(name)) != std::string::npos;) {
    command.replace(at, name.size(), value);
  }
  return command;
}

class KeyTypeTest : public ::testing::TestWithParam<KeyTypeCase>, protected SessionCalls {
 protected:
  void SetUp() override {
    ServerOptions options;
    options.keyType = GetParam().keyType;
    server_ = std::make_unique<ServerProcess>(options);
    OpenSession(*server_);
  }
  // The session closes before its server stops.
  void TearDown() override { client_.reset(); }

  std::unique_ptr<ServerProcess> server_;
};

TEST_P(KeyTypeTest, SignsWithTheMethodOfItsKey) {
  const KeyTypeCase& c = GetParam();
  ASSERT_EQ(SOF_GetSignMethod(h(), out(), err()), 0);
  EXPECT_EQ(Out(), c.signMethod);
  EXPECT_EQ(SOF_SetSignMethod(h(), "SHA256withRSA", err()), kSignMethodNotForKey);
  EXPECT_EQ(SOF_SetSignMethod(h(), c.signMethod, err()), 0) << Err();

  const std::string cert = ServerCert(1);
  ASSERT_EQ(SOF_SignData(h(), "key type data", out(), err()), 0) << Err();
  const std::string signature = Out();
  EXPECT_EQ(SOF_VerifySignedData(h(), cert.c_str(), "key type data", signature.c_str(), err()), 0)
      << Err();
  EXPECT_EQ(SOF_VerifySignedData(h(), cert.c_str(), "key type date", signature.c_str(), err()),
            kSignatureMismatch);

  const std::string dir = server_->DataDir() + "/..";
  const std::string pub = dir + "/sign.pub";
  ASSERT_EQ(Shell("openssl x509 -in " + server_->DataDir() + "/sign.pem -noout -pubkey > " + pub),
            0);
  std::string command = Substitute(c.verifyCommand, "PUB", pub);
  command = Substitute(command, "SIG", WriteTemp(dir, "data.sig", Unbase64(signature)));
  command = Substitute(command, "DATA", WriteTemp(dir, "data.txt", "key type data"));
  std::string verdict;
  EXPECT_EQ(Shell(command, &verdict), 0) << command;
  EXPECT_NE(verdict.find("Verified"), std::string::npos) << verdict;
}

TEST_P(KeyTypeTest, ItsCertificatesChainAndName) {
  const KeyTypeCase& c = GetParam();
  for (int selector = 1; selector <= 4; ++selector) {
    const std::string cert = ServerCert(selector);
    EXPECT_EQ(SOF_ValidateCert(h(), cert.c_str(), err()), 0) << selector << ": " << Err();
    ASSERT_EQ(SOF_GetCertInfo(h(), cert.c_str(), 3, out(), err()), 0) << Err();
    EXPECT_EQ(Out(), c.certSignature);
  }
}

TEST_P(KeyTypeTest, PublicKeyEncryptionWhereTheKeyCan) {
  const KeyTypeCase& c = GetParam();
  const std::string cert = ServerCert(2);
  const int sealed = SOF_PubKeyEncrypt(h(), cert.c_str(), "for the key", out(), err());
  if (!c.encrypts) {
    EXPECT_EQ(sealed, kKeyCannotEncrypt);
    EXPECT_EQ(SOF_PriKeyDecrypt(h(), Base64("anything").c_str(), out(), err()), kKeyCannotEncrypt);
    return;
  }
  ASSERT_EQ(sealed, 0) << Err();
  const std::string ciphertext = Out();
  ASSERT_EQ(SOF_PriKeyDecrypt(h(), ciphertext.c_str(), out(), err()), 0) << Err();
  EXPECT_EQ(Out(), "for the key");

  // openssl decrypts it with the encryption key.
  const std::string dir = server_->DataDir() + "/..";
  std::string opened;
  EXPECT_EQ(Shell("openssl pkeyutl -decrypt -inkey " + server_->DataDir() + "/encrypt.key -in " +
                      WriteTemp(dir, "sealed.bin", Unbase64(ciphertext)),
                  &opened),
            0);
  EXPECT_EQ(opened, "for the key");
}

INSTANTIATE_TEST_SUITE_P(, KeyTypeTest, ::testing::ValuesIn(kKeyTypes),
                         [](const ::testing::TestParamInfo<KeyTypeCase>& param) {
                           return std::string(param.param.keyType);
                         });

}  // namespace
}  // namespace tarsel::testing
