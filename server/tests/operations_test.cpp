// Opcodes 2 to 23 through the library's exports against a started server
// with rsa keys, in files or, with TARSEL_TEST_KEYS=pkcs11, in a token.
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "client_session.h"
#include "test_certificates.h"

namespace tarsel::testing {
namespace {

// The CRL lists this serial and the revoked case is issued with it, so both must use the same
// constant. A certificate issued by the root under this number for another case would come back as
// revoked instead of showing its own result.
constexpr long kRevokedSerial = 4242;

// YYYYMMDDHHMMSSZ
bool IsTime(const std::string& text) {
  if (text.size() != 15 || text.back() != 'Z') return false;
  for (std::size_t i = 0; i < 14; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

class OperationsTest : public ::testing::Test, protected SessionCalls {
 protected:
  static void SetUpTestSuite() {
    ServerOptions options;
    // A CRL makes validation check revocation; trusted/ adds a CA of
    // another maker, which has no CRL here.
    options.beforeServe = [](const std::string& dataDir) {
      ::mkdir((dataDir + "/crl").c_str(), 0700);
      // Puts the revoked serial on the root's list before the server is used. The validation test
      // later issues a certificate with that serial.
      WriteCrl(dataDir, dataDir + "/crl/root.crl.pem", kRevokedSerial);
      ::mkdir((dataDir + "/trusted").c_str(), 0700);
      IssueOptions selfSigned;
      selfSigned.selfSigned = true;
      // The lambda captures nothing, so the certificate goes into a static member.
      // ValidationNamesEachReason must present this very certificate, not another self-signed one,
      // to show that its place in trusted/ is what makes it accepted.
      trustedCert_ = IssueCertificate(dataDir, selfSigned);
      WriteTemp(dataDir + "/trusted", "other-ca.pem", trustedCert_);
    };
    server_ = new ServerProcess(options);
  }
  static void TearDownTestSuite() {
    // The static pointer owns the server, so it lives from the suite's setup to here rather than
    // for one test.
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    OpenSession(*server_);
    // The parent of the data directory, so test files do not mix with the server's own. It is the
    // same directory for every test in the suite, so a file name used twice is written over.
    scratch_ = server_->DataDir() + "/..";
  }

  // Gives the answer on success and the error text on failure, in the same return value. The two
  // can only be told apart through *code, which is set on each call, so callers that expect a
  // failure look there and not at the text.
  std::string Info(const std::string& cert, int type, int* code) {
    *code = SOF_GetCertInfo(h(), cert.c_str(), type, out(), err());
    return *code == 0 ? Out() : Err();
  }

  // A key the server neither signs nor encrypts with.
  std::string Ed25519Certificate() {
    const std::string path = scratch_ + "/ed25519.pem";
    EXPECT_EQ(Shell("openssl req -x509 -newkey ed25519 -nodes -keyout " + scratch_ +
                    "/ed25519.key -subj /CN=ed25519 -days 2 -out " + path),
              0);
    return ReadFile(path);
  }

  static ServerProcess* server_;
  static std::string trustedCert_;
  std::string scratch_;
};

ServerProcess* OperationsTest::server_ = nullptr;
std::string OperationsTest::trustedCert_;

TEST_F(OperationsTest, SignMethodIsPerConnectionAndMustFitTheKey) {
  ASSERT_EQ(SOF_GetSignMethod(h(), out(), err()), 0) << Err();
  EXPECT_EQ(Out(), "SHA256withRSA");

  // Two different refusals: a name that is not known at all, and below it two known methods whose
  // key type is not the server's RSA. Callers can tell a wrong name from a wrong key by the code.
  EXPECT_EQ(SOF_SetSignMethod(h(), "MD5withRSA", err()), kUnknownSignMethod);
  EXPECT_NE(Err().find("unknown sign method"), std::string::npos) << Err();
  EXPECT_EQ(SOF_SetSignMethod(h(), "SHA256withECDSA", err()), kSignMethodNotForKey);
  EXPECT_EQ(SOF_SetSignMethod(h(), "SM3withSM2", err()), kSignMethodNotForKey);
  EXPECT_EQ(SOF_SetSignMethod(h(), "SHA256withRSA", err()), 0) << Err();
  ASSERT_EQ(SOF_GetSignMethod(h(), out(), err()), 0);
  EXPECT_EQ(Out(), "SHA256withRSA");
}

TEST_F(OperationsTest, EncryptMethodIsPerConnection) {
  ASSERT_EQ(SOF_GetEncryptMethod(h(), out(), err()), 0) << Err();
  EXPECT_EQ(Out(), "SM4-CBC");
  // Each method is set and then read back. The list ends with the default, after the others, so
  // returning to SM4-CBC is covered too.
  for (const char* method : {"AES-128-CBC", "AES-256-CBC", "AES-256-GCM", "SM4-CBC"}) {
    ASSERT_EQ(SOF_SetEncryptMethod(h(), method, err()), 0) << method << ": " << Err();
    ASSERT_EQ(SOF_GetEncryptMethod(h(), out(), err()), 0);
    EXPECT_EQ(Out(), method);
  }
  EXPECT_EQ(SOF_SetEncryptMethod(h(), "DES-CBC", err()), kUnknownEncryptMethod);
  // Method names are matched with their case: the lower-case form of a name accepted above is
  // unknown.
  EXPECT_EQ(SOF_SetEncryptMethod(h(), "aes-128-cbc", err()), kUnknownEncryptMethod);

  // Another connection keeps its own default.
  ASSERT_EQ(SOF_SetEncryptMethod(h(), "AES-256-GCM", err()), 0);
  // Opened after the first session has switched to GCM, so a setting kept for the whole server
  // would show up here in place of SM4-CBC.
  ClientSession other(*server_);
  ASSERT_EQ(other.openCode(), 0);
  ASSERT_EQ(SOF_GetEncryptMethod(other.handle(), other.Output(), other.Error()), 0);
  EXPECT_EQ(other.OutputText(), "SM4-CBC");
}

TEST_F(OperationsTest, ServerCertificatesBySelector) {
  const struct {
    int selector;
    const char* file;
  } kCases[] = {{1, "sign.pem"}, {2, "encrypt.pem"}, {3, "tsa.pem"}, {4, "root-ca.pem"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.selector);
    const std::string cert = ServerCert(c.selector);
    // The same certificate as the data directory's file, as base64 DER.
    std::string der;
    ASSERT_EQ(
        Shell("openssl x509 -in " + server_->DataDir() + "/" + c.file + " -outform DER", &der), 0);
    EXPECT_EQ(cert, Base64(der));
  }
  // The valid selectors are 1 to 4; these are the values just outside both ends and a negative
  // one.
  for (int selector : {0, 5, -1}) {
    EXPECT_EQ(SOF_GetServerCertificate(h(), selector, out(), err()), kBadSelector) << selector;
  }
}

TEST_F(OperationsTest, ServerCertificateParsesWithOpenSsl) {
  // The answer is base64, so it is decoded first and openssl gets the bare DER bytes.
  const std::string path = WriteTemp(scratch_, "sign.der", Unbase64(ServerCert(1)));
  std::string subject;
  ASSERT_EQ(Shell("openssl x509 -inform DER -in " + path + " -noout -subject", &subject), 0);
  EXPECT_NE(subject.find("subject="), std::string::npos);
  std::string issuer;
  ASSERT_EQ(Shell("openssl x509 -inform DER -in " + path + " -noout -issuer", &issuer), 0);
  std::string rootSubject;
  ASSERT_EQ(Shell("openssl x509 -in " + server_->DataDir() + "/root-ca.pem -noout -subject",
                  &rootSubject),
            0);
  // The two lines differ in their labels, issuer and subject, so the comparison starts at the
  // first equals sign. What follows is the name itself, and equal names mean that the root issued
  // the signing certificate.
  EXPECT_EQ(issuer.substr(issuer.find('=')), rootSubject.substr(rootSubject.find('=')));
}

TEST_F(OperationsTest, RandomDataOfTheAskedLength) {
  // The smallest length, a usual key size and the largest one allowed. The largest answer is the
  // longest text: 65536 bytes become 21846 groups of four, 87384 base64 characters, and the output
  // buffer has to hold them.
  for (int length : {1, 32, 65536}) {
    ASSERT_EQ(SOF_GenRandom(h(), length, out(), err()), 0) << length << ": " << Err();
    EXPECT_EQ(Unbase64(Out()).size(), static_cast<std::size_t>(length));
  }
  ASSERT_EQ(SOF_GenRandom(h(), 32, out(), err()), 0);
  // Copied before the next call overwrites the buffer. Two draws of 32 bytes agree by chance once
  // in 2^256, so equal answers mean a repeating source.
  const std::string first = Out();
  ASSERT_EQ(SOF_GenRandom(h(), 32, out(), err()), 0);
  EXPECT_NE(Out(), first);
  // One byte over the limit is refused with a code of its own, not shortened to fit.
  EXPECT_EQ(SOF_GenRandom(h(), 65537, out(), err()), kBadRandomLength);
}

TEST_F(OperationsTest, CertificateInformationByType) {
  const std::string cert = ServerCert(3);
  const std::string root = ServerCert(4);
  const std::string pemPath = server_->DataDir() + "/tsa.pem";
  std::string serial;
  ASSERT_EQ(Shell("openssl x509 -in " + pemPath + " -noout -serial", &serial), 0);
  std::string publicKey;
  ASSERT_EQ(Shell("openssl x509 -in " + pemPath +
                      " -noout -pubkey | openssl pkey -pubin "
                      "-outform DER",
                  &publicKey),
            0);

  int code = 0;
  EXPECT_EQ(Info(cert, 1, &code), "3");
  const std::string hex = Info(cert, 2, &code);
  EXPECT_EQ(code, 0);
  // openssl prints serial=HEX in upper case.
  EXPECT_TRUE(strcasecmp(("serial=" + hex + "\n").c_str(), serial.c_str()) == 0)
      << hex << " vs " << serial;
  EXPECT_NE(Info(cert, 3, &code).find("sha256"), std::string::npos);
  EXPECT_TRUE(IsTime(Info(cert, 5, &code)));
  EXPECT_TRUE(IsTime(Info(cert, 6, &code)));
  EXPECT_LT(Info(cert, 5, &code), Info(cert, 6, &code));
  EXPECT_EQ(Info(cert, 8, &code), Base64(publicKey));
  const std::string cn = Info(cert, 21, &code);
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(cn.empty());
  EXPECT_NE(Info(cert, 7, &code).find(cn), std::string::npos);
  EXPECT_NE(Info(cert, 4, &code).find(Info(cert, 31, &code)), std::string::npos);
  EXPECT_NE(Info(cert, 42, &code).find("Time Stamping"), std::string::npos);
  EXPECT_NE(Info(cert, 9, &code).find("Time Stamping"), std::string::npos);
  EXPECT_NE(Info(cert, 46, &code).find("127.0.0.1"), std::string::npos);
  Info(cert, 43, &code);
  EXPECT_EQ(code, 0);

  // PEM travels as well as base64 DER.
  EXPECT_EQ(Info(ReadFile(pemPath), 21, &code), cn);
  EXPECT_EQ(code, 0);

  const struct {
    std::string cert;
    int type;
    int code;
  } kFailures[] = {
      {cert, 0, kInfoUnknownType},
      {cert, 10, kInfoUnknownType},
      {cert, 99, kInfoUnknownType},
      {root, 42, kInfoAbsent},
      {root, 46, kInfoAbsent},
      {"not a certificate", 1, kCertMalformed},
      {Base64("\x30\x03\x02\x01\x01"), 1, kCertMalformed},
      {cert.substr(0, cert.size() / 2), 1, kCertMalformed},
  };
  for (const auto& c : kFailures) {
    SCOPED_TRACE(c.type);
    Info(c.cert, c.type, &code);
    EXPECT_EQ(code, c.code) << Err();
  }
}

TEST_F(OperationsTest, CertificateInformationByOid) {
  const std::string cert = ServerCert(3);
  int code = 0;
  const std::string cn = Info(cert, 21, &code);
  // The object identifier may name a subject attribute or an extension, and one call looks up
  // both. A well-formed identifier that is not in the certificate is absent, while text that does
  // not parse as one is a bad identifier.
  const struct {
    const char* oid;
    int code;
    std::string contains;
  } kCases[] = {
      {"2.5.4.3", 0, cn},                 // subject CN
      {"2.5.29.37", 0, "Time Stamping"},  // extended key usage
      {"1.2.3.4.5", kInfoAbsent, ""},     // neither extension nor attribute
      {"not.an.oid", kBadOid, ""},
      {"", kBadOid, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.oid);
    const int result = SOF_GetCertInfoByOid(h(), cert.c_str(), c.oid, out(), err());
    EXPECT_EQ(result, c.code) << Err();
    // The output is read only after success; a failing row has no answer to search.
    if (result == 0) {
      EXPECT_NE(Out().find(c.contains), std::string::npos) << Out();
    }
  }
  // The identifier is one that worked above, so the certificate is the only thing wrong and the
  // code has to say so.
  EXPECT_EQ(SOF_GetCertInfoByOid(h(), "garbage", "2.5.4.3", out(), err()), kCertMalformed);
}

// Each issued certificate departs from a good one in a single way, so the code can only come from
// that departure. The row issued with default options is the control: it shows that the issuing
// helper makes certificates that pass.
TEST_F(OperationsTest, ValidationNamesEachReason) {
  const std::string dataDir = server_->DataDir();
  auto issue = [&](IssueOptions options) { return IssueCertificate(dataDir, options); };
  IssueOptions expired;
  // The window closed a day ago, and the one below opens in two days. Whole days keep small clock
  // differences between issuer and server from changing the result.
  expired.notBeforeDays = -30;
  expired.notAfterDays = -1;
  IssueOptions notYet;
  notYet.notBeforeDays = 2;
  notYet.notAfterDays = 30;
  IssueOptions forged;
  forged.forged = true;
  IssueOptions foreign;
  // Made with the same option as the certificate in trusted/, but never put there. The pair shows
  // that being self-signed is not what decides: one is untrusted, the other accepted.
  foreign.selfSigned = true;
  IssueOptions revoked;
  revoked.serial = kRevokedSerial;

  const struct {
    const char* name;
    std::string cert;
    int code;
  } kCases[] = {
      {"signing", ServerCert(1), 0},
      {"root", ServerCert(4), 0},
      {"issued by the root", issue({}), 0},
      {"expired", issue(expired), kExpired},
      {"not yet valid", issue(notYet), kNotYetValid},
      {"forged signature", issue(forged), kBadCertSignature},
      {"unknown issuer", issue(foreign), kUntrusted},
      {"in trusted/, no CRL for it", trustedCert_, 0},
      {"revoked", issue(revoked), kRevoked},
      {"malformed", "MIIB", kCertMalformed},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // An empty certificate would be judged as malformed rather than for the reason the row names,
    // so the test stops here.
    ASSERT_FALSE(c.cert.empty());
    EXPECT_EQ(SOF_ValidateCert(h(), c.cert.c_str(), err()), c.code) << Err();
  }
}

TEST_F(OperationsTest, SignDataVerifiesAndRefusesChanges) {
  const std::string cert = ServerCert(1);
  ASSERT_EQ(SOF_SignData(h(), "pay 100 to alice", out(), err()), 0) << Err();
  const std::string signature = Out();
  // An RSA signature is as long as the modulus: 2048 bits make 256 bytes, whatever the length of
  // the data.
  EXPECT_EQ(Unbase64(signature).size(), 256u);

  // Starts from one good signature and changes one input per row. The changed signature keeps the
  // right length of 256 bytes, so it gets past decoding and fails as a mismatch, while text that
  // is not base64 is malformed. The Ed25519 row fails on the key type, as the session's method is
  // SHA256withRSA.
  const struct {
    const char* name;
    std::string cert;
    const char* data;
    std::string signature;
    int code;
  } kCases[] = {
      {"as signed", cert, "pay 100 to alice", signature, 0},
      {"changed data", cert, "pay 900 to alice", signature, kSignatureMismatch},
      {"other signer", ServerCert(2), "pay 100 to alice", signature, kSignatureMismatch},
      {"changed signature", cert, "pay 100 to alice", Base64(std::string(256, 'x')),
       kSignatureMismatch},
      {"signature not base64", cert, "pay 100 to alice", "***", kSignatureMalformed},
      {"certificate malformed", "xyz", "pay 100 to alice", signature, kCertMalformed},
      {"Ed25519 certificate", Ed25519Certificate(), "pay 100 to alice", signature,
       kSignMethodNotForKey},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SOF_VerifySignedData(h(), c.cert.c_str(), c.data, c.signature.c_str(), err()), c.code)
        << Err();
  }
}

// Verifying with a separate implementation catches a mistake that the server would make alike when
// signing and when verifying. By default dgst checks RSA signatures with PKCS #1 v1.5 padding, so
// the padding is pinned as well as the digest.
TEST_F(OperationsTest, SignDataVerifiesWithOpenSsl) {
  const std::string data = "signed for the openssl command line";
  ASSERT_EQ(SOF_SignData(h(), data.c_str(), out(), err()), 0) << Err();
  const std::string signature = WriteTemp(scratch_, "data.sig", Unbase64(Out()));
  // The file holds exactly the signed bytes. A newline added at the end would change the digest
  // and fail the verification.
  const std::string dataPath = WriteTemp(scratch_, "data.txt", data);
  const std::string key = scratch_ + "/sign.pub";
  ASSERT_EQ(Shell("openssl x509 -in " + server_->DataDir() + "/sign.pem -noout -pubkey > " + key),
            0);
  std::string verdict;
  EXPECT_EQ(
      Shell("openssl dgst -sha256 -verify " + key + " -signature " + signature + " " + dataPath,
            &verdict),
      0);
  EXPECT_EQ(verdict, "Verified OK\n");
}

TEST_F(OperationsTest, SignFileAnswersNulTerminatedAndVerifiesAsTheFile) {
  std::string bytes = "file\0with\0NUL bytes\n";
  bytes.append(100000, '\xfe');
  const std::string path = WriteTemp(scratch_, "input.bin", bytes);
  ASSERT_EQ(SOF_SignFile(h(), path.c_str(), out(), err()), 0) << Err();
  // Only the NUL the server adds ends the unterminated copy.
  const std::string signature = Out();
  // The failure message is cut to 400 characters, as a copy with no NUL of its own could run on
  // into the rest of the buffer.
  ASSERT_EQ(Unbase64(signature).size(), 256u) << signature.substr(0, 400);

  EXPECT_EQ(
      SOF_VerifySignedFile(h(), ServerCert(1).c_str(), path.c_str(), signature.c_str(), err()), 0)
      << Err();
  // Turns the e of "file" into a capital. The length stays the same, so only the content can give
  // the change away.
  bytes[3] = 'E';
  const std::string changed = WriteTemp(scratch_, "changed.bin", bytes);
  EXPECT_EQ(
      SOF_VerifySignedFile(h(), ServerCert(1).c_str(), changed.c_str(), signature.c_str(), err()),
      kSignatureMismatch);

  // A file signature over text bytes is the data signature over that text.
  const std::string text = WriteTemp(scratch_, "text.txt", "same bytes");
  ASSERT_EQ(SOF_SignFile(h(), text.c_str(), out(), err()), 0);
  EXPECT_EQ(SOF_VerifySignedData(h(), ServerCert(1).c_str(), "same bytes", Out().c_str(), err()), 0)
      << Err();
}

// Sizes in bytes. Encrypted data is laid out as IV, body, tag, and the tests cut it at these
// offsets.
struct CipherCase {
  const char* method;
  std::size_t keySize;
  std::size_t ivSize;
  // Zero for CBC, which has no tag. The round-trip test also reads it as the mode: zero means a
  // padded body, any other value a body as long as the plaintext.
  std::size_t tagSize;
};

const CipherCase kCiphers[] = {
    {"SM4-CBC", 16, 16, 0},
    {"AES-128-CBC", 16, 16, 0},
    {"AES-256-CBC", 32, 16, 0},
    {"AES-256-GCM", 32, 12, 16},
};

TEST_F(OperationsTest, EncryptDataRoundTripsUnderEveryMethod) {
  const std::string plaintext = "attack at dawn, 17 bytes+";
  for (const CipherCase& c : kCiphers) {
    SCOPED_TRACE(c.method);
    ASSERT_EQ(SOF_SetEncryptMethod(h(), c.method, err()), 0) << Err();
    const std::string key = Base64(std::string(c.keySize, '\x11'));
    ASSERT_EQ(SOF_EncryptData(h(), key.c_str(), plaintext.c_str(), out(), err()), 0) << Err();
    const std::string sealed = Out();
    const std::string raw = Unbase64(sealed);
    // CBC padding always adds 1 to 16 bytes, so a plaintext that already fills its blocks gains a
    // whole one; hence the + 1 after the division. Here 25 bytes give (25 / 16 + 1) * 16 = 32, and
    // 48 with the IV. GCM does not pad: 12 + 25 + 16 = 53.
    const std::size_t body = c.tagSize != 0 ? plaintext.size() : (plaintext.size() / 16 + 1) * 16;
    EXPECT_EQ(raw.size(), c.ivSize + body + c.tagSize);

    ASSERT_EQ(SOF_EncryptData(h(), key.c_str(), plaintext.c_str(), out(), err()), 0);
    // The same key and text give another result, and the first one, copied above, still decrypts
    // below because its IV travels with it.
    EXPECT_NE(Out(), sealed) << "a fresh IV each time";

    ASSERT_EQ(SOF_DecryptData(h(), key.c_str(), sealed.c_str(), out(), err()), 0) << Err();
    EXPECT_EQ(Out(), plaintext);

    // One byte short, 15 or 31. Keys have to match the method's size exactly, and a key that is
    // not base64 gets the same code as one of the wrong length.
    const std::string shortKey = Base64(std::string(c.keySize - 1, '\x11'));
    EXPECT_EQ(SOF_EncryptData(h(), shortKey.c_str(), "x", out(), err()), kBadSymmetricKey);
    EXPECT_EQ(SOF_DecryptData(h(), "not base64!", sealed.c_str(), out(), err()), kBadSymmetricKey);
    EXPECT_EQ(SOF_DecryptData(h(), key.c_str(), "@@@@", out(), err()), kCiphertextMalformed);
    // The IV alone, and (CBC) a body of no whole block.
    EXPECT_EQ(
        SOF_DecryptData(h(), key.c_str(), Base64(raw.substr(0, c.ivSize)).c_str(), out(), err()),
        kCiphertextMalformed);
    // Dropping one byte leaves a CBC body of 31, not a multiple of 16, which can be refused before
    // any decryption. GCM has no block length to break, so the check is for CBC alone.
    if (c.tagSize == 0) {
      EXPECT_EQ(SOF_DecryptData(h(), key.c_str(), Base64(raw.substr(0, raw.size() - 1)).c_str(),
                                out(), err()),
                kCiphertextMalformed);
    }
  }
}

TEST_F(OperationsTest, GcmRefusesAWrongKeyAndEveryChange) {
  ASSERT_EQ(SOF_SetEncryptMethod(h(), "AES-256-GCM", err()), 0);
  const std::string key = Base64(std::string(32, 'k'));
  ASSERT_EQ(SOF_EncryptData(h(), key.c_str(), "sealed text", out(), err()), 0);
  const std::string raw = Unbase64(Out());
  const std::string wrongKey = Base64(std::string(32, 'K'));
  EXPECT_EQ(SOF_DecryptData(h(), wrongKey.c_str(), Base64(raw).c_str(), out(), err()),
            kDecryptFailed);
  // IV, ciphertext and tag: a flipped bit anywhere is caught.
  for (std::size_t at : {std::size_t{0}, std::size_t{12}, raw.size() - 1}) {
    // A fresh copy each time, so every attempt carries exactly one flipped bit.
    std::string changed = raw;
    changed[at] ^= 1;
    EXPECT_EQ(SOF_DecryptData(h(), key.c_str(), Base64(changed).c_str(), out(), err()),
              kDecryptFailed)
        << at;
  }
}

// The last byte of a padded plaintext gives the number of padding bytes, 1 to 16. The ciphertext
// is well formed in length, so the refusal is a failed decryption and not a malformed input.
TEST_F(OperationsTest, CbcRefusesABadPadding) {
  ASSERT_EQ(SOF_SetEncryptMethod(h(), "AES-128-CBC", err()), 0);
  // A last block that decrypts to ...00 can have no valid padding.
  const std::string keyHex = "000102030405060708090a0b0c0d0e0f";
  const std::string iv(16, '\x22');
  const std::string plainPath = WriteTemp(scratch_, "zero-end.bin", std::string(16, '\0'));
  std::string ciphertext;
  // Without -nopad openssl would append a valid padding block of its own, and the server would
  // decrypt the result without complaint. With it, one block goes in and one comes out, which the
  // size check below confirms.
  ASSERT_EQ(Shell("openssl enc -aes-128-cbc -nopad -K " + keyHex + " -iv " + ToHex(iv) + " -in " +
                      plainPath,
                  &ciphertext),
            0);
  ASSERT_EQ(ciphertext.size(), 16u);
  // The same sixteen bytes as keyHex; the two must stay equal. The length is given because the
  // first byte is NUL and would otherwise end the string at once.
  const std::string key =
      Base64(std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b"
                         "\x0c\x0d\x0e\x0f",
                         16));
  EXPECT_EQ(SOF_DecryptData(h(), key.c_str(), Base64(iv + ciphertext).c_str(), out(), err()),
            kDecryptFailed);
}

// What `openssl enc` makes with a key and IV decrypts here once the IV is
// put in front, and what the server makes decrypts there.
TEST_F(OperationsTest, CbcInteroperatesWithOpenSslEnc) {
  const struct {
    const char* method;
    const char* openssl;
  } kCases[] = {
      {"AES-128-CBC", "aes-128-cbc"}, {"SM4-CBC", "sm4-cbc"}, {"AES-256-CBC", "aes-256-cbc"}};
  const std::string plaintext = "interoperable plaintext, longer than one block";
  const std::string plainPath = WriteTemp(scratch_, "plain.txt", plaintext);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.method);
    // Asks only whether this openssl has the cipher, on empty input. A missing one fails the test
    // but goes on to the next row, so the remaining ciphers are still tried.
    if (Shell(std::string("openssl enc -") + c.openssl + " -K 00 -iv 00 -in /dev/null") != 0) {
      ADD_FAILURE() << "openssl cannot do " << c.openssl;
      continue;
    }
    const std::size_t keySize = std::string(c.method) == "AES-256-CBC" ? 32 : 16;
    std::string key(keySize, '\0');
    // Gives 1, 8, 15 and so on, up to 218 for a 32-byte key. No two bytes are alike, so a key that
    // was cut, reordered or half used would not decrypt.
    for (std::size_t i = 0; i < keySize; ++i) key[i] = static_cast<char>(i * 7 + 1);
    const std::string iv = "0123456789abcdef";
    std::string ciphertext;
    ASSERT_EQ(Shell(std::string("openssl enc -") + c.openssl + " -K " + ToHex(key) + " -iv " +
                        ToHex(iv) + " -in " + plainPath,
                    &ciphertext),
              0);
    ASSERT_EQ(SOF_SetEncryptMethod(h(), c.method, err()), 0);
    ASSERT_EQ(
        SOF_DecryptData(h(), Base64(key).c_str(), Base64(iv + ciphertext).c_str(), out(), err()), 0)
        << Err();
    EXPECT_EQ(Out(), plaintext);

