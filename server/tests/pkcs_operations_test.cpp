// Opcodes 24 to 33 through the library's exports against a started server,
// with the OpenSSL and xmlsec1 command lines as the referee.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "client_session.h"
#include "support/temp_dir.h"
#include "test_certificates.h"

namespace tarsel::testing {
namespace {

// Gives the 32 raw digest bytes, not hex. Callers wrap the result in Base64 or ToHex, depending on
// the form the server reports.
std::string Sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), length);
}

// Lets a hex digest from ToHex be compared with the server's upper-case form.
std::string Upper(std::string text) {
  // The inner cast matters: std::toupper is undefined for a negative char, which a byte above 0x7F
  // is where char is signed.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Changes the first occurrence only. A missing `from` fails the test, since otherwise a "changed"
// input would silently be the unchanged one. It also serves on DER, where `to` must be as long as
// `from` unless the enclosing lengths may go wrong.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// `document` with the content of its first `element` replaced.
std::string WithContent(std::string document, const std::string& element,
                        const std::string& content) {
  // The start tag must stand without attributes: "<KeyInfo>" is found, a tag with an xmlns would
  // not be. If it is missing, `from` is npos, which is below nothing, so the expectation fails and
  // the document comes back unchanged.
  const std::size_t from = document.find("<" + element + ">");
  const std::size_t to = document.find("</" + element + ">");
  EXPECT_LT(from, to) << element;
  if (from < to) {
    // The 2 is for the angle brackets: "<KeyInfo>" is 7 + 2 = 9 characters, so the content starts
    // 9 after `from`.
    const std::size_t start = from + element.size() + 2;
    document.replace(start, to - start, content);
  }
  return document;
}

// The base64 body of a PEM certificate, as X509Certificate holds it.
std::string PemBody(const std::string& pem) {
  std::string body;
  std::size_t at = 0;
  while (at < pem.size()) {
    // A last line without a newline gives npos, which min turns into the end of the text; `at`
    // then becomes size + 1 and the loop ends.
    const std::size_t end = std::min(pem.find('\n', at), pem.size());
    // The BEGIN and END lines start with five dashes and are dropped. The base64 lines are joined
    // without their newlines.
    if (pem.compare(at, 5, "-----") != 0) body += pem.substr(at, end - at);
    at = end + 1;
  }
  return body;
}

// A failure text is "code text (English): reason"; the reason must say
// something, not end half-way.
bool HasReason(const std::string& text) {
  // At least one character must follow "): ", and the last one may be neither a space nor a colon.
  // "203 x (y): " fails because at + 3 equals the size.
  const std::size_t at = text.find("): ");
  return at != std::string::npos && at + 3 < text.size() && text.back() != ' ' &&
         text.back() != ':';
}

// An input the server must refuse with `code`.
struct Refusal {
  const char* name;
  std::string input;
  int code;
};

// An information type and the text it must give.
struct InfoItem {
  int type;
  std::string expected;
};

// Each case is refused with its code and a reason that says something.
template <typename Cases, typename Call>
void ExpectRefusals(const Cases& cases, Call call) {
  // Only `name` and `code` of a case are read here. The inputs are left to `call`, so a table may
  // use Refusal or a struct of its own, as the time-stamp cases with data and stamp do.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = call(c);
    EXPECT_EQ(outcome.code, c.code) << outcome.text;
    EXPECT_TRUE(HasReason(outcome.text)) << outcome.text;
  }
}

// Seconds since 1970 of a YYYYMMDDHHMMSSZ text, or -1.
std::time_t ParseTime(const std::string& text) {
  // Zeroed first, because strptime sets only the fields its format names.
  std::tm parts{};
  // Fifteen characters are the 14 digits and the Z. The length check is needed because strptime
  // stops at the end of its format and would ignore text after the Z. The -1 of a malformed time
  // lies before any time the tests expect, so their lower bound catches it.
  if (text.size() != 15 || strptime(text.c_str(), "%Y%m%d%H%M%SZ", &parts) == nullptr) return -1;
  // timegm reads the fields as UTC, which the Z stands for; mktime would shift them by the local
  // time zone.
  return timegm(&parts);
}

// One server per key type and store for the whole run: making its keys is
// the slow part.
const ServerProcess& ServerFor(const std::string& keyType, bool tokenKeys = false) {
  // The static map keeps the processes until the test program ends, and the unique_ptr keeps a
  // server's address fixed when others are added, so returned references stay valid. There is no
  // lock: calls must come from one thread.
  static std::map<std::pair<std::string, bool>, std::unique_ptr<ServerProcess>> servers;
  // The first lookup of a pair creates a null entry, which is filled through this reference. If
  // starting the server throws, the entry stays null and the next call tries again.
  std::unique_ptr<ServerProcess>& server = servers[{keyType, tokenKeys}];
  if (!server) {
    ServerOptions options;
    options.keyType = keyType;
    options.tokenKeys = tokenKeys;
    server = std::make_unique<ServerProcess>(options);
  }
  return *server;
}

// Has no SetUp, so that a test can start a server with options of its own and then call Open on
// it; the derived fixtures open a shared one. Nothing that talks to a server may run before Open.
class PkcsTest : public ::testing::Test, protected SessionCalls {
 protected:
  // May be called again to move the test to another server, as the serial number test does in
  // turns. rootPem_ then follows the new server, so a later openssl check uses the right root.
  void Open(const ServerProcess& server) {
    OpenSession(server);
    rootPem_ = server.DataDir() + "/root-ca.pem";
  }

  using InfoFunction = int (*)(PKIServerHandle, const char*, int, char*, char*);
  using VerifyFunction = int (*)(PKIServerHandle, const char*, char*);

  // The result and the failure text come in separate buffers, and the code decides which one holds
  // the answer. A caller that looks at the text alone therefore compares a failure text if the
  // call failed.
  Outcome Info(InfoFunction function, const std::string& input, int infoType) {
    ClientSession& s = *client_;
    const int code = function(s.handle(), input.c_str(), infoType, s.Output(), s.Error());
    return {code, code == 0 ? s.OutputText() : s.ErrorText()};
  }
  // Each information type of `input` comes back as expected.
  void ExpectInfo(InfoFunction function, const std::string& input,
                  const std::vector<InfoItem>& items) {
    for (const InfoItem& item : items) {
      // Adds the type number to a failure message, since the loop would otherwise not show which
      // item differed.
      SCOPED_TRACE(item.type);
      const Outcome outcome = Info(function, input, item.type);
      EXPECT_EQ(outcome.code, 0) << outcome.text;
      EXPECT_EQ(outcome.text, item.expected);
    }
  }
  // A verification has no output besides its code, so the text is the error buffer's in either
  // case and matters when the code is not 0.
  Outcome Verify(VerifyFunction function, const std::string& input) {
    ClientSession& s = *client_;
    const int code = function(s.handle(), input.c_str(), s.Error());
    return {code, s.ErrorText()};
  }
  Outcome VerifyStamp(const std::string& data, const std::string& stamp) {
    ClientSession& s = *client_;
    const int code = SOF_VerifyTimeStamp(s.handle(), data.c_str(), stamp.c_str(), s.Error());
    return {code, s.ErrorText()};
  }
  // The expected subject is asked from the certificate operation of the same library, so comparing
  // it with a signature's signer subject shows that both write the name in the same form. A
  // failure returns its failure text instead.
  std::string Subject(const std::string& certificate) {
    return Info(SOF_GetCertInfo, certificate, 7).text;
  }

  // These three work on the directory Tool changes into, so a file written here is found by a
  // command under its bare name.
  std::string Path(const std::string& name) const { return work_.Path(name); }
  void Write(const std::string& name, const std::string& bytes) { work_.Write(name, bytes); }
  std::string Read(const std::string& name) const { return ReadFile(Path(name)); }

