// The same operations on a server made with ec and with sm2 keys.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "client_session.h"

namespace tarsel::testing {
namespace {

// What differs between the key types, so that the test bodies can stay the same for both. A row
// also supplies the openssl command lines that judge the server's output independently of the
// library.
struct KeyTypeCase {
  // Given to the server as its option and used as the name of the test instance, so it must be
  // unique and made of letters and digits.
  const char* keyType;
  const char* signMethod;
  const char* certSignature;  // as information type 3 names it
  // Where false, both encrypting and decrypting are expected to answer kKeyCannotEncrypt.
  bool encrypts;
  // openssl verifying a raw signature over a file with the public key.
  const char* verifyCommand;
  // What openssl verify needs to check the certificates' signatures.
  const char* chainOptions;
};

// The command line's own default identifier is not the standard one.
constexpr char kStandardSm2Id[] = "distid:1234567812345678";

// PUB, SIG and DATA stand for file paths that the signing test fills in. SM2 mixes the signer's
// identifier into the digest, so its commands must name the same identifier the signer used;
// -rawin makes pkeyutl hash the file itself instead of taking its input as a finished digest.
const KeyTypeCase kKeyTypes[] = {
    {"ec", "SHA256withECDSA", "ecdsa-with-SHA256", false,
     "openssl dgst -sha256 -verify PUB -signature SIG DATA", ""},
    {"sm2", "SM3withSM2", "SM2-with-SM3", true,
     "openssl pkeyutl -verify -rawin -digest sm3 -pkeyopt distid:1234567812345678 -pubin -inkey "
     "PUB -sigfile SIG -in DATA",
     "-vfyopt distid:1234567812345678"},
};

// Test listings name the case rather than dump its bytes.
void PrintTo(const KeyTypeCase& c, std::ostream* os) {
  *os << c.keyType;
}

std::string Substitute(std::string command, const std::string& name, const std::string& value) {
  // Each search starts again from the beginning, so the loop ends only if `value` does not contain
  // `name`. Putting /x/sign.pub for PUB is fine, as the match is case-sensitive. A path put in
  // earlier is searched again for the later placeholders and must not contain them either.
  for (std::size_t at; (at = command.find(name)) != std::string::npos;) {
    command.replace(at, name.size(), value);
  }
  return command;
}

class KeyTypeTest : public ::testing::TestWithParam<KeyTypeCase>, protected SessionCalls {
 protected:
  // Each test gets a server of its own, made with the row's key type, and a session already open
  // on it.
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
  // A method for another kind of key is refused, and the key's own method can still be set
  // afterwards.
  EXPECT_EQ(SOF_SetSignMethod(h(), "SHA256withRSA", err()), kSignMethodNotForKey);
  EXPECT_EQ(SOF_SetSignMethod(h(), c.signMethod, err()), 0) << Err();

  const std::string cert = ServerCert(1);
  ASSERT_EQ(SOF_SignData(h(), "key type data", out(), err()), 0) << Err();
  const std::string signature = Out();
  EXPECT_EQ(SOF_VerifySignedData(h(), cert.c_str(), "key type data", signature.c_str(), err()), 0)
      << Err();
  // One letter differs from the signed text, "date" for "data", which must give a mismatch and not
  // some other error.
  EXPECT_EQ(SOF_VerifySignedData(h(), cert.c_str(), "key type date", signature.c_str(), err()),
            kSignatureMismatch);