    ASSERT_EQ(SOF_EncryptData(h(), Base64(key).c_str(), plaintext.c_str(), out(), err()), 0);
    const std::string sealed = Unbase64(Out());
    // openssl enc works on the body alone when key and IV are given as options, so the first 16
    // bytes go to -iv and the rest to the file.
    const std::string sealedPath = WriteTemp(scratch_, "sealed.bin", sealed.substr(16));
    std::string opened;
    ASSERT_EQ(Shell(std::string("openssl enc -d -") + c.openssl + " -K " + ToHex(key) + " -iv " +
                        ToHex(sealed.substr(0, 16)) + " -in " + sealedPath,
                    &opened),
              0);
    EXPECT_EQ(opened, plaintext);
  }
}

TEST_F(OperationsTest, FileEncryptionIsRawBytesBothWays) {
  ASSERT_EQ(SOF_SetEncryptMethod(h(), "AES-128-CBC", err()), 0);
  std::string bytes("\0\1\2 binary file \0", 17);
  bytes.append(70000, '\x80');
  const std::string input = WriteTemp(scratch_, "clear.bin", bytes);
  const std::string sealedPath = scratch_ + "/clear.bin.enc";
  const std::string openedPath = scratch_ + "/clear.bin.dec";
  std::string key(16, '\x5c');
  ASSERT_EQ(SOF_EncryptFile(h(), Base64(key).c_str(), input.c_str(), sealedPath.c_str(), err()), 0)
      << Err();
  const std::string sealed = ReadFile(sealedPath);
  ASSERT_EQ(sealed.size(), 16 + (bytes.size() / 16 + 1) * 16) << "IV, ciphertext, nothing more";

  ASSERT_EQ(
      SOF_DecryptFile(h(), Base64(key).c_str(), sealedPath.c_str(), openedPath.c_str(), err()), 0)
      << Err();
  EXPECT_EQ(ReadFile(openedPath), bytes);

  // openssl opens the file the server made.
  const std::string body = WriteTemp(scratch_, "body.bin", sealed.substr(16));
  std::string opened;
  ASSERT_EQ(Shell("openssl enc -d -aes-128-cbc -K " + ToHex(key) + " -iv " +
                      ToHex(sealed.substr(0, 16)) + " -in " + body,
                  &opened),
            0);
  EXPECT_EQ(opened, bytes);

  const std::string truncated = WriteTemp(scratch_, "short.enc", sealed.substr(0, 10));
  EXPECT_EQ(SOF_DecryptFile(h(), Base64(key).c_str(), truncated.c_str(), openedPath.c_str(), err()),
            kCiphertextMalformed);
}