  // Runs a command line in the work directory; its exit status, with what it
  // printed in `*output`.
  int Tool(const std::string& command, std::string* output = nullptr) {
    // The && keeps the command from running elsewhere if cd fails. Error output is joined to the
    // rest, so that a failed assertion can print the tool's reason.
    const int status = Shell("(cd '" + work_.Root() + "' && " + command + " 2>&1)", output);
    // Shell gives a wait status, not an exit status: exit 1 would read as 256. A command that was
    // killed gives -1, which no comparison with 0 mistakes for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A self-signed certificate and key that the server does not trust.
  void MakeForeignSigner(const std::string& extensions = "") {
    // A failed ASSERT leaves this helper only, not the test that called it. The files are always
    // foreign.key and foreign.pem, so a second call in one test replaces the first signer.
    std::string log;
    // -nodes leaves the key without a passphrase, so the later signing commands never stop to ask
    // for one.
    ASSERT_EQ(Tool("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Foreign "
                   "-keyout foreign.key -out foreign.pem " +
                       extensions,
                   &log),
              0)
        << log;
  }

  // Trust anchor for the command-line tools. Empty until Open has run.
  std::string rootPem_;
  // GoogleTest builds a new fixture object for each test, so each starts in a directory of its own
  // and fixed file names cannot collide.
  const TempDir work_{"pkcs-test"};
};

// Parameter of the referee tests. It also selects the shared server, as the same pair is the key
// in ServerFor.
struct KeyStore {
  const char* keyType;
  bool tokenKeys;  // in a SoftHSM2 token rather than in files
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// KeyStore. Without it a failure would show the parameter as raw bytes.
void PrintTo(const KeyStore& store, std::ostream* os) {
  *os << store.keyType << (store.tokenKeys ? " in a token" : " in files");
}

// What the field's tools accept, for each key type that signs all three,
// with its keys in files and in a token.
class PkcsRefereeTest : public PkcsTest, public ::testing::WithParamInterface<KeyStore> {
 protected:
  // The parameters share their servers with the other tests: {"rsa", false} is the same process
  // that PkcsOperationsTest uses.
  void SetUp() override { Open(ServerFor(GetParam().keyType, GetParam().tokenKeys)); }
};

// Works on the shared RSA server with its keys in files. Several tests need those files, as they
// sign with sign.key and tsa.key from its data directory. The server must be left as it was found,
// because later tests use the same process.
class PkcsOperationsTest : public PkcsTest {
 protected:
  void SetUp() override { Open(ServerFor("rsa")); }
};

// Checks the signature in both directions: openssl must accept what the server made and return the
// same content, and both openssl and the server must refuse it once changed.
TEST_P(PkcsRefereeTest, SignedDataVerifiesWithOpenSslUntilAContentByteChanges) {
  const std::string content = "pay 100 to account 7";
  const Outcome signedData = Text(SOF_SignDataByP7, content);
  ASSERT_EQ(signedData.code, 0) << signedData.text;
  const std::string der = Unbase64(signedData.text);
  Write("signed.der", der);
  std::string log;
  ASSERT_EQ(Tool("openssl cms -verify -inform DER -in signed.der -CAfile " + rootPem_ +
                     " -out content.txt",
                 &log),
            0)
      << log;
  EXPECT_EQ(Read("content.txt"), content);
  EXPECT_EQ(Verify(SOF_VerifySignedDataByP7, signedData.text).code, 0);

  // Both texts are seven bytes, so the DER lengths stay right and the structure still parses. The
  // refusal can then only come from the content.
  const std::string changed = Replace(der, "pay 100", "pay 900");
  Write("changed.der", changed);
  EXPECT_NE(Tool("openssl cms -verify -inform DER -in changed.der -CAfile " + rootPem_ +
                 " -out /dev/null"),
            0);
  // The signature covers the signed attributes, which hold the content's digest. Changed content
  // therefore breaks the digest comparison and gives 201, not the 202 of a bad signature value.
  const Outcome refused = Verify(SOF_VerifySignedDataByP7, Base64(changed));
  EXPECT_EQ(refused.code, 201) << refused.text;
}

// xmlsec1 gets the root certificate alone, so it must find the signer's certificate inside the
// document and chain it to that root.
TEST_P(PkcsRefereeTest, XmlSignatureVerifiesWithXmlsec1) {
  const std::string document = "<?xml version=\"1.0\"?>\n<note><to>Ann</to></note>\n";
  const Outcome signedXml = Text(SOF_SignDataXML, document);
  ASSERT_EQ(signedXml.code, 0) << signedXml.text;
  Write("signed.xml", signedXml.text);
  std::string log;
  EXPECT_EQ(Tool("xmlsec1 --verify --trusted-pem " + rootPem_ + " signed.xml", &log), 0) << log;
  EXPECT_EQ(Verify(SOF_VerifySignedDataXML, signedXml.text).code, 0);
  // Both algorithm names share one URI prefix, so only the last part depends on the key type.
  const std::string method =
      std::string(GetParam().keyType) == "ec" ? "ecdsa-sha256" : "rsa-sha256";
  EXPECT_EQ(Info(SOF_GetXMLSignatureInfo, signedXml.text, 5).text,
            "http://www.w3.org/2001/04/xmldsig-more#" + method);
}

// Covers the whole exchange: openssl reads the request the library made, the server answers it,
// and openssl and the server each verify the answer.
TEST_P(PkcsRefereeTest, TimeStampRequestParsesAndItsResponseVerifiesWithOpenSsl) {
  const std::string data = "the data to stamp";
  Write("data.txt", data);
  const Outcome request = Text(SOF_CreateTimeStampRequest, data);
  ASSERT_EQ(request.code, 0) << request.text;
  Write("request.tsq", Unbase64(request.text));
  std::string text;
  ASSERT_EQ(Tool("openssl ts -query -in request.tsq -text", &text), 0) << text;
  EXPECT_NE(text.find("Hash Algorithm: sha256"), std::string::npos) << text;
  EXPECT_NE(text.find("Certificate required: yes"), std::string::npos) << text;
  EXPECT_NE(text.find("Nonce: 0x"), std::string::npos) << text;

  const Outcome response = Text(SOF_CreateTimeStampResponse, request.text);
  ASSERT_EQ(response.code, 0) << response.text;
  Write("response.tsr", Unbase64(response.text));
  std::string log;
  // Verifying against the request compares the nonce and the digest the request carried. The
  // second run below gives openssl the data instead, so it computes the digest itself.
  EXPECT_EQ(
      Tool("openssl ts -verify -queryfile request.tsq -in response.tsr -CAfile " + rootPem_, &log),
      0)
      << log;
  EXPECT_EQ(Tool("openssl ts -verify -data data.txt -in response.tsr -CAfile " + rootPem_, &log), 0)
      << log;
  EXPECT_EQ(VerifyStamp(data, response.text).code, 0);
}

// Two key types in two kinds of store make four servers, each started when its first test runs and
// then reused by the others.
INSTANTIATE_TEST_SUITE_P(KeyTypes, PkcsRefereeTest,
                         ::testing::Values(KeyStore{"rsa", false}, KeyStore{"ec", false},
                                           KeyStore{"rsa", true}, KeyStore{"ec", true}),
                         [](const ::testing::TestParamInfo<KeyStore>& store) {
                           // Test names may hold letters, digits and underscores only, so the text
                           // of PrintTo with its spaces cannot serve here. {"ec", true} becomes
                           // "ec_token".
                           return std::string(store.param.keyType) +
                                  (store.param.tokenKeys ? "_token" : "_files");
                         });

TEST_F(PkcsOperationsTest, SignedDataKeepsEmptyAndHighByteContent) {
  // The second content is not valid UTF-8, so it survives only if it is carried as bytes. The
  // space after \xC4 also ends the hex escape, which would swallow a following hex digit.
  for (const std::string& content : {std::string(), std::string("\xD6\xD0\xCE\xC4 text")}) {
    SCOPED_TRACE(ToHex(content));
    const Outcome signedData = Text(SOF_SignDataByP7, content);
    ASSERT_EQ(signedData.code, 0) << signedData.text;
    EXPECT_EQ(Verify(SOF_VerifySignedDataByP7, signedData.text).code, 0);
    const Outcome item = Info(SOF_GetP7SignDataInfo, signedData.text, 1);
    // The code is checked apart from the text, because for the empty content an empty text alone
    // would not show that the call succeeded.
    EXPECT_EQ(item.code, 0) << item.text;
    EXPECT_EQ(item.text, content);
  }
}

// Sorts the faults by code: 200 for input that gives no complete signed data, 202 for a signature
// that does not match, 203 for a signer that is not trusted for this purpose.
TEST_F(PkcsOperationsTest, SignedDataVerifyNamesEachFault) {
  const Outcome signedData = Text(SOF_SignDataByP7, "content");
  ASSERT_EQ(signedData.code, 0) << signedData.text;
  // The signature value is the last field of the DER.
  std::string badSignature = Unbase64(signedData.text);
  // Flipping one bit keeps the length, so the structure still parses and only the signature value
  // is wrong.
  badSignature.back() ^= 0x01;

  MakeForeignSigner();
  Write("data.txt", "content");
  // -binary stops openssl from translating line ends. Without -nodetach the content is left out of
  // the output, which is how detached.der comes to have none.
  const std::string sign = "openssl cms -sign -binary -in data.txt -outform DER ";
  const std::string foreign = "-signer foreign.pem -inkey foreign.key ";
  // Keys of the server itself, which the root signed for other purposes.
  const std::string dir = ServerFor("rsa").DataDir();
  const std::string own = "-signer " + dir + "/sign.pem -inkey " + dir + "/sign.key ";
  const std::string tsa = "-signer " + dir + "/tsa.pem -inkey " + dir + "/tsa.key ";
  ASSERT_EQ(Tool(sign + foreign + "-nodetach -out foreign.der"), 0);
  ASSERT_EQ(Tool(sign + foreign + "-out detached.der"), 0);
  // Signed with the server's own key but without its certificate. The refusal below shows that the
  // server does not fill in its own certificate for a signer that brings none.
  ASSERT_EQ(Tool(sign + own + "-nodetach -nocerts -out nocerts.der"), 0);
  ASSERT_EQ(Tool(sign + tsa + "-nodetach -out tsa.der"), 0);
  ASSERT_EQ(Tool(sign + own + "-nodetach -noattr -out noattr.der"), 0);
  const std::string noAttributes = Read("noattr.der");
  // The unchanged file must verify first; otherwise the refusal of its changed copy could have
  // another cause, such as the missing attributes.
  ASSERT_EQ(Verify(SOF_VerifySignedDataByP7, Base64(noAttributes)).code, 0);

  const Refusal cases[] = {
      {"not base64", "*** not base64 ***", 200},
      {"base64 of no CMS", Base64("just some bytes"), 200},
      {"empty", "", 200},
      {"no content", Base64(Read("detached.der")), 200},
      {"bytes after the structure", Base64(Unbase64(signedData.text) + "x"), 200},
      {"bad signature", Base64(badSignature), 202},
      // Without signed attributes the signature itself covers the content.
      {"no signed attributes, content changed", Base64(Replace(noAttributes, "content", "Content")),
       202},
      {"untrusted signer", Base64(Read("foreign.der")), 203},
      {"signer's certificate left out", Base64(Read("nocerts.der")), 203},
      {"signer trusted for time stamps only", Base64(Read("tsa.der")), 203},
  };
  ExpectRefusals(cases,
                 [&](const Refusal& c) { return Verify(SOF_VerifySignedDataByP7, c.input); });
}

// Types whose value is known beforehand go through the table; the signing time is compared with a
// span instead.
TEST_F(PkcsOperationsTest, SignedDataInformationOfEveryType) {
  const std::string content = "information content";
  // The clock is read on both sides of the call, and the comparison below allows one second more,
  // as the reported time has whole seconds.
  const std::time_t before = std::time(nullptr);
  const Outcome signedData = Text(SOF_SignDataByP7, content);
  ASSERT_EQ(signedData.code, 0) << signedData.text;
  const std::time_t after = std::time(nullptr);
  const std::string der = Unbase64(signedData.text);
  const std::string signingCert = ServerCert(kSignSelector);

  const std::vector<InfoItem> items = {
      {1, content},
      {2, signingCert},
      // RSA-2048: the 256 bytes at the end of the DER.
      {3, Base64(der.substr(der.size() - 256))},
      {5, "SHA256"},
      {6, Subject(signingCert)},
  };
  ExpectInfo(SOF_GetP7SignDataInfo, signedData.text, items);
  // A failed call or a malformed time makes ParseTime return -1, which fails the lower bound.
  const std::string signingTime = Info(SOF_GetP7SignDataInfo, signedData.text, 4).text;
  EXPECT_GE(ParseTime(signingTime), before - 1) << signingTime;
  EXPECT_LE(ParseTime(signingTime), after + 1) << signingTime;

  // The values just outside 1 to 6, and a negative one. The same signed data answered the known
  // types above, so only the type can be at fault.
  for (int unknown : {0, 7, -1}) {
    EXPECT_EQ(Info(SOF_GetP7SignDataInfo, signedData.text, unknown).code, kInfoUnknownType);
  }
  // Valid base64, but its three bytes are no signed data, so the input's own code comes back
  // rather than one about the type.
  EXPECT_EQ(Info(SOF_GetP7SignDataInfo, "AAAA", 1).code, 200);
}

// A known type whose value the signature simply lacks gives 205, apart from 200 for unreadable
// input and from the code for unknown types.
TEST_F(PkcsOperationsTest, SignedDataInformationThatIsNotCarried) {
  MakeForeignSigner();
  Write("data.txt", "content");
  // The foreign signer is enough here: information is read from the structure without asking
  // whether the signer is trusted.
  const std::string sign =
      "openssl cms -sign -binary -nodetach -in data.txt -signer foreign.pem -inkey foreign.key "
      "-outform DER ";
  ASSERT_EQ(Tool(sign + "-noattr -out noattr.der"), 0);
  ASSERT_EQ(Tool(sign + "-nocerts -out nocerts.der"), 0);
  const std::string noAttributes = Base64(Read("noattr.der"));
  const std::string noCertificates = Base64(Read("nocerts.der"));

  const struct {
    const char* name;
    std::string input;
    int type;
  } cases[] = {
      {"no signing time", noAttributes, 4},
      {"no certificate", noCertificates, 2},
      {"no subject", noCertificates, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = Info(SOF_GetP7SignDataInfo, c.input, c.type);
    EXPECT_EQ(outcome.code, 205) << outcome.text;
  }
  // A missing certificate affects only the types that need it; the content still comes back.
  EXPECT_EQ(Info(SOF_GetP7SignDataInfo, noCertificates, 1).text, "content");
}

// One document element without attributes or inner white space, so its canonical form can be
// written down by hand. The declaration and the newlines around the element are not in that form,
// but must come back with the document.
const char kDocument[] = "<?xml version=\"1.0\"?>\n<order><item>42</item><to>Ann</to></order>\n";

TEST_F(PkcsOperationsTest, XmlSignatureInformationOfEveryType) {
  const Outcome signedXml = Text(SOF_SignDataXML, kDocument);
  ASSERT_EQ(signedXml.code, 0) << signedXml.text;
  const std::string signingCert = ServerCert(kSignSelector);

  const std::vector<InfoItem> items = {
      {1, kDocument},
      // The canonical form of this document is its element as written.
      {2, Base64(Sha256("<order><item>42</item><to>Ann</to></order>"))},
      {4, signingCert},
      {5, "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"},
      {6, "http://www.w3.org/2001/04/xmlenc#sha256"},
      {7, Subject(signingCert)},
      // Only the low 16 bits of the type travel.
      {0x10001, kDocument},
  };
  ExpectInfo(SOF_GetXMLSignatureInfo, signedXml.text, items);
  // An RSA-2048 signature is 2048 / 8 = 256 bytes. Only the length is checked here; the referee
  // test shows that the value verifies.
  EXPECT_EQ(Unbase64(Info(SOF_GetXMLSignatureInfo, signedXml.text, 3).text).size(), 256u);

  // Zero and 8 lie just outside 1 to 7. With 16 bits carried, -1 arrives as 0xFFFF, which is no
  // type either.
  for (int unknown : {0, 8, -1}) {
    EXPECT_EQ(Info(SOF_GetXMLSignatureInfo, signedXml.text, unknown).code, kInfoUnknownType);
  }
  // A well-formed document without a signature gives 221, whereas the unclosed element below is
  // not XML at all and gives 220.
  EXPECT_EQ(Info(SOF_GetXMLSignatureInfo, kDocument, 2).code, 221);
  EXPECT_EQ(Info(SOF_GetXMLSignatureInfo, "<order>", 2).code, 220);
}

// An already signed document is refused because a further signature would leave two, a shape that
// verification refuses with the same 222.
TEST_F(PkcsOperationsTest, XmlSignOnlyTakesAWellFormedUnsignedDocument) {
  const Outcome signedXml = Text(SOF_SignDataXML, kDocument);
  ASSERT_EQ(signedXml.code, 0) << signedXml.text;
  const Refusal cases[] = {
      {"not XML", "order: 42", 220},
      {"empty", "", 220},
      {"document type", "<!DOCTYPE order><order/>", 220},
      {"already signed", signedXml.text, 222},
  };
  ExpectRefusals(cases, [&](const Refusal& c) { return Text(SOF_SignDataXML, c.input); });
}

// The codes separate the stages: 220 no acceptable XML, 221 no signature, 222 wrong shape, 223
// digest mismatch, 224 signature value or method, 225 signer. Each case changes one thing in a
// document that otherwise verifies, or swaps the signer.
TEST_F(PkcsOperationsTest, XmlVerifyRefusesChangedMovedAndWrappedDocuments) {
  const Outcome signedXml = Text(SOF_SignDataXML, kDocument);
  ASSERT_EQ(signedXml.code, 0) << signedXml.text;
  const std::string& text = signedXml.text;
  // "<Signature" is also the start of SignatureMethod and SignatureValue, but those lie inside the
  // element, so the first hit is the element itself. The end tag with its bracket matches nothing
  // else.
  const std::size_t from = text.find("<Signature");
  const std::size_t to = text.find("</Signature>") + std::string("</Signature>").size();
  ASSERT_NE(from, std::string::npos);
  const std::string signature = text.substr(from, to - from);
  const std::string unsignedText = Replace(text, signature, "");
  // Cut from the document element on, because an XML declaration is allowed only at the very start
  // and would make the wrapped documents unparsable instead of wrongly shaped.
  const std::string body = text.substr(text.find("<order>"));

  // Documents signed by xmlsec1 in the same shape by a signer the server does
  // not trust.
  MakeForeignSigner();
  // The empty DigestValue, SignatureValue and X509Certificate are filled in by xmlsec1 when it
  // signs. The signature is the last child of the document element, where an enveloped signature
  // over the whole document can leave itself out.
  Write("template.xml",
        Replace(unsignedText, "</order>",
                "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
                "<CanonicalizationMethod "
                "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
                "<SignatureMethod "
                "Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
                "<Reference URI=\"\"><Transforms><Transform "
                "Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
                "</Transforms><DigestMethod "
                "Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><DigestValue/>"
                "</Reference></SignedInfo><SignatureValue/><KeyInfo><X509Data>"
                "<X509Certificate/></X509Data></KeyInfo></Signature></order>"));
  std::string log;
  // And one signed with the server's time-stamping key, which the root
  // trusts for time stamps only.
  const std::string dir = ServerFor("rsa").DataDir();
  // xmlsec1 takes the key and the certificates that go with it as one comma-separated list, and
  // writes the certificate into the template.
  const struct {
    std::string keyAndCertificate;
    const char* output;
  } signers[] = {{"foreign.key,foreign.pem", "foreign.xml"},
                 {dir + "/tsa.key," + dir + "/tsa.pem", "tsa.xml"}};
  for (const auto& signer : signers) {
    ASSERT_EQ(Tool("xmlsec1 --sign --privkey-pem " + signer.keyAndCertificate + " --output " +
                       signer.output + " template.xml",
                   &log),
              0)
        << log;
  }

  // The server's signing certificate first, then a decoy that seems to be
  // issued by it, then the signer: a key lookup that skips issuers and
  // follows chains takes the last one's key.
  IssueOptions decoyOptions;
  // Takes the issuer name from the signing certificate, so by name the decoy hangs below a
  // certificate the server trusts.
  decoyOptions.issuerNameFrom = dir + "/sign.pem";
  const std::string decoy = PemBody(IssueCertificate(dir, decoyOptions));
  ASSERT_FALSE(decoy.empty());
  auto certificate = [](const std::string& base64) {
    return "<X509Certificate>" + base64 + "</X509Certificate>";
  };
  const std::string own = certificate(ServerCert(kSignSelector));
  const std::string ownData = "<X509Data>" + own + "</X509Data>";
  // Starts from the document signed with the time-stamping key, so digest and signature value are
  // right for that key. KeyInfo lies outside what the signature covers, so only the choice of
  // certificate can lead to a refusal.
  const std::string behindDecoy =
      WithContent(Read("tsa.xml"), "KeyInfo",
                  "<X509Data>" + own + certificate(decoy) + certificate(ServerCert(kTsaSelector)) +
                      "</X509Data>");
  // The server's own document, verifying as it is, with KeyInfo changed.
  const struct {
    const char* name;
    std::string keyInfo;
  } keyInfos[] = {
      {"two certificates", "<X509Data>" + own + own + "</X509Data>"},
      {"two X509Data", ownData + ownData},
      {"a subject name beside the certificate",
       "<X509Data><X509SubjectName>CN=x</X509SubjectName>" + own + "</X509Data>"},
      {"a key name", ownData + "<KeyName>sign</KeyName>"},
      {"a retrieval method", "<RetrievalMethod URI=\"#k\"/>" + ownData},
      {"a key value", ownData + "<KeyValue><RSAKeyValue/></KeyValue>"},
      {"bytes after the certificate",
       "<X509Data>" + certificate(Base64(Unbase64(ServerCert(kSignSelector)) + "x")) +
           "</X509Data>"},
      {"nothing", ""},
  };
  // Proves that rewriting KeyInfo does no harm by itself: with the one certificate put back the
  // document still verifies. The 225 of the variants therefore comes from their form.
  ASSERT_EQ(Verify(SOF_VerifySignedDataXML, WithContent(text, "KeyInfo", ownData)).code, 0);
  // Its information names no signer either.
  EXPECT_EQ(Info(SOF_GetXMLSignatureInfo, behindDecoy, 7).code, 227);

  // A vector, as the KeyInfo variants are appended below. An example of how the codes part:
  // changing 42 to 43 leaves SignedInfo intact but not the digest, hence 223, while "AAAA" in
  // front of the signature value is one more whole base64 group, so it still decodes but no longer
  // fits, hence 224.
  std::vector<Refusal> cases = {
      {"trusted certificate and a decoy before the time-stamping signer", behindDecoy, 225},
      {"second KeyInfo",
       Replace(text, "</KeyInfo>", "</KeyInfo><KeyInfo>" + ownData + "</KeyInfo>"), 225},
      {"content changed", Replace(text, "<item>42</item>", "<item>43</item>"), 223},
      {"signature value changed", Replace(text, "<SignatureValue>", "<SignatureValue>AAAA"), 224},
      // The enveloped transform would still match: only the shape check refuses these.
      {"signature moved into an element",
       Replace(unsignedText, "<to>Ann</to>", "<to>Ann" + signature + "</to>"), 222},
      {"signed document wrapped in another",
       "<wrapper><order><item>1</item></order>" + body + "</wrapper>", 222},
      {"signature lifted over a new document",
       "<order><item>1000</item>" + signature + "<original>" + body + "</original></order>", 222},
      {"second signature", Replace(text, "<item>42</item>", "<item>42" + signature + "</item>"),
       222},
      {"reference to a part", Replace(text, "URI=\"\"", "URI=\"#item\""), 222},
      {"XPath filter in the Reference",
       Replace(text, "<Transforms>",
               "<Transforms><Transform "
               "Algorithm=\"http://www.w3.org/TR/1999/REC-xpath-19991116\"><XPath>1</XPath>"
               "</Transform>"),
       222},
      {"SHA-1 signature method", Replace(text, "xmldsig-more#rsa-sha256", "xmldsig#rsa-sha1"), 224},
      {"instruction added after the document element",
       Replace(text, "</order>", "</order><?pi x?>"), 223},
      {"untrusted signer", Read("foreign.xml"), 225},
      {"signer trusted for time stamps only", Read("tsa.xml"), 225},
      {"trusted certificate over a foreign signature",
       WithContent(Read("foreign.xml"), "X509Certificate", ServerCert(kSignSelector)), 224},
      {"external entity",
       "<?xml version=\"1.0\"?><!DOCTYPE order [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
       "<order>&x;</order>",
       220},
      {"not XML", "order: 42", 220},
      {"unsigned", kDocument, 221},
  };
  for (const auto& k : keyInfos) {
    // Every variant expects 225, although digest and signature value still match in all of them.
    cases.push_back({k.name, WithContent(text, "KeyInfo", k.keyInfo), 225});
  }
  ExpectRefusals(cases, [&](const Refusal& c) { return Verify(SOF_VerifySignedDataXML, c.input); });
}

// What would hold a thread for minutes in libxml2 is refused before it
// parses, by each of the three operations.
TEST_F(PkcsOperationsTest, CostlyXmlDocumentsAreRefusedUnparsed) {
  // Builds one document element with attributes a0, a1 and so on, and namespace declarations p0,
  // p1 and so on. The names differ because a repeated attribute would already make the document
  // ill-formed.
  auto element = [](int attributes, int namespaces, const std::string& content) {
    std::string text = "<order";
    for (int i = 0; i < namespaces; ++i) {
      text += " xmlns:p" + std::to_string(i) + "=\"urn:n" + std::to_string(i) + "\"";
    }
    for (int i = 0; i < attributes; ++i) text += " a" + std::to_string(i) + "=\"\"";
    return text + ">" + content + "</order>";
  };
  std::string leaves;
  // With 255 namespaces in scope, 400 leaves make 102,000 pairs of element and namespace from a
  // text of under 10 kilobytes, so a size limit alone would not stop it.
  for (int i = 0; i < 400; ++i) leaves += "<l/>";
  // The third document is 4 MiB of content plus 15 characters of tags, so it is just above the
  // limit.
  const Refusal cases[] = {
      {"200,000 attributes on one element", element(200000, 0, ""), 220},
      {"255 namespaces in scope at 400 elements", element(0, 255, leaves), 220},
      {"above the 4 MiB default", element(0, 0, std::string(4 * 1024 * 1024, 'x')), 220},
      {"UTF-7, whose quotes a byte scan cannot see",
       "<?xml version=\"1.0\" encoding=\"UTF-7\"?><order/>", 220},
  };
  // The same table runs through signing, verifying and information, so none of the three can pass
  // a document to the parser without the check.
  ExpectRefusals(cases, [&](const Refusal& c) { return Text(SOF_SignDataXML, c.input); });
  ExpectRefusals(cases, [&](const Refusal& c) { return Verify(SOF_VerifySignedDataXML, c.input); });
  ExpectRefusals(cases,
                 [&](const Refusal& c) { return Info(SOF_GetXMLSignatureInfo, c.input, 1); });

  // Far more than documents carry, yet within the bounds.
  for (const std::string& document :
       {element(2000, 20, "<item>42</item>"),
        std::string("<?xml version=\"1.0\" encoding=\"GBK\"?><order>\xc4\xe3</order>")}) {
    // The two high bytes of the GBK document are not valid UTF-8, so it can be read only by its
    // declared encoding. Together with the large element it shows that the checks do not refuse
    // ordinary input.
    const Outcome signedXml = Text(SOF_SignDataXML, document);
    ASSERT_EQ(signedXml.code, 0) << signedXml.text;
    EXPECT_EQ(Verify(SOF_VerifySignedDataXML, signedXml.text).code, 0);
  }
}

// Needs a server of its own, because the setting is read from a configuration file in the data
// directory and must not affect the shared servers.
TEST_F(PkcsTest, TheXmlSizeLimitIsASetting) {
  ServerOptions options;
  options.beforeServe = [](const std::string& dataDir) {
    WriteTemp(dataDir, "server.conf", "max-xml = 2048\n");
  };
  ServerProcess server(options);
  Open(server);
  auto document = [](std::size_t size) {
    // The two tags take 7 + 8 = 15 characters, so 2048 gives 2033 of content and a document of
    // exactly 2048. `size` must be at least 15.
    return "<order>" + std::string(size - 15, 'x') + "</order>";
  };
  // A document of exactly the limit is parsed and found unsigned, hence 221. One byte more is
  // refused before that with 220.
  EXPECT_EQ(Verify(SOF_VerifySignedDataXML, document(2048)).code, 221);
  const Outcome refused = Verify(SOF_VerifySignedDataXML, document(2049));
  EXPECT_EQ(refused.code, 220);
  EXPECT_NE(refused.text.find("limit of 2048 (--max-xml)"), std::string::npos) << refused.text;
}

// Takes requests the library did not make. A proper request the server will not serve gives 241,
// and input that is no request gives 240.
TEST_F(PkcsOperationsTest, RequestsFromOpenSslAreAnsweredOrRefusedWithAReason) {
  Write("data.txt", "stamped by a request of openssl");
  const std::string query = "openssl ts -query -data data.txt ";
  // SHA-512, to show that the server accepts another digest than the SHA-256 of the library's own
  // requests.
  ASSERT_EQ(Tool(query + "-sha512 -cert -out plain.tsq"), 0);
  ASSERT_EQ(Tool(query + "-cert -tspolicy 1.2.3.4.99 -out policy.tsq"), 0);
  ASSERT_EQ(Tool(query + "-md5 -out md5.tsq"), 0);

  const Outcome response = Text(SOF_CreateTimeStampResponse, Base64(Read("plain.tsq")));
  ASSERT_EQ(response.code, 0) << response.text;
  Write("plain.tsr", Unbase64(response.text));
  std::string log;
  EXPECT_EQ(Tool("openssl ts -verify -queryfile plain.tsq -in plain.tsr -CAfile " + rootPem_, &log),
            0)
      << log;

  // The extra byte in the fourth case follows a request that was answered just above, so the
  // refusal is due to that byte alone.
  const Refusal cases[] = {
      {"unknown policy", Base64(Read("policy.tsq")), 241},
      {"refused digest", Base64(Read("md5.tsq")), 241},
      {"not a request", Base64("not a request"), 240},
      {"bytes after the request", Base64(Read("plain.tsq") + "x"), 240},
      {"not base64", "%%%", 240},
      {"empty", "", 240},
  };
  ExpectRefusals(cases,
                 [&](const Refusal& c) { return Text(SOF_CreateTimeStampResponse, c.input); });
}

// Uses the server's own stamp for wrong data and a bad signature, and a foreign authority's
// answers for the cases about trust and status.
TEST_F(PkcsOperationsTest, TimeStampVerifyNamesEachFault) {
  const std::string data = "stamped data";
  const Outcome request = Text(SOF_CreateTimeStampRequest, data);
  ASSERT_EQ(request.code, 0) << request.text;
  const Outcome response = Text(SOF_CreateTimeStampResponse, request.text);
  ASSERT_EQ(response.code, 0) << response.text;
  std::string badSignature = Unbase64(response.text);
  // The response ends with the token, and the token with the signer's signature value, so the last
  // byte belongs to the signature.
  badSignature.back() ^= 0x01;

  // A time-stamping authority the server does not trust answers the same request.
  MakeForeignSigner("-addext extendedKeyUsage=critical,timeStamping");
  Write("request.tsq", Unbase64(request.text));
  // openssl keeps its serial numbers in the named file and starts at 1 if there is none yet.
  // `digests` lists what the authority accepts, which is what makes it reject the MD5 request.
  Write("tsa.cnf", "[tsa]\nserial = " + Path("foreign.serial") +
                       "\nsigner_cert = foreign.pem\nsigner_key = foreign.key\n"
                       "default_policy = 1.2.3.4.1\ndigests = sha256\nsigner_digest = sha256\n");
  // Answers `query`.tsq as the foreign authority and returns the response in base64. It uses
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  auto reply = [&](const std::string& query) {
    const std::string name = query + ".tsr";
    std::string log;
    EXPECT_EQ(Tool("openssl ts -reply -config tsa.cnf -section tsa -queryfile " + query +
                       ".tsq -out " + name,
                   &log),
              0)
        << log;
    return Base64(Read(name));
  };
  // The request file itself serves as the data to stamp, which is why these cases pass
  // Read("request.tsq") as their data. Without -cert the answer leaves the authority's certificate
  // out.
  ASSERT_EQ(Tool("openssl ts -query -data request.tsq -out bare.tsq"), 0);
  // The foreign authority takes SHA-256 only, so it rejects this one.
  ASSERT_EQ(Tool("openssl ts -query -data request.tsq -md5 -out md5.tsq"), 0);

  // The calls of `reply` run while this table is built, so the query files must exist by now.
  const struct {
    const char* name;
    std::string data;
    std::string stamp;
    int code;
  } cases[] = {
      {"other data", "stamped datA", response.text, 248},
      {"bad signature", data, Base64(badSignature), 246},
      {"untrusted authority", data, reply("request"), 247},
      {"untrusted authority that left out its certificate", Read("request.tsq"), reply("bare"),
       247},
      {"not granted", Read("request.tsq"), reply("md5"), 245},
      {"request in place of a response", data, request.text, 244},
      {"not base64", data, "###", 244},
      {"empty", data, "", 244},
  };
  // The struct has no name, so the lambda takes its case as const auto&.
  ExpectRefusals(cases, [&](const auto& c) { return VerifyStamp(c.data, c.stamp); });
}

// The nonce as a number: leading zeros are not part of it.
unsigned long long HexNumber(const std::string& text) {
  // std::stoull would throw on more than 64 bits; openssl ts makes nonces of 64.
  return std::stoull(text, nullptr, 16);
}

// Starts from a request made by openssl, so that the nonce is known from a source other than the
// server.
TEST_F(PkcsOperationsTest, TimeStampInformationOfEveryType) {
  const std::string data = "information of a time stamp";
  Write("data.txt", data);
  ASSERT_EQ(Tool("openssl ts -query -data data.txt -cert -out request.tsq"), 0);
  std::string requestText;
  ASSERT_EQ(Tool("openssl ts -query -in request.tsq -text", &requestText), 0);
  const std::size_t nonceAt = requestText.find("Nonce: 0x");
  ASSERT_NE(nonceAt, std::string::npos) << requestText;
  // "Nonce: 0x" is nine characters; the digits after it run to the end of the line.
  const std::string nonce =
      requestText.substr(nonceAt + 9, requestText.find('\n', nonceAt) - nonceAt - 9);

  const std::time_t before = std::time(nullptr);
  const Outcome response = Text(SOF_CreateTimeStampResponse, Base64(Read("request.tsq")));
  ASSERT_EQ(response.code, 0) << response.text;
  const std::time_t after = std::time(nullptr);
  const std::string tsaCert = ServerCert(kTsaSelector);

  const std::vector<InfoItem> items = {
      {2, Subject(tsaCert)},        {4, "SHA256"}, {5, Upper(ToHex(Sha256(data)))},
      {6, "1.3.6.1.4.1.55555.1.1"}, {8, tsaCert},  {9, "1s 0ms 0us"},
  };
  ExpectInfo(SOF_GetTimeStampInfo, response.text, items);
  const std::string time = Info(SOF_GetTimeStampInfo, response.text, 1).text;
  EXPECT_GE(ParseTime(time), before - 1) << time;
  EXPECT_LE(ParseTime(time), after + 1) << time;
  // Only checks that there is a serial number, as its value cannot be known here. The test with
  // copied data directories compares it with what openssl prints.
  EXPECT_EQ(Info(SOF_GetTimeStampInfo, response.text, 3).code, 0);
  EXPECT_EQ(HexNumber(Info(SOF_GetTimeStampInfo, response.text, 7).text), HexNumber(nonce));

  // Just outside 1 to 9, the types read above.
  for (int unknown : {0, 10}) {
    EXPECT_EQ(Info(SOF_GetTimeStampInfo, response.text, unknown).code, kInfoUnknownType);
  }
  EXPECT_EQ(Info(SOF_GetTimeStampInfo, "AAAA", 1).code, 244);

  // Without nonce and certReq the token carries neither, and still verifies.
  ASSERT_EQ(Tool("openssl ts -query -data data.txt -no_nonce -out bare.tsq"), 0);
  const Outcome bare = Text(SOF_CreateTimeStampResponse, Base64(Read("bare.tsq")));
  ASSERT_EQ(bare.code, 0) << bare.text;
  EXPECT_EQ(Info(SOF_GetTimeStampInfo, bare.text, 7).code, 249);
  EXPECT_EQ(Info(SOF_GetTimeStampInfo, bare.text, 8).code, 249);
  // The token carries no certificate, and the call passes only data and stamp, so the signer's
  // certificate must come from the server. The untrusted bare token in the test before is refused
  // in the same situation.
  const Outcome verified = VerifyStamp(data, bare.text);
  EXPECT_EQ(verified.code, 0) << verified.text;
}

// A DER element of `tag` around `value`.
std::string Der(unsigned char tag, const std::string& value) {
  // Up to 127 bytes the length is one byte. Above that come 0x80 plus the count of length bytes
  // and then the length, highest byte first: 200 gives 81 C8 and 300 gives 82 01 2C.
  std::string length;
  // Takes the length apart from its low byte up and puts each byte in front, which gives
  // big-endian order. For short values the second condition keeps the loop from running at all.
  for (std::size_t rest = value.size(); rest > 0 && value.size() > 0x7F; rest >>= 8) {
    length.insert(length.begin(), static_cast<char>(rest & 0xFF));
  }
  length.insert(length.begin(),
                static_cast<char>(length.empty() ? value.size() : 0x80 | length.size()));
  return static_cast<char>(tag) + length + value;
}

// The elements inside a DER element of definite length, each whole.
std::vector<std::string> Inside(const std::string& element) {
  // The input must be well-formed DER with one-byte tags, as there are no bounds checks; the tests
  // pass structures the server made or that Der built. Together with Der and Joined this takes a
  // structure apart and puts it back.
  std::vector<std::string> parts;
  auto lengthAt = [&](std::size_t at, std::size_t* size) {
    const auto first = static_cast<unsigned char>(element[at]);
    // The low seven bits of a long-form byte count the length bytes that follow. For 82 01 2C the
    // count is 2, the size becomes 1 * 256 + 44 = 300, and the content starts three bytes after
    // `at`.
    std::size_t count = first & 0x80 ? first & 0x7F : 0;
    *size = count == 0 ? first : 0;
    for (std::size_t i = 1; i <= count; ++i) {
      *size = (*size << 8) | static_cast<unsigned char>(element[at + i]);
    }
    return at + 1 + count;
  };
  std::size_t size = 0;
  std::size_t at = lengthAt(1, &size);
  const std::size_t end = at + size;
  while (at < end) {
    const std::size_t start = at;
    at = lengthAt(at + 1, &size) + size;
    parts.push_back(element.substr(start, at - start));
  }
  return parts;
}

// Undoes Inside except for the outer tag and length, which the caller adds again with Der.
std::string Joined(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) joined += part;
  return joined;
}

// The ContentInfo of signed data with `change` made to the SignedData's
// elements: version, digest algorithms, content, [certificates,] signers.
std::string WithSignedData(const std::string& contentInfo,
                           const std::function<void(std::vector<std::string>&)>& change) {
  // outer[0] is the content type and outer[1] the [0] wrapper. Inside it is the SignedData
  // sequence, and the second Inside gives that sequence's elements.
  std::vector<std::string> outer = Inside(contentInfo);
  std::vector<std::string> signedData = Inside(Inside(outer[1])[0]);
  change(signedData);
  // Der writes the lengths of both wrappers anew, so `change` may make the elements longer or
  // shorter.
  outer[1] = Der(0xA0, Der(0x30, Joined(signedData)));
  return Der(0x30, Joined(outer));
}

// The first signer with an unsigned attribute of `count` NULL values, which
// no signature covers.
std::string WithUnsignedNulls(const std::string& contentInfo, std::size_t count) {
  return WithSignedData(contentInfo, [count](std::vector<std::string>& items) {
    // The signers are the last element, a SET, whether or not certificates come before it. The
    // rebuilt SET holds just this one signer.
    std::vector<std::string> signer = Inside(Inside(items.back())[0]);
    std::string nulls;
    // The length 2 is needed because a plain literal would end at its zero byte and lose half of
    // the NULL.
    for (std::size_t i = 0; i < count; ++i) nulls += std::string("\x05\x00", 2);
    signer.push_back(Der(0xA1, Der(0x30, Der(0x06, "\x2A\x03\x04") + Der(0x31, nulls))));
    items.back() = Der(0x31, Der(0x30, Joined(signer)));
  });
}

// Signed data, a time stamp or a time-stamp request of more ASN.1 elements
// than the bound would hold far more than its bytes once parsed: refused
// before OpenSSL parses it.
TEST_F(PkcsOperationsTest, StructuresOfTooManyElementsAreRefusedUnparsed) {
  const std::string data = "elements";
  const Outcome signedData = Text(SOF_SignDataByP7, data);
  const Outcome request = Text(SOF_CreateTimeStampRequest, data);
  const Outcome stamp = Text(SOF_CreateTimeStampResponse, request.text);
  // Checked after all three are made, as the stamp depends on the request: a failed request shows
  // up first.
  for (const Outcome* made : {&signedData, &request, &stamp}) {
    ASSERT_EQ(made->code, 0) << made->text;
  }
  auto withNulls = [&](std::size_t count) {
    return Base64(WithUnsignedNulls(Unbase64(signedData.text), count));
  };
  // A response is a status followed by the token, and the token is signed data like any other, so
  // the same helper works on response[1].
  auto stampWithNulls = [&](std::size_t count) {
    std::vector<std::string> response = Inside(Unbase64(stamp.text));
    response[1] = WithUnsignedNulls(response[1], count);
    return Base64(Der(0x30, Joined(response)));
  };
  // Within the bound the same structures still verify.
  EXPECT_EQ(Verify(SOF_VerifySignedDataByP7, withNulls(90000)).code, 0);
  EXPECT_EQ(VerifyStamp(data, stampWithNulls(90000)).code, 0);

  // The NULLs alone number as many as the bound of 100,000, and the structure's own elements take
  // it past. The 90,000 above leave room for them.
  const std::string tooMany = withNulls(100000);
  const std::string stampOfTooMany = stampWithNulls(100000);
  // 34,000 extensions of three elements each, in a request and in the TSTInfo
  // a token's content holds.
  std::string extensions;
  // A sequence, an identifier and an empty octet string are three elements, so 34,000 extensions
  // make 102,000.
  for (int i = 0; i < 34000; ++i) extensions += Der(0x30, Der(0x06, "\x2A\x03") + Der(0x04, ""));
  std::vector<std::string> requestItems = Inside(Unbase64(request.text));
  // Extensions are the last field of a request, under tag [0]. In the TSTInfo below they are last
  // as well, but under [1].
  requestItems.push_back(Der(0xA0, extensions));
  const std::string requestOfTooMany = Base64(Der(0x30, Joined(requestItems)));
  std::vector<std::string> response = Inside(Unbase64(stamp.text));
  response[1] = WithSignedData(response[1], [&](std::vector<std::string>& items) {
    std::vector<std::string> content = Inside(items[2]);
    // Works inwards from the [0] wrapper: to the octet string, to the TSTInfo sequence, to its
    // fields. The next lines wrap them in the reverse order. The signature no longer matches
    // afterwards, which does not matter to a refusal made before parsing.
    std::vector<std::string> info = Inside(Inside(Inside(content[1])[0])[0]);
    info.push_back(Der(0xA1, extensions));
    content[1] = Der(0xA0, Der(0x04, Der(0x30, Joined(info))));
    items[2] = Der(0x30, Joined(content));
  });
  const std::string infoOfTooMany = Base64(Der(0x30, Joined(response)));
  const struct {
    const char* name;
    Outcome outcome;
    int code;
  } cases[] = {
      {"verify signed data", Verify(SOF_VerifySignedDataByP7, tooMany), 200},
      {"signed data information", Info(SOF_GetP7SignDataInfo, tooMany, 1), 200},
      {"verify time stamp", VerifyStamp(data, stampOfTooMany), 244},
      {"time-stamp information", Info(SOF_GetTimeStampInfo, stampOfTooMany, 1), 244},
      {"time-stamp response", Text(SOF_CreateTimeStampResponse, requestOfTooMany), 240},
      {"TSTInfo of a time stamp", Info(SOF_GetTimeStampInfo, infoOfTooMany, 1), 244},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.outcome.code, c.code) << c.outcome.text;
    // The code alone could come from any unreadable input, so the text must name the bound as
    // well.
    EXPECT_NE(c.outcome.text.find("100000 ASN.1 elements"), std::string::npos) << c.outcome.text;
  }
}

// An object identifier comes back whole, however long its dotted form.
TEST_F(PkcsOperationsTest, ALongDigestAlgorithmIdentifierComesBackWhole) {
  const Outcome signedData = Text(SOF_SignDataByP7, "long identifier");
  ASSERT_EQ(signedData.code, 0) << signedData.text;
  // 1.2 and then 999999 twenty times, 143 characters.
  std::string identifier = "\x2A";
  std::string dotted = "1.2";
  for (int i = 0; i < 20; ++i) {
    // 999999 in base 128 is 61, 4, 63, since 61 * 16384 + 4 * 128 + 63 = 999999. All but the last
    // byte get the high bit, which gives BD 84 3F.
    identifier += "\xBD\x84\x3F";
    dotted += ".999999";
  }
  const std::string changed =
      Base64(WithSignedData(Unbase64(signedData.text), [&](std::vector<std::string>& items) {
        std::vector<std::string> signer = Inside(Inside(items.back())[0]);
        // The third field of a signer, after version and signer identifier, is its digest
        // algorithm. The signature no longer verifies, but information is read without verifying.
        signer[2] = Der(0x30, Der(0x06, identifier));
        items.back() = Der(0x31, Der(0x30, Joined(signer)));
      }));
  const Outcome item = Info(SOF_GetP7SignDataInfo, changed, 5);
  EXPECT_EQ(item.code, 0) << item.text;
  // An identifier without a known name comes back in dotted form, where the usual one gives
  // "SHA256".
  EXPECT_EQ(item.text, dotted);
}

// Content in pieces, as a streaming signer writes it, is one element however
// many pieces it has: OpenSSL joins them into one string.
TEST_F(PkcsOperationsTest, SignedContentInManyPiecesIsOneElement) {
  // One piece per byte makes 150,000 pieces, above the bound of 100,000, so counting them singly
  // would refuse the data.
  const std::string content(150000, 'p');
  const Outcome signedData = Text(SOF_SignDataByP7, content);
  ASSERT_EQ(signedData.code, 0) << signedData.text;
  const std::string pieced =
      Base64(WithSignedData(Unbase64(signedData.text), [&](std::vector<std::string>& items) {
        std::string pieces;
        for (char c : content) pieces += Der(0x04, std::string(1, c));
        // Indefinite lengths, each closed by two zero bytes.
        const std::string end(2, '\0');
        // A sequence, the unchanged content type, the [0] wrapper and an octet string with the
        // constructed bit, 0x04 | 0x20 = 0x24. Three lengths are indefinite, the byte 0x80, hence
        // three ends.
        items[2] = std::string("\x30\x80", 2) + Inside(items[2])[0] + "\xA0\x80\x24\x80" + pieces +
                   end + end + end;
      }));
  // The digest is taken over the content bytes and not over their encoding, so the server's
  // signature still holds.
  EXPECT_EQ(Verify(SOF_VerifySignedDataByP7, pieced).code, 0);
  // EXPECT_TRUE rather than EXPECT_EQ, which would print 150,000 characters on a failure.
  EXPECT_TRUE(Info(SOF_GetP7SignDataInfo, pieced, 1).text == content);
}

// Signed content is kept as bytes, never parsed: content that is DER of many
// elements is one element too.
TEST_F(PkcsOperationsTest, SignedContentOfManyElementsIsOneElement) {
  // Booleans, as the data travels as text up to its first NUL.
  std::string booleans;
  for (int i = 0; i < 150000; ++i) booleans += "\x01\x01\xFF";
  // The header must be free of zero bytes too: 150,000 booleans of three bytes are 450,000,
  // written as 83 06 DD D0.
  const std::string content = Der(0x30, booleans);
  const Outcome signedData = Text(SOF_SignDataByP7, content);
  ASSERT_EQ(signedData.code, 0) << signedData.text;
  EXPECT_EQ(Verify(SOF_VerifySignedDataByP7, signedData.text).code, 0);
}

// What a second instance or a restart finds: a copy of the data directory,
// with the same time-stamping certificate. No serial comes twice, and each is
// a positive INTEGER of at most 20 octets, as openssl reads it.
TEST_F(PkcsOperationsTest, ServersOnCopiesOfOneDataDirectoryNeverRepeatASerial) {
  const ServerProcess& first = ServerFor("rsa");
  ServerOptions options;
  // A policy of its own marks the copy's answers, so the test can tell that the intended server
  // replied.
  options.serveArgs = {"--time-stamp-policy", "1.2.3.4.5"};
  options.beforeServe = [&](const std::string& dataDir) {
    // Everything but app-token is copied over the new server's data directory, including the
    // time-stamping key and certificate.
    ASSERT_EQ(Shell("cd '" + first.DataDir() + "' && for f in *; do [ \"$f\" = app-token ] || " +
                    "cp -R \"$f\" '" + dataDir + "/'; done"),
              0);
  };
  ServerProcess copy(options);
  std::set<std::string> serials;
  std::set<std::string> signers;
  int issued = 0;
  // Taking turns makes each server issue again after the other has, so a counter continued
  // separately in each copy would repeat a number.
  const ServerProcess* const turns[] = {&first, &copy, &first, &copy};
  for (const ServerProcess* server : turns) {
    Open(*server);
    const Outcome request = Text(SOF_CreateTimeStampRequest, "serials");
    const Outcome response = Text(SOF_CreateTimeStampResponse, request.text);
    ASSERT_EQ(response.code, 0) << response.text;
    ++issued;
    const std::string serial = Info(SOF_GetTimeStampInfo, response.text, 3).text;
    serials.insert(serial);
    signers.insert(Info(SOF_GetTimeStampInfo, response.text, 8).text);
    // Twenty octets are 40 hex digits.
    EXPECT_LE(serial.size(), 40u) << serial;
    Write("response.tsr", Unbase64(response.text));
    std::string text;
    ASSERT_EQ(Tool("openssl ts -reply -in response.tsr -text", &text), 0) << text;
    // The newline makes the whole number match and not just its beginning.
    EXPECT_NE(text.find("Serial number: 0x" + serial + "\n"), std::string::npos) << text;
    EXPECT_EQ(Info(SOF_GetTimeStampInfo, response.text, 6).text,
              server == &copy ? "1.2.3.4.5" : "1.3.6.1.4.1.55555.1.1");
  }
  // One signer certificate for all stamps shows that the copy really shares it, without which
  // distinct serials would prove nothing.
  EXPECT_EQ(signers.size(), 1u);
  // A set drops repeated values, so it is smaller than the number issued if any serial came twice.
  EXPECT_EQ(serials.size(), static_cast<std::size_t>(issued));
}

// Includes "3.1", which looks dotted but is invalid, as the first number of an identifier can only
// be 0, 1 or 2, and the empty text.
TEST_F(PkcsOperationsTest, APolicyThatIsNoObjectIdentifierStopsTheServerAtStart) {
  for (const char* policy : {"abc", "1.2.x", "3.1", ""}) {
    SCOPED_TRACE(policy);
    std::string log;
    // A server that kept running would be stopped by timeout, whose exit status is not 0 either.
    // The two checks of the log are what tell a refusal from that.
    EXPECT_NE(
        Tool("timeout 10 '" + ServerBinary() + "' serve --data-dir '" + ServerFor("rsa").DataDir() +
                 "' --listen 127.0.0.1:0 --time-stamp-policy '" + policy + "'",
             &log),
        0);
    EXPECT_NE(log.find("expected a dotted object identifier"), std::string::npos) << log;
    EXPECT_EQ(log.find("listening on"), std::string::npos) << log;
  }
}

// Before serving: a CRL in crl/ from the root CA that revokes the server's own
// certificate `file`.
void RevokeInCrl(const std::string& dataDir, const std::string& file) {
  // Beside the data directory, so that the files of the openssl ca run are not among those the
  // server finds there.
  const std::string work = dataDir + "/../crl-work";
  std::string serial;
  ASSERT_EQ(Shell("openssl x509 -noout -serial -in '" + dataDir + "/" + file + "'", &serial), 0);
  ASSERT_EQ(serial.rfind("serial=", 0), 0u) << serial;
  // Cuts off the seven characters of "serial=" and the newline, leaving the hex digits that
  // index.txt needs.
  serial = serial.substr(7, serial.find('\n') - 7);
  ASSERT_EQ(Shell("mkdir -p '" + work + "' '" + dataDir + "/crl'"), 0);
  // One line of the database of openssl ca, with fields separated by tabs: R for revoked, expiry,
  // time of revocation, serial number, file name and subject. The serial number is what ends up in
  // the CRL.
  WriteTemp(work, "index.txt", "R\t361231000000Z\t250101000000Z\t" + serial + "\tunknown\t/CN=x\n");
  WriteTemp(work, "ca.cnf",
            "[ca]\ndefault_ca = root\n[root]\ndatabase = " + work +
                "/index.txt\ndefault_md = sha256\ndefault_crl_days = 2\n");
  // The CRL is signed with the root's own key, as it must come from the issuer of the revoked
  // certificate to count for it.
  ASSERT_EQ(Shell("openssl ca -batch -gencrl -config '" + work + "/ca.cnf' -keyfile '" + dataDir +
                  "/root-ca.key' -cert '" + dataDir + "/root-ca.pem' -out '" + dataDir +
                  "/crl/root.crl.pem'"),
            0);
}

// The parameter names the revoked certificate file, then the codes expected for PKCS#7, XML and
// time stamp, where 0 means it still verifies. There is no shared server, as the CRL must be in
// place before serving.
class PkcsRevocationTest
    : public PkcsTest,
      public ::testing::WithParamInterface<std::tuple<const char*, int, int, int>> {};

// With CRLs in crl/, a revoked signer is refused and the others still verify.
TEST_P(PkcsRevocationTest, ARevokedSignerIsUntrusted) {
  const auto [revoked, pkcs7Code, xmlCode, stampCode] = GetParam();
  ServerOptions options;
  options.beforeServe = [&](const std::string& dataDir) { RevokeInCrl(dataDir, revoked); };
  ServerProcess server(options);
  Open(server);
  // Well-formed XML, so one text serves all three operations.
  const std::string data = "<a>revocation</a>";
  const Outcome signedData = Text(SOF_SignDataByP7, data);
  const Outcome signedXml = Text(SOF_SignDataXML, data);
  const Outcome request = Text(SOF_CreateTimeStampRequest, data);
  const Outcome stamp = Text(SOF_CreateTimeStampResponse, request.text);
  // Making signatures must still work with a revoked certificate; the refusal is expected only
  // when they are verified.
  for (const Outcome* made : {&signedData, &signedXml, &request, &stamp}) {
    ASSERT_EQ(made->code, 0) << made->text;
  }
  const struct {
    const char* name;
    Outcome verified;
    int code;
  } cases[] = {
      {"PKCS#7", Verify(SOF_VerifySignedDataByP7, signedData.text), pkcs7Code},
      {"XML", Verify(SOF_VerifySignedDataXML, signedXml.text), xmlCode},
      {"time stamp", VerifyStamp(data, stamp.text), stampCode},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.verified.code, c.code) << c.verified.text;
    // The same codes also stand for other untrusted signers, so the reason must mention the
    // revocation.
    if (c.code != 0) {
      EXPECT_NE(c.verified.text.find("revoked"), std::string::npos) << c.verified.text;
    }
  }
}

