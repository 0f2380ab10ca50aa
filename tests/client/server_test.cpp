// tarsel::Client against a started tarsel-server: every operation once,
// with inputs that hold NUL bytes wherever the server takes raw bytes, so
// that exact lengths show end to end.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "operation_session.h"
#include "support/server_fixture.h"
#include "tarsel/client.hpp"

namespace tarsel::testing {
namespace {

template <typename T>
T Ok(Result<T> result) {
  // Throws instead of using ASSERT_, which works only in functions returning void. GoogleTest
  // reports the exception as a failure of the running row, and the row's later steps, which need
  // this value, are skipped.
  if (!result) throw std::runtime_error(result.error().Describe());
  return std::move(result).value();
}

void Ok(const Status& status) {
  if (!status) throw std::runtime_error(status.error().Describe());
}

// A failure the server itself reported; its text converted from GBK.
Error Refused(const Status& status) {
  // An accepted call must throw here, since there is no error to return to the row.
  if (status) throw std::runtime_error("the server accepted what it should refuse");
  EXPECT_TRUE(status.error().FromServer()) << status.error().Describe();
  return status.error();
}

std::string AsString(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The length is given because the plain const char* constructor would stop at the NUL and keep
// only "signed": 6 bytes, the NUL and 4 more make 11.
const std::string kData("signed\0data", 11);

// Borrows the server and directory but owns its certificate texts, so it has to be destroyed
// before the two objects it refers to.
struct Context {
  const ServerProcess& server;
  const TempDir& dir;
  std::string signCert;
  std::string encryptCert;
};

// A plain function pointer takes only lambdas without captures, so whatever a row needs from the
// suite reaches it through Context.
struct Row {
  const char* name;
  void (*run)(Client& client, const Context& context);
};

const Row kRows[] = {
    {"SignMethod",
     [](Client& c, const Context&) {
       // Setting the method just read shows that the getter's answer is a name the setter takes.
       Ok(c.SetSignMethod(Ok(c.GetSignMethod())));
       const Error unknown = Refused(c.SetSignMethod("NoSuchMethod"));
       EXPECT_NE(unknown.Utf8Text().find("未知的签名算法"), std::string::npos)
           << unknown.Utf8Text();
     }},
    {"EncryptMethod",
     [](Client& c, const Context&) {
       Ok(c.SetEncryptMethod("AES-128-CBC"));
       EXPECT_EQ(Ok(c.GetEncryptMethod()), "AES-128-CBC");
     }},
    {"ServerCertificateAndItsInformation",
     [](Client& c, const Context& x) {
       // The common name is asked for twice, as item 21 and by its OID 2.5.4.3. The check for an
       // empty text keeps two empty answers from passing as equal.
       const std::string commonName = Ok(c.GetCertInfo(x.signCert, 21));
       EXPECT_FALSE(commonName.empty());
       EXPECT_EQ(Ok(c.GetCertInfoByOid(x.signCert, "2.5.4.3")), commonName);
       EXPECT_NE(Ok(c.GetServerCertificate(2)), x.signCert);
     }},
    {"ValidateCert",
     [](Client& c, const Context& x) {
       Ok(c.ValidateCert(x.signCert));
       // Half of the certificate's text is no whole certificate, so the refusal has to come from
       // reading it.
       Refused(c.ValidateCert(x.signCert.substr(0, x.signCert.size() / 2)));
     }},
    {"GenRandom",
     [](Client& c, const Context&) {
       // Base64 of 30 bytes.
       EXPECT_EQ(Ok(c.GenRandom(30)).size(), 40u);
     }},
    {"SignAndVerifyData",
     [](Client& c, const Context& x) {
       const std::string signature = Ok(c.SignData(kData));
       Ok(c.VerifySignedData(x.signCert, kData, signature));
       // Verifies only the 6 bytes before the NUL against a signature made over all 11. If signing
       // and verifying both stopped at the NUL, this would be accepted and Refused would throw.
       Refused(c.VerifySignedData(x.signCert, kData.substr(0, kData.find('\0')), signature));
     }},
    {"SignAndVerifyFile",
     [](Client& c, const Context& x) {
       const std::string path = x.dir.Write("to-sign", kData);
       const Bytes signature = Ok(c.SignFile(path));
       // Has to be fatal: back() on an empty vector is undefined. The next check then shows that
       // no terminating NUL was counted into the signature's length.
       ASSERT_FALSE(signature.empty());
       EXPECT_NE(signature.back(), '\0');
       Ok(c.VerifySignedFile(x.signCert, path, AsString(signature)));
       // The file holds the same bytes as kData, so its signature must also pass as a signature of
       // the data.
       Ok(c.VerifySignedData(x.signCert, kData, AsString(signature)));
     }},
    {"EncryptAndDecryptData",
     [](Client& c, const Context&) {
       const std::string key = Ok(c.GenRandom(16));
       const Bytes sealed = Ok(c.EncryptData(key, kData));
       EXPECT_EQ(AsString(Ok(c.DecryptData(key, AsString(sealed)))), kData);
     }},
    {"EncryptAndDecryptFile",
     [](Client& c, const Context& x) {
       const std::string key = Ok(c.GenRandom(16));
       // 11 + 70000 = 70011 bytes, more than 64 KiB and ending in NULs, so a lost tail or trimmed
       // zeros would show in the comparison.
       const std::string plain = x.dir.Write("plain", kData + std::string(70000, '\0'));
       Ok(c.EncryptFile(key, plain, x.dir.Path("sealed")));
       Ok(c.DecryptFile(key, x.dir.Path("sealed"), x.dir.Path("opened")));
       EXPECT_EQ(ReadFile(x.dir.Path("opened")), ReadFile(plain));
     }},
    {"PublicKeyEncryptPrivateKeyDecrypt",
     [](Client& c, const Context& x) {
       const std::string sealed = Ok(c.PubKeyEncrypt(x.encryptCert, kData));
       EXPECT_EQ(AsString(Ok(c.PriKeyDecrypt(sealed))), kData);
     }},
    {"Pkcs7",
     [](Client& c, const Context& x) {
       const std::string signedData = Ok(c.SignDataByP7(kData));
       Ok(c.VerifySignedDataByP7(signedData));
       EXPECT_EQ(Ok(c.GetP7SignDataInfo(signedData, 1)), kData);
       // Item numbers belong to the call that takes them: 6 here must give the same value as 7 of
       // GetCertInfo.
       EXPECT_EQ(Ok(c.GetP7SignDataInfo(signedData, 6)), Ok(c.GetCertInfo(x.signCert, 7)));
     }},
    {"XmlSignature",
     [](Client& c, const Context& x) {
       const std::string signedDocument = Ok(c.SignDataXML("<order><total>42</total></order>"));
       Ok(c.VerifySignedDataXML(signedDocument));
       EXPECT_EQ(Ok(c.GetXMLSignatureInfo(signedDocument, 7)), Ok(c.GetCertInfo(x.signCert, 7)));
     }},
    {"TimeStamp",
     [](Client& c, const Context&) {
       const std::string request = Ok(c.CreateTimeStampRequest(kData));
       // The response is built from the request, not from the data, yet it must verify against the
       // data itself below.
       const std::string response = Ok(c.CreateTimeStampResponse(request));
       Ok(c.VerifyTimeStamp(kData, response));
       // Dropping the first byte leaves 10 of the 11 bytes, which the stamp does not cover.
       Refused(c.VerifyTimeStamp(kData.substr(1), response));
       const std::string time = Ok(c.GetTimeStampInfo(response, 1));
       ASSERT_FALSE(time.empty());
       EXPECT_EQ(time.back(), 'Z');
     }},
    {"OpenWithAWrongToken",
     [](Client&, const Context& x) {
       const auto opened = Client::Open(x.server.Address(), x.server.Token() + "x");
       ASSERT_FALSE(opened.ok());
       EXPECT_TRUE(opened.error().FromServer());
       EXPECT_NE(opened.error().Utf8Text().find("应用令牌不正确"), std::string::npos);
     }},
};

// GoogleTest finds this by argument-dependent lookup; without it, a failing row would be printed
// as the raw bytes of its pointers.
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

class ClientOnServer : public ::testing::TestWithParam<Row> {
 protected:
  // Runs once for all rows. A failure here only returns early and leaves context_ null, which the
  // test body then reports for each row.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    server_ = std::make_unique<ServerProcess>();
    if (!server_->Started()) return;
    auto client = Client::Open(server_->Address(), server_->Token());
    if (!client) return;
    auto signCert = client->GetServerCertificate(1);
    auto encryptCert = client->GetServerCertificate(2);
    if (signCert && encryptCert) {
      // Made last, because it keeps references into *server_ and *dir_.
      context_ = std::make_unique<Context>(Context{*server_, *dir_, *signCert, *encryptCert});
    }
  }
  static void TearDownTestSuite() {
    // Goes first, while the objects it refers to still exist.
    context_.reset();
    server_.reset();
    dir_.reset();
  }

  static std::unique_ptr<ServerProcess> server_;
  static std::unique_ptr<TempDir> dir_;
  static std::unique_ptr<Context> context_;
};

std::unique_ptr<ServerProcess> ClientOnServer::server_;
std::unique_ptr<TempDir> ClientOnServer::dir_;
std::unique_ptr<Context> ClientOnServer::context_;

TEST_P(ClientOnServer, Operation) {
  // Comes before the check of context_, which is null too when the server did not start; this
  // order reports the real cause.
  ASSERT_TRUE(server_->Started()) << server_->Failure();
  ASSERT_NE(context_, nullptr) << "the server's certificates could not be had";
  // Every row opens a client of its own, so none runs on a handle that an earlier row has used.
  auto client = Client::Open(server_->Address(), server_->Token());
  ASSERT_TRUE(client.ok()) << client.error().Describe();
  GetParam().run(*client, *context_);
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, ClientOnServer, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) {
                           // Becomes the last part of the test's name, as in
                           // EveryOperation/ClientOnServer.Operation/Pkcs7, so row names must be
                           // unique and hold only letters, digits and underscores.
                           return std::string(row.param.name);
                         });

}  // namespace
}  // namespace tarsel::testing
