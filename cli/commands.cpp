// The subcommands, one per server operation, in the order of their families.
#include "command.h"
#include "method_names.h"

namespace tarsel::cli {
namespace {

using tarsel::Client;
using tarsel::Result;

const NamedValues kServerCertificates = {{"sign", 1}, {"encrypt", 2}, {"tsa", 3}, {"root", 4}};

const NamedValues kCertInfoTypes = {
    {"version", 1},
    {"serial", 2},
    {"signature-algorithm", 3},
    {"issuer", 4},
    {"not-before", 5},
    {"not-after", 6},
    {"subject", 7},
    {"public-key", 8},
    {"extensions", 9},
    {"subject-cn", 21},
    {"subject-o", 22},
    {"subject-ou", 23},
    {"subject-email", 24},
    {"subject-c", 25},
    {"subject-st", 26},
    {"subject-l", 27},
    {"issuer-cn", 31},
    {"issuer-o", 32},
    {"issuer-ou", 33},
    {"key-usage", 41},
    {"extended-key-usage", 42},
    {"subject-key-id", 43},
    {"authority-key-id", 44},
    {"crl-distribution-points", 45},
    {"subject-alt-names", 46},
};

const NamedValues kP7InfoTypes = {{"content", 1},          {"signer-cert", 2},
                                  {"signature", 3},        {"signing-time", 4},
                                  {"digest-algorithm", 5}, {"signer-subject", 6}};

const NamedValues kXmlInfoTypes = {
    {"document", 1},         {"digest", 2},        {"signature", 3},     {"signer-cert", 4},
    {"signature-method", 5}, {"digest-method", 6}, {"signer-subject", 7}};

const NamedValues kTimeStampInfoTypes = {{"time", 1},           {"tsa-name", 2}, {"serial", 3},
                                         {"hash-algorithm", 4}, {"imprint", 5},  {"policy", 6},
                                         {"nonce", 7},          {"tsa-cert", 8}, {"accuracy", 9}};

using List = std::vector<std::unique_ptr<Command>>;

Command& Add(List& list, CLI::App& app, Opcode opcode, const std::string& name,
             const std::string& description, const std::string& group) {
  auto& command = *list.emplace_back(std::make_unique<Command>(app, opcode, name, description));
  app.get_subcommand(name)->group(group);
  return command;
}

void AddMethodSettings(List& list, CLI::App& app) {
  const std::string group = "Method settings (they hold for one connection: see --sign-method)";
  Add(list, app, OP_GetSignMethod, "get-sign-method", "Show the sign method of a new connection",
      group)
      .Does([](Client& c, const Arguments&) { return c.GetSignMethod(); });
  Add(list, app, OP_SetSignMethod, "set-sign-method", "Check that the server accepts a sign method",
      group)
      .Text("METHOD", EitherOf(kSignMethods))
      .OneOf(kSignMethods)
      .Does([](Client& c, const Arguments& a) { return c.SetSignMethod(a.Text(0)); });
  Add(list, app, OP_GetEncryptMethod, "get-encrypt-method",
      "Show the encrypt method of a new connection", group)
      .Does([](Client& c, const Arguments&) { return c.GetEncryptMethod(); });
  Add(list, app, OP_SetEncryptMethod, "set-encrypt-method",
      "Check that the server accepts an encrypt method", group)
      .Text("METHOD", EitherOf(kEncryptMethods))
      .OneOf(kEncryptMethods)
      .Does([](Client& c, const Arguments& a) { return c.SetEncryptMethod(a.Text(0)); });
}

void AddCertificates(List& list, CLI::App& app) {
  const std::string group = "Certificates and random data";
  Add(list, app, OP_GetServerCertificate, "server-cert",
      "Print one of the server's certificates (base64 DER, or DER with --der)", group)
      .Integer("WHICH", "Which certificate", kServerCertificates, "", 1)
      .DerAnswer()
      .Does([](Client& c, const Arguments& a) { return c.GetServerCertificate(a.Integer(0)); });
  Add(list, app, OP_GetCertInfo, "cert-info", "Read one item out of a certificate", group)
      .Object("CERT", "The certificate")
      .Integer("TYPE", "The item", kCertInfoTypes, "-t,--type")
      .Does([](Client& c, const Arguments& a) { return c.GetCertInfo(a.Text(0), a.Integer(0)); });
  Add(list, app, OP_GetCertInfoByOid, "cert-oid",
      "Read the extension or subject attribute with an OID", group)
      .Object("CERT", "The certificate")
      .Text("OID", "A dotted object identifier, such as 2.5.29.15")
      .Does([](Client& c, const Arguments& a) { return c.GetCertInfoByOid(a.Text(0), a.Text(1)); });
  Add(list, app, OP_ValidateCert, "validate",
      "Check a certificate against the server's trust store", group)
      .Object("CERT", "The certificate")
      .Does([](Client& c, const Arguments& a) { return c.ValidateCert(a.Text(0)); });
  Add(list, app, OP_GenRandom, "random", "Print random bytes from the server, base64", group)
      .Integer("LENGTH", "How many bytes (1 to 65536)")
      .Within(1, 65536)
      .Does([](Client& c, const Arguments& a) { return c.GenRandom(a.Integer(0)); });
}

void AddSignatures(List& list, CLI::App& app) {
  const std::string group = "Signatures";
  Add(list, app, OP_SignData, "sign", "Sign a text; prints the base64 signature", group)
      .Text("DATA", "The text to sign")
      .Does([](Client& c, const Arguments& a) { return c.SignData(a.Text(0)); });
  Add(list, app, OP_VerifySignedData, "verify", "Verify a text's signature", group)
      .Text("DATA", "The signed text")
      .Object("CERT", "The signer's certificate", "-c,--cert")
      .Text("SIGNATURE", "The base64 signature", "-s,--signature")
      .Does([](Client& c, const Arguments& a) {
        return c.VerifySignedData(a.Text(1), a.Text(0), a.Text(2));
      });
  Add(list, app, OP_SignFile, "sign-file", "Sign a file's bytes; prints the base64 signature",
      group)
      .Path("FILE", "The file to sign")
      .TextAnswer()
      .Does([](Client& c, const Arguments& a) { return c.SignFile(a.Path(0)); });
  Add(list, app, OP_VerifySignedFile, "verify-file", "Verify a file's signature", group)
      .Path("FILE", "The signed file")
      .Object("CERT", "The signer's certificate", "-c,--cert")
      .Text("SIGNATURE", "The base64 signature", "-s,--signature")
      .Does([](Client& c, const Arguments& a) {
        return c.VerifySignedFile(a.Text(0), a.Path(0), a.Text(1));
      });
}

void AddEncryption(List& list, CLI::App& app) {
  const std::string group = "Encryption";
  const std::string key = "The base64 key, as long as the encrypt method needs";
  const std::string keyFlag = "-k,--key";
  const std::string keyEnv = "TARSEL_KEY";
  Add(list, app, OP_EncryptData, "encrypt",
      "Encrypt a text; prints base64 of the IV and ciphertext", group)
      .Text("DATA", "The text to encrypt")
      .Secret("KEY", key, keyFlag, keyEnv)
      .TextAnswer()
      .Does([](Client& c, const Arguments& a) { return c.EncryptData(a.Text(1), a.Text(0)); });
  Add(list, app, OP_DecryptData, "decrypt", "Decrypt what encrypt made; prints the text", group)
      .Text("CIPHERTEXT", "The base64 ciphertext")
      .Secret("KEY", key, keyFlag, keyEnv)
      .Does([](Client& c, const Arguments& a) { return c.DecryptData(a.Text(1), a.Text(0)); });
  Add(list, app, OP_EncryptFile, "encrypt-file",
      "Encrypt a file; the raw IV and ciphertext go to -o", group)
      .Path("FILE", "The file to encrypt")
      .Secret("KEY", key, keyFlag, keyEnv)
      .Does([](Client& c, const Arguments& a) {
        return c.EncryptFile(a.Text(0), a.Path(0), a.OutputPath());
      });
  Add(list, app, OP_DecryptFile, "decrypt-file", "Decrypt what encrypt-file made", group)
      .Path("FILE", "The encrypted file")
      .Secret("KEY", key, keyFlag, keyEnv)
      .Does([](Client& c, const Arguments& a) {
        return c.DecryptFile(a.Text(0), a.Path(0), a.OutputPath());
      });
  Add(list, app, OP_PubKeyEncrypt, "pubkey-encrypt",
      "Encrypt a text for a certificate's public key", group)
      .Text("DATA", "The text to encrypt")
      .Object("CERT", "The recipient's certificate", "-c,--cert")
      .Does([](Client& c, const Arguments& a) { return c.PubKeyEncrypt(a.Text(1), a.Text(0)); });
  Add(list, app, OP_PriKeyDecrypt, "prikey-decrypt", "Decrypt with the server's encryption key",
      group)
      .Text("CIPHERTEXT", "What pubkey-encrypt made for the server's encryption certificate")
      .Does([](Client& c, const Arguments& a) { return c.PriKeyDecrypt(a.Text(0)); });
}

void AddPkcs7(List& list, CLI::App& app) {
  const std::string group = "PKCS#7 signed data";
  Add(list, app, OP_SignDataByP7, "p7-sign",
      "Make PKCS#7 signed data over a text (base64 DER, or DER with --der)", group)
      .Text("DATA", "The text to sign")
      .DerAnswer()
      .Does([](Client& c, const Arguments& a) { return c.SignDataByP7(a.Text(0)); });
  Add(list, app, OP_VerifySignedDataByP7, "p7-verify", "Verify PKCS#7 signed data", group)
      .Object("SIGNED", "The PKCS#7 signed data")
      .Does([](Client& c, const Arguments& a) { return c.VerifySignedDataByP7(a.Text(0)); });
  Add(list, app, OP_GetP7SignDataInfo, "p7-info", "Read one item out of PKCS#7 signed data", group)
      .Object("SIGNED", "The PKCS#7 signed data")
      .Integer("TYPE", "The item", kP7InfoTypes, "-t,--type")
      .Does([](Client& c, const Arguments& a) {
        return c.GetP7SignDataInfo(a.Text(0), a.Integer(0));
      });
}

void AddXml(List& list, CLI::App& app) {
  const std::string group = "XML signatures";
  Add(list, app, OP_SignDataXML, "xml-sign", "Sign an XML document (enveloped signature)", group)
      .Text("DOCUMENT", "The XML document")
      .Does([](Client& c, const Arguments& a) { return c.SignDataXML(a.Text(0)); });
  Add(list, app, OP_VerifySignedDataXML, "xml-verify", "Verify a signed XML document", group)
      .Text("DOCUMENT", "The signed XML document")
      .Does([](Client& c, const Arguments& a) { return c.VerifySignedDataXML(a.Text(0)); });
  Add(list, app, OP_GetXMLSignatureInfo, "xml-info", "Read one item out of a signed XML document",
      group)
      .Text("DOCUMENT", "The signed XML document")
      .Integer("TYPE", "The item", kXmlInfoTypes, "-t,--type")
      .Does([](Client& c, const Arguments& a) {
        return c.GetXMLSignatureInfo(a.Text(0), a.Integer(0));
      });
}

void AddTimeStamps(List& list, CLI::App& app) {
  const std::string group = "Time stamps";
  Add(list, app, OP_CreateTimeStampRequest, "ts-request",
      "Make a time-stamp request over a text (base64 DER, or DER with --der)", group)
      .Text("DATA", "The text to time-stamp")
      .DerAnswer()
      .Does([](Client& c, const Arguments& a) { return c.CreateTimeStampRequest(a.Text(0)); });
  Add(list, app, OP_CreateTimeStampResponse, "ts-response",
      "Answer a time-stamp request (base64 DER, or DER with --der)", group)
      .Object("REQUEST", "The time-stamp request")
      .DerAnswer()
      .Does([](Client& c, const Arguments& a) { return c.CreateTimeStampResponse(a.Text(0)); });
  Add(list, app, OP_VerifyTimeStamp, "ts-verify", "Verify a time-stamp response against the text",
      group)
      .Text("DATA", "The time-stamped text")
      .Object("RESPONSE", "The time-stamp response", "-r,--response")
      .Does([](Client& c, const Arguments& a) { return c.VerifyTimeStamp(a.Text(0), a.Text(1)); });
  Add(list, app, OP_GetTimeStampInfo, "ts-info", "Read one item out of a time-stamp response",
      group)
      .Object("RESPONSE", "The time-stamp response")
      .Integer("TYPE", "The item", kTimeStampInfoTypes, "-t,--type")
      .Does([](Client& c, const Arguments& a) {
        return c.GetTimeStampInfo(a.Text(0), a.Integer(0));
      });
}

}  // namespace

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