// The library copies a bytes operation's failure text as it comes, so the
// server's own NUL is what ends it.
TEST_F(OperationsTest, BytesOperationFailureTextsEndInANul) {
  const std::string key = Base64(std::string(16, 'k'));
  // Each call takes its error buffer as a parameter, so that the loop can hand in one it has
  // prepared instead of err(). This call sets no method and its message names the default, so the
  // test depends on a session whose method was not changed.
  auto encryptWithShortKey = [&](char* error) {
    return SOF_EncryptData(h(), "c2hvcnQ=", "data", out(), error);
  };
  auto decryptNotBase64 = [&](char* error) {
    return SOF_DecryptData(h(), key.c_str(), "***", out(), error);
  };
  auto priKeyDecryptNotBase64 = [&](char* error) {
    return SOF_PriKeyDecrypt(h(), "***", out(), error);
  };
  const struct {
    const char* name;
    std::function<int(char*)> call;
    int code;
    const char* ending;
  } kCases[] = {
      {"encrypt data", encryptWithShortKey, kBadSymmetricKey, "bytes for SM4-CBC"},
      {"decrypt data", decryptNotBase64, kCiphertextMalformed, "not base64"},
      {"private-key decrypt", priKeyDecryptNotBase64, kCiphertextMalformed, "not base64"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Filled with a byte that is not NUL, so the first NUL found was written by the call. If none
    // was, the scan stops at the string's own terminator after 4096 bytes, and the length check
    // below fails instead of reading past the end.
    std::string error(4096, '\x5A');
    EXPECT_EQ(c.call(error.data()), c.code);
    const std::string text = error.c_str();
    ASSERT_LT(text.size(), 1000u) << "no NUL after the text";
    // Only the ending is compared. Stray bytes between the message and its NUL would show here.
    EXPECT_EQ(text.substr(text.size() - std::strlen(c.ending)), c.ending) << text;
  }
}

TEST_F(OperationsTest, PublicKeyEncryptionToTheEncryptionCertificate) {
  const std::string cert = ServerCert(2);
  ASSERT_EQ(SOF_PubKeyEncrypt(h(), cert.c_str(), "session key 0123", out(), err()), 0) << Err();
  const std::string ciphertext = Out();
  // The ciphertext is as long as the modulus, 256 bytes for a 2048-bit key, however short the text
  // is.
  EXPECT_EQ(Unbase64(ciphertext).size(), 256u);
  ASSERT_EQ(SOF_PriKeyDecrypt(h(), ciphertext.c_str(), out(), err()), 0) << Err();
  EXPECT_EQ(Out(), "session key 0123");

  // Ciphertext for another key is refused, as is one that is not base64.
  ASSERT_EQ(SOF_PubKeyEncrypt(h(), ServerCert(1).c_str(), "for the signing key", out(), err()), 0);
  // This ciphertext has the right length and form and differs only in the key it was made for, so
  // it fails in decryption. The next line is refused earlier, while decoding.
  EXPECT_EQ(SOF_PriKeyDecrypt(h(), Out().c_str(), out(), err()), kPriKeyDecryptFailed);
  EXPECT_EQ(SOF_PriKeyDecrypt(h(), "%%%", out(), err()), kCiphertextMalformed);
  EXPECT_EQ(SOF_PubKeyEncrypt(h(), "not a cert", "x", out(), err()), kCertMalformed);
  // Ed25519 keys can only sign, so this is refused for the kind of key, with a different code from
  // a certificate that does not parse.
  EXPECT_EQ(SOF_PubKeyEncrypt(h(), Ed25519Certificate().c_str(), "x", out(), err()),
            kKeyCannotEncrypt);
  // RSA-OAEP with SHA-256 takes at most 190 bytes for a 2048-bit key.
  EXPECT_EQ(SOF_PubKeyEncrypt(h(), cert.c_str(), std::string(190, 'a').c_str(), out(), err()), 0);
  // The limit is the modulus less two digests and two bytes: 256 - 2 * 32 - 2 = 190. So 191 is the
  // first length that fails, and a change of digest or key size moves both numbers.
  EXPECT_EQ(SOF_PubKeyEncrypt(h(), cert.c_str(), std::string(191, 'a').c_str(), out(), err()),
            kPubKeyEncryptFailed);
}

// OpenSSL keeps its errors per thread, which a connection's requests share:
// what one request leaves there must not turn up in a later one's reason.
TEST_F(OperationsTest, AReasonNamesOnlyItsOwnRequestsErrors) {
  const std::string cert = ServerCert(2);
  const std::string tooLong(191, 'a');
  auto encryptionFailure = [&] {
    EXPECT_EQ(SOF_PubKeyEncrypt(h(), cert.c_str(), tooLong.c_str(), out(), err()),
              kPubKeyEncryptFailed);
    return Err();
  };
  // The first takes whatever the tests before this one left.
  encryptionFailure();
  const std::string alone = encryptionFailure();

  IssueOptions forgedOptions;
  forgedOptions.forged = true;
  const std::string forged = IssueCertificate(server_->DataDir(), forgedOptions);
  std::string log;
  // A key usage whose bytes are no BIT STRING: its text is the raw bytes.
  ASSERT_EQ(Shell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
                      scratch_ +
                      "/bad-usage.key -subj /CN=bad-usage -days 2 -addext "
                      "keyUsage=DER:01:02:03 -out " +
                      scratch_ + "/bad-usage.pem 2>&1",
                  &log),
            0)
      << log;
  const std::string badUsage = ReadFile(scratch_ + "/bad-usage.pem");
  const struct {
    const char* name;
    std::function<int()> call;
    int code;
  } kLeavers[] = {
      {"validating a forged certificate",
       [&] { return SOF_ValidateCert(h(), forged.c_str(), err()); }, kBadCertSignature},
      {"the text of a malformed extension",
       [&] { return SOF_GetCertInfo(h(), badUsage.c_str(), 41, out(), err()); }, 0},
  };
  for (const auto& c : kLeavers) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.code) << Err();
    EXPECT_EQ(encryptionFailure(), alone);
  }
}

