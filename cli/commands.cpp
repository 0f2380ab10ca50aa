// The subcommands, one per server operation, in the order of their families.
#include "command.h"
#include "method_names.h"

#include "tarsel/info_types.hpp"

namespace tarsel::cli {
namespace {

using tarsel::AnswerFile;
using tarsel::Client;
using tarsel::Result;

// A table's names as the options take them.
template <std::size_t N>
NamedValues NamesOf(const tarsel::NamedNumber (&table)[N]) {
  // Taking the array by reference lets N be deduced, so a table can grow without a change here. If
  // a name occurs twice, emplace keeps the first number.
  NamedValues names;
  for (const tarsel::NamedNumber& entry : table) names.emplace(entry.name, entry.number);
  return names;
}

using List = std::vector<std::unique_ptr<Command>>;

template <typename Method>
Command& Add(List& list, CLI::App& app, const std::string& name, const std::string& description,
             const std::string& group, Method method) {
  // The method's own signature decides the command's shape: a third AnswerFile& parameter makes it
  // a file operation, a Status result a check. The reference stays good as the list grows, since
  // the list holds pointers and the Command itself does not move.
  auto& command =
      *list.emplace_back(std::make_unique<Command>(app, name, description, std::move(method)));
  app.get_subcommand(name)->group(group);
  return command;
}

void AddMethodSettings(List& list, CLI::App& app) {
  const std::string group = "Method settings (they hold for one connection: see --sign-method)";
  Add(list, app, "get-sign-method", "Show the sign method of a new connection", group,
      [](Client& c, const Arguments&) { return c.GetSignMethod(); });
  // The names passed to OneOf serve completion only. Whatever text is given goes to the server,
  // whose reply is what this command is for.
  Add(list, app, "set-sign-method", "Check that the server accepts a sign method", group,
      [](Client& c, const Arguments& a) { return c.SetSignMethod(a.Text(0)); })
      .Text("METHOD", EitherOf(kSignMethods))
      .OneOf(kSignMethods);
  Add(list, app, "get-encrypt-method", "Show the encrypt method of a new connection", group,
      [](Client& c, const Arguments&) { return c.GetEncryptMethod(); });
  Add(list, app, "set-encrypt-method", "Check that the server accepts an encrypt method", group,
      [](Client& c, const Arguments& a) { return c.SetEncryptMethod(a.Text(0)); })
      .Text("METHOD", EitherOf(kEncryptMethods))
      .OneOf(kEncryptMethods);
}

void AddCertificates(List& list, CLI::App& app) {
  const std::string group = "Certificates and random data";
  // WHICH is an optional positional: the empty flag makes it positional, and the fallback after it
  // selects kSign when nothing is given.
  Add(list, app, "server-cert",
      "Print one of the server's certificates (base64 DER, or DER with --der)", group,
      [](Client& c, const Arguments& a) { return c.GetServerCertificate(a.Integer(0)); })
      .Integer("WHICH", "Which certificate", NamesOf(tarsel::cert_selector::kNames), "",
               tarsel::cert_selector::kSign)
      .DerAnswer();
  // CERT and TYPE are both index 0, because texts and integers are counted apart.
  Add(list, app, "cert-info", "Read one item out of a certificate", group,
      [](Client& c, const Arguments& a) { return c.GetCertInfo(a.Text(0), a.Integer(0)); })
      .Object("CERT", "The certificate")
      .Integer("TYPE", "The item", NamesOf(tarsel::cert_info::kNames), "-t,--type");
  // An Object counts as a text, so CERT is Text(0) and OID is Text(1).
  Add(list, app, "cert-oid", "Read the extension or subject attribute with an OID", group,
      [](Client& c, const Arguments& a) { return c.GetCertInfoByOid(a.Text(0), a.Text(1)); })
      .Object("CERT", "The certificate")
      .Text("OID", "A dotted object identifier, such as 2.5.29.15");
  Add(list, app, "validate", "Check a certificate against the server's trust store", group,
      [](Client& c, const Arguments& a) { return c.ValidateCert(a.Text(0)); })
      .Object("CERT", "The certificate");
  // Within acts on the Integer just declared and makes parsing refuse 0 or 65537 before anything
  // is sent. The help text repeats the limits by hand, so both have to change together.
  Add(list, app, "random", "Print random bytes from the server, base64", group,
      [](Client& c, const Arguments& a) { return c.GenRandom(a.Integer(0)); })
      .Integer("LENGTH", "How many bytes (1 to 65536)")
      .Within(1, 65536);
}

void AddSignatures(List& list, CLI::App& app) {
  const std::string group = "Signatures";
  Add(list, app, "sign", "Sign a text; prints the base64 signature", group,
      [](Client& c, const Arguments& a) { return c.SignData(a.Text(0)); })
      .Text("DATA", "The text to sign");
  Add(list, app, "verify", "Verify a text's signature", group,
      [](Client& c, const Arguments& a) {
        // The client wants the certificate first, while the command line starts with the data:
        // Text(1) is CERT, Text(0) DATA and Text(2) SIGNATURE. All three are strings, so a mix-up
        // would still compile.
        return c.VerifySignedData(a.Text(1), a.Text(0), a.Text(2));
      })
      .Text("DATA", "The signed text")
      .Object("CERT", "The signer's certificate", "-c,--cert")
      .Text("SIGNATURE", "The base64 signature", "-s,--signature");
  // TextAnswer marks the result as text whatever type SignFile returns it in, so that base64 is
  // not shown as binary.
  Add(list, app, "sign-file", "Sign a file's bytes; prints the base64 signature", group,
      [](Client& c, const Arguments& a) { return c.SignFile(a.Path(0)); })
      .Path("FILE", "The file to sign")
      .TextAnswer();
  Add(list, app, "verify-file", "Verify a file's signature", group,
      [](Client& c, const Arguments& a) {
        // FILE is a path and takes no text index. CERT is therefore Text(0) and SIGNATURE Text(1),
        // one lower than in the command for texts above.
        return c.VerifySignedFile(a.Text(0), a.Path(0), a.Text(1));
      })
      .Path("FILE", "The signed file")
      .Object("CERT", "The signer's certificate", "-c,--cert")
      .Text("SIGNATURE", "The base64 signature", "-s,--signature");
}

void AddEncryption(List& list, CLI::App& app) {
  const std::string group = "Encryption";
  // Shared by the four commands that take a key, so that an exported key serves encryption and
  // decryption alike.
  const std::string key = "The base64 key, as long as the encrypt method needs";
  const std::string keyFlag = "-k,--key";
  const std::string keyEnv = "TARSEL_KEY";
  // DATA is declared first but the client takes the key first, hence Text(1) before Text(0).
  Add(list, app, "encrypt", "Encrypt a text; prints base64 of the IV and ciphertext", group,
      [](Client& c, const Arguments& a) { return c.EncryptData(a.Text(1), a.Text(0)); })
      .Text("DATA", "The text to encrypt")
      .Secret("KEY", key, keyFlag, keyEnv)
      .TextAnswer();
  Add(list, app, "decrypt", "Decrypt what encrypt made; prints the text", group,
      [](Client& c, const Arguments& a) { return c.DecryptData(a.Text(1), a.Text(0)); })
      .Text("CIPHERTEXT", "The base64 ciphertext")
      .Secret("KEY", key, keyFlag, keyEnv);
  // The AnswerFile& parameter is what makes this a file operation: Prepare opens the output, the
  // client writes into it, and Run reports its path. With FILE counted among the paths, KEY is
  // Text(0) here and not Text(1) as in the text commands.
  Add(list, app, "encrypt-file", "Encrypt a file; the raw IV and ciphertext go to -o", group,
      [](Client& c, const Arguments& a, AnswerFile& output) {
        return c.EncryptFileInto(a.Text(0), a.Path(0), output);
      })
      .Path("FILE", "The file to encrypt")
      .Secret("KEY", key, keyFlag, keyEnv);
  Add(list, app, "decrypt-file", "Decrypt what encrypt-file made", group,
      [](Client& c, const Arguments& a, AnswerFile& output) {
        return c.DecryptFileInto(a.Text(0), a.Path(0), output);
      })
      .Path("FILE", "The encrypted file")
      .Secret("KEY", key, keyFlag, keyEnv);
  // The certificate goes to the client first, though it is declared second.
  Add(list, app, "pubkey-encrypt", "Encrypt a text for a certificate's public key", group,
      [](Client& c, const Arguments& a) { return c.PubKeyEncrypt(a.Text(1), a.Text(0)); })
      .Text("DATA", "The text to encrypt")
      .Object("CERT", "The recipient's certificate", "-c,--cert");
  // Takes no key option, because the private key stays with the server.
  Add(list, app, "prikey-decrypt", "Decrypt with the server's encryption key", group,
      [](Client& c, const Arguments& a) { return c.PriKeyDecrypt(a.Text(0)); })
      .Text("CIPHERTEXT", "What pubkey-encrypt made for the server's encryption certificate");
}

void AddPkcs7(List& list, CLI::App& app) {
  const std::string group = "PKCS#7 signed data";
  // The request is the same with and without --der; the flag only changes how Run hands over the
  // base64 that comes back.
  Add(list, app, "p7-sign", "Make PKCS#7 signed data over a text (base64 DER, or DER with --der)",
      group, [](Client& c, const Arguments& a) { return c.SignDataByP7(a.Text(0)); })
      .Text("DATA", "The text to sign")
      .DerAnswer();
  // As an Object, SIGNED may be the output of p7-sign in either form: base64 passes through
  // unchanged, and raw DER is encoded before it is sent.
  Add(list, app, "p7-verify", "Verify PKCS#7 signed data", group,
      [](Client& c, const Arguments& a) { return c.VerifySignedDataByP7(a.Text(0)); })
      .Object("SIGNED", "The PKCS#7 signed data");
  // TYPE is resolved in the table for PKCS#7 items. The other info commands each use a table of
  // their own, so a new item has to go into the one for its family.
  Add(list, app, "p7-info", "Read one item out of PKCS#7 signed data", group,
      [](Client& c, const Arguments& a) { return c.GetP7SignDataInfo(a.Text(0), a.Integer(0)); })
      .Object("SIGNED", "The PKCS#7 signed data")
      .Integer("TYPE", "The item", NamesOf(tarsel::p7_info::kNames), "-t,--type");
}

void AddXml(List& list, CLI::App& app) {
  const std::string group = "XML signatures";
  // The document is a Text and not an Object: AsServerText would take XML for DER, as it is
  // neither base64 nor PEM, and encode it.
  Add(list, app, "xml-sign", "Sign an XML document (enveloped signature)", group,
      [](Client& c, const Arguments& a) { return c.SignDataXML(a.Text(0)); })
      .Text("DOCUMENT", "The XML document");
  Add(list, app, "xml-verify", "Verify a signed XML document", group,
      [](Client& c, const Arguments& a) { return c.VerifySignedDataXML(a.Text(0)); })
      .Text("DOCUMENT", "The signed XML document");
  Add(list, app, "xml-info", "Read one item out of a signed XML document", group,
      [](Client& c, const Arguments& a) { return c.GetXMLSignatureInfo(a.Text(0), a.Integer(0)); })
      .Text("DOCUMENT", "The signed XML document")
      .Integer("TYPE", "The item", NamesOf(tarsel::xml_info::kNames), "-t,--type");
}

void AddTimeStamps(List& list, CLI::App& app) {
  const std::string group = "Time stamps";
  // The three commands form a chain: this output is the REQUEST of ts-response, whose output is
  // the RESPONSE of ts-verify. Each link may be base64 or DER, since the receiving side declares
  // an Object.
  Add(list, app, "ts-request",
      "Make a time-stamp request over a text (base64 DER, or DER with --der)", group,
      [](Client& c, const Arguments& a) { return c.CreateTimeStampRequest(a.Text(0)); })
      .Text("DATA", "The text to time-stamp")
      .DerAnswer();
  Add(list, app, "ts-response", "Answer a time-stamp request (base64 DER, or DER with --der)",
      group, [](Client& c, const Arguments& a) { return c.CreateTimeStampResponse(a.Text(0)); })
      .Object("REQUEST", "The time-stamp request")
      .DerAnswer();
  // Here the client takes the arguments in the order they are declared, the data first and then
  // the response, unlike the verify command for plain signatures.
  Add(list, app, "ts-verify", "Verify a time-stamp response against the text", group,
      [](Client& c, const Arguments& a) { return c.VerifyTimeStamp(a.Text(0), a.Text(1)); })
      .Text("DATA", "The time-stamped text")
      .Object("RESPONSE", "The time-stamp response", "-r,--response");
  Add(list, app, "ts-info", "Read one item out of a time-stamp response", group,
      [](Client& c, const Arguments& a) { return c.GetTimeStampInfo(a.Text(0), a.Integer(0)); })
      .Object("RESPONSE", "The time-stamp response")
      .Integer("TYPE", "The item", NamesOf(tarsel::time_stamp_info::kNames), "-t,--type");
}

}  // namespace

// The caller must keep the list until parsing and running are done: the options registered in
// `app` write straight into the commands it owns. The order of the calls is the order in which the
// subcommands are registered and returned.
std::vector<std::unique_ptr<Command>> AddCommands(CLI::App& app) {
  List list;
  AddSignatures(list, app);
  AddEncryption(list, app);
  AddPkcs7(list, app);
  AddXml(list, app);
  AddTimeStamps(list, app);
  AddCertificates(list, app);
  AddMethodSettings(list, app);
  return list;
}

}  // namespace tarsel::cli