  // The scratch files go beside the data directory, not among the server's own files.
  const std::string dir = server_->DataDir() + "/..";
  const std::string pub = dir + "/sign.pub";
  ASSERT_EQ(Shell("openssl x509 -in " + server_->DataDir() + "/sign.pem -noout -pubkey > " + pub),
            0);
  std::string command = Substitute(c.verifyCommand, "PUB", pub);
  // The library returns the signature in Base64, while openssl reads the raw bytes.
  command = Substitute(command, "SIG", WriteTemp(dir, "data.sig", Unbase64(signature)));
  command = Substitute(command, "DATA", WriteTemp(dir, "data.txt", "key type data"));
  std::string verdict;
  EXPECT_EQ(Shell(command, &verdict), 0) << command;
  // The two openssl commands word their success differently, but both messages contain "Verified".
  EXPECT_NE(verdict.find("Verified"), std::string::npos) << verdict;
}

TEST_P(KeyTypeTest, ItsCertificatesChainAndName) {
  const KeyTypeCase& c = GetParam();
  // Selector 1 is the certificate the signing test verifies with, and 2 the one the encryption
  // test seals to.
  for (int selector = 1; selector <= 4; ++selector) {
    const std::string cert = ServerCert(selector);
    EXPECT_EQ(SOF_ValidateCert(h(), cert.c_str(), err()), 0) << selector << ": " << Err();
    ASSERT_EQ(SOF_GetCertInfo(h(), cert.c_str(), 3, out(), err()), 0) << Err();
    EXPECT_EQ(Out(), c.certSignature);
  }
  const std::string& dir = server_->DataDir();
  std::string verdict;
  // openssl checks the chain to the root without the server's help. Its errors are joined to the
  // output so that a failure prints the reason.
  EXPECT_EQ(
      Shell("openssl verify " + std::string(c.chainOptions) + " -CAfile " + dir + "/root-ca.pem " +
                dir + "/sign.pem " + dir + "/encrypt.pem " + dir + "/tsa.pem 2>&1",
            &verdict),
      0)
      << verdict;
}

TEST_P(KeyTypeTest, PublicKeyEncryptionWhereTheKeyCan) {
  const KeyTypeCase& c = GetParam();
  const std::string cert = ServerCert(2);
  // The result is judged only after the branch, since the right code depends on the key type.
  const int sealed = SOF_PubKeyEncrypt(h(), cert.c_str(), "for the key", out(), err());
  if (!c.encrypts) {
    EXPECT_EQ(sealed, kKeyCannotEncrypt);
    // The input is no ciphertext at all, yet the answer names the key: the refusal does not depend
    // on what is to be decrypted.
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
  // Shows that the ciphertext, once out of Base64, is in a form openssl reads, and not merely one
  // the server can open again itself.
  EXPECT_EQ(Shell("openssl pkeyutl -decrypt -inkey " + server_->DataDir() + "/encrypt.key -in " +
                      WriteTemp(dir, "sealed.bin", Unbase64(ciphertext)),
                  &opened),
            0);
  EXPECT_EQ(opened, "for the key");
}

// Shell lines that make the SM2 CA `ca`, put it in the data directory's
// trusted/ and its CRL, signed with `crlId` and revoking serial 0x11, in crl/.
std::string ForeignCa(const std::string& dataDir, const std::string& ca, const std::string& crlId) {
  // Only the CRL takes `crlId`; the CA certificate is signed with the standard identifier, so a
  // wrong `crlId` spoils the CRL alone. The printf writes the one-line database that openssl ca
  // reads, its fields parted by tabs: R for revoked, and the serial 11 in hexadecimal, which is
  // the 0x11 given to a leaf. File names are relative, so the lines must run in the scratch
  // folder.
  return "openssl genpkey -algorithm SM2 -out " + ca + ".key\nopenssl req -x509 -new -key " + ca +
         ".key -sm3 -sigopt " + kStandardSm2Id + " -subj /CN=" + ca + " -days 5 -out " + ca +
         ".pem -addext basicConstraints=critical,CA:TRUE"
         " -addext keyUsage=critical,keyCertSign,cRLSign\n"
         "cp " +
         ca + ".pem '" + dataDir + "/trusted/'\n" +
         "printf 'R\\t361231000000Z\\t250101000000Z\\t11\\tunknown\\t/CN=x\\n' > " + ca +
         ".txt\nprintf '[ca]\\ndefault_ca = foreign\\n[foreign]\\ndatabase = " + ca +
         ".txt\\ndefault_md = sm3\\ndefault_crl_days = 2\\n' > " + ca +
         ".cnf\nopenssl ca -batch -gencrl -config " + ca + ".cnf -keyfile " + ca + ".key -cert " +
         ca + ".pem -sigopt " + crlId + " -out '" + dataDir + "/crl/" + ca + ".crl.pem'\n";
}

// Shell lines for the SM2 certificate `name` that `ca` signs with `signingId`.
std::string ForeignLeaf(const std::string& ca, const std::string& name, const std::string& serial,
                        const std::string& signingId) {
  // The request is signed with the standard identifier and checked with it through -vfyopt;
  // `signingId` affects only the CA's signature on the certificate.
  return "openssl genpkey -algorithm SM2 -out " + name + ".key\nopenssl req -new -key " + name +
         ".key -sm3 -sigopt " + kStandardSm2Id + " -subj /CN=" + name + " -out " + name +
         ".csr\nopenssl x509 -req -in " + name + ".csr -CA " + ca + ".pem -CAkey " + ca +
         ".key -set_serial " + serial + " -days 3 -sm3 -sigopt " + signingId + " -vfyopt " +
         kStandardSm2Id + " -out " + name + ".pem\n";
}

// SM2 CAs that are not the server's, trusted through trusted/ and with their
// CRLs in crl/, signing as other SM2 software does: with the standard
// identifier, but for one certificate and one CRL.
class ForeignSm2CaTest : public ::testing::Test, protected SessionCalls {
 protected:
  void TearDown() override { client_.reset(); }
};

TEST_F(ForeignSm2CaTest, ItsCertificatesValidateAndItsCrlRevokes) {
  // Well formed and as long as the standard identifier, so what fails is the signature check and
  // not the option.
  constexpr char kWrongId[] = "distid:8765432187654321";
  std::string work;
  ServerOptions options;
  options.keyType = "sm2";
  // The CAs must be in place before the server loads its trusted certificates and CRLs. `work` is
  // set here because the data directory's path is known only now, and is read again below to find
  // the certificates.
  options.beforeServe = [&](const std::string& dataDir) {
    work = dataDir + "/../foreign-ca";
    // With set -e the first command that fails ends the script, so a half-made CA shows up as a
    // failed script with its log.
    const std::string script =
        "set -e; mkdir -p '" + work + "' '" + dataDir + "/trusted' '" + dataDir + "/crl'; cd '" +
        work + "'\n" + ForeignCa(dataDir, "ca", kStandardSm2Id) +
        ForeignLeaf("ca", "valid", "0x10", kStandardSm2Id) +
        ForeignLeaf("ca", "revoked", "0x11", kStandardSm2Id) +
        ForeignLeaf("ca", "wrong-id", "0x12", kWrongId) + ForeignCa(dataDir, "other-ca", kWrongId) +
        ForeignLeaf("other-ca", "wrong-id-crl", "0x10", kStandardSm2Id);
    std::string log;
    ASSERT_EQ(Shell("(" + script + ") 2>&1", &log), 0) << log;
  };
  ServerProcess server(options);
  OpenSession(server);

  // The last two rows tell a bad certificate signature from a bad CRL signature. "wrong-id-crl" is
  // itself correctly signed and its serial 0x10 is not the revoked 0x11, so its failure comes from
  // the CRL: one that does not verify fails the validation instead of being passed over.
  const struct {
    const char* name;
    int code;
  } cases[] = {{"valid", 0},
               {"revoked", kRevoked},
               {"wrong-id", kBadCertSignature},
               {"wrong-id-crl", kValidationFailed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cert = ReadFile(work + "/" + c.name + ".pem");
    ASSERT_FALSE(cert.empty());
    EXPECT_EQ(SOF_ValidateCert(h(), cert.c_str(), err()), c.code) << Err();
  }
}

// The lambda names each instance after its key type, so a listing shows ec and sm2 in place of
// index numbers.
INSTANTIATE_TEST_SUITE_P(, KeyTypeTest, ::testing::ValuesIn(kKeyTypes),
                         [](const ::testing::TestParamInfo<KeyTypeCase>& param) {
                           return std::string(param.param.keyType);
                         });

}  // namespace
}  // namespace tarsel::testing