// sign.pem signs both PKCS#7 and XML, so revoking it refuses those two and leaves stamps alone;
// revoking tsa.pem does the opposite.
INSTANTIATE_TEST_SUITE_P(Certificates, PkcsRevocationTest,
                         ::testing::Values(std::make_tuple("sign.pem", 203, 225, 0),
                                           std::make_tuple("tsa.pem", 0, 0, 247)));

// OpenSSL 3.0 signs neither CMS nor time-stamp tokens with SM2, and xmlsec
// has no SM2 at all: each operation either works end to end or says so.
TEST_F(PkcsTest, AnSm2ServerSignsOrNamesWhatItsOpenSslCannotDo) {
  Open(ServerFor("sm2"));
  const std::string data = "<a>sm2</a>";
  // A request carries no signature, so it must succeed whatever OpenSSL can do with SM2.
  const Outcome request = Text(SOF_CreateTimeStampRequest, data);
  ASSERT_EQ(request.code, 0) << request.text;
  const struct {
    const char* name;
    Outcome made;
    // Verifies what the operation made. It is called only if making it succeeded, as `made` holds
    // a failure text otherwise.
    std::function<int(const std::string&)> check;
  } cases[] = {
      {"PKCS#7", Text(SOF_SignDataByP7, data),
       [&](const std::string& made) { return Verify(SOF_VerifySignedDataByP7, made).code; }},
      {"XML", Text(SOF_SignDataXML, data),
       [&](const std::string& made) { return Verify(SOF_VerifySignedDataXML, made).code; }},
      {"time stamp", Text(SOF_CreateTimeStampResponse, request.text),
       [&](const std::string& made) { return VerifyStamp(data, made).code; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Accepts both outcomes, so the test holds with an OpenSSL that can sign with SM2 as well: a
    // result must verify, and a refusal must be 290 and name SM2.
    if (c.made.code == 0) {
      EXPECT_EQ(c.check(c.made.text), 0);
    } else {
      EXPECT_EQ(c.made.code, 290) << c.made.text;
      EXPECT_NE(c.made.text.find("SM2"), std::string::npos) << c.made.text;
    }
  }
}

}  // namespace
}  // namespace tarsel::testing