// Both sides have to agree on the padding and its digest. The digest is named in each command
// because openssl's own default for OAEP is SHA-1, with which neither direction would decrypt.
TEST_F(OperationsTest, PrivateKeyDecryptsWhatOpenSslEncrypted) {
  const std::string certPath = server_->DataDir() + "/encrypt.pem";
  const std::string plainPath = WriteTemp(scratch_, "oaep.txt", "from openssl pkeyutl");
  std::string ciphertext;
  ASSERT_EQ(
      Shell("openssl pkeyutl -encrypt -certin -inkey " + certPath +
                " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -in " + plainPath,
            &ciphertext),
      0);
  ASSERT_EQ(SOF_PriKeyDecrypt(h(), Base64(ciphertext).c_str(), out(), err()), 0) << Err();
  EXPECT_EQ(Out(), "from openssl pkeyutl");

  // And openssl decrypts what the server encrypted.
  ASSERT_EQ(SOF_PubKeyEncrypt(h(), ServerCert(2).c_str(), "to openssl", out(), err()), 0);
  const std::string sealed = WriteTemp(scratch_, "oaep.bin", Unbase64(Out()));
  std::string opened;
  // The private key may be in a token and not in a file, so the environment and the key options
  // come from the server object instead of a fixed path.
  ASSERT_EQ(Shell(server_->ToolEnvironment() + "openssl pkeyutl -decrypt " +
                      server_->OpensslKeyOptions("encrypt") +
                      " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -in " + sealed,
                  &opened),
            0);
  EXPECT_EQ(opened, "to openssl");
}

}  // namespace
}  // namespace tarsel::testing
