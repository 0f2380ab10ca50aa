#include "crypto/xml_signature.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/io.h>
#include <xmlsec/openssl/evp.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "crypto/keys.h"
#include "crypto/openssl_ptr.h"
#include "crypto/pkcs_text.h"
#include "crypto/result.h"
#include "crypto/signer_chain.h"
#include "crypto/xml_token_signature.h"
#include "result_codes.h"
#include "tarsel/info_types.hpp"

namespace tarsel::server {
namespace {

struct FreeXmlDoc {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, FreeXmlDoc>;
using SigContextPtr = std::unique_ptr<xmlSecDSigCtx, decltype(&xmlSecDSigCtxDestroy)>;

// xmlsec reports through one global callback; each thread keeps the first
// reason of the current call, the innermost and most precise one, so a
// failure can name it without writing to the log.
thread_local std::string firstXmlSecError;

void KeepXmlSecError(const char*, int, const char* function, const char*, const char* subject,
                     int reason, const char* message) {
  if (!firstXmlSecError.empty()) return;
  std::string text = message != nullptr ? message : "";
  while (!text.empty() && text.back() == ' ') text.pop_back();
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  firstXmlSecError = text.empty() ? "xmlsec error " + std::to_string(reason) : text;
  if (subject != nullptr && *subject != '\0') firstXmlSecError += std::string(" (") + subject + ")";
  if (function != nullptr) firstXmlSecError += std::string(" in ") + function;
}

xmlParserInputPtr RefuseExternalEntity(const char*, const char*, xmlParserCtxtPtr) {
  return nullptr;
}

void IgnoreXmlMessage(void*, const char*, ...) {}

bool StartXmlSecurity() {
  static bool started = false;
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(RefuseExternalEntity);
    started = xmlSecInit() >= 0 && xmlSecCheckVersion() == 1 && xmlSecCryptoAppInit(nullptr) >= 0 &&
              xmlSecCryptoInit() >= 0;
    // Set after xmlSecInit, which puts back the default callback.
    xmlSecErrorsSetCallback(KeepXmlSecError);
    // With no input callbacks xmlsec cannot open a file or a URL, whatever a
    // document asks for.
    xmlSecIOCleanupCallbacks();
  });
  // libxml2 keeps its generic error handler per thread.
  xmlSetGenericErrorFunc(nullptr, IgnoreXmlMessage);
  firstXmlSecError.clear();
  return started;
}

bool IsXmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsScannableEncoding(std::string name) {
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* exact : {"utf-8", "us-ascii", "ascii", "gbk", "gb2312", "gb18030", "big5"}) {
    if (name == exact) return true;
  }
  return name.rfind("iso-8859-", 0) == 0 || name.rfind("windows-125", 0) == 0;
}

// The attribute scan reads bytes: it holds only where '<', '>', '=' and the
// quotes are never part of another character, as in UTF-8, GBK, GB18030 and
// single-byte encodings, and unlike UTF-16, UTF-7 or HZ. UTF-16 and UCS-4
// always hold a NUL, which no XML text may.
bool HasScannableEncoding(std::string_view text, std::string* reason) {
  if (text.find('\0') != std::string_view::npos) {
    *reason = "the document holds a NUL byte";
    return false;
  }
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  text.remove_prefix(std::min(text.size(), text.find_first_not_of(" \t\r\n")));
  if (text.empty() || text.front() != '<') {
    *reason = "the text does not start with '<' in an ASCII-compatible encoding";
    return false;
  }
  if (text.substr(0, 5) != "<?xml") return true;
  const std::string_view declaration = text.substr(0, text.find("?>"));
  std::size_t at = declaration.find("encoding");
  if (at == std::string_view::npos) return true;
  at += 8;
  auto skipSpace = [&] {
    while (at < declaration.size() && IsXmlSpace(declaration[at])) ++at;
  };
  skipSpace();
  const bool equals = at < declaration.size() && declaration[at] == '=';
  ++at;
  skipSpace();
  const char quote = at < declaration.size() ? declaration[at] : '\0';
  const std::size_t end =
      quote == '"' || quote == '\'' ? declaration.find(quote, at + 1) : std::string_view::npos;
  if (!equals || end == std::string_view::npos ||
      !IsScannableEncoding(std::string(declaration.substr(at + 1, end - at - 1)))) {
    *reason = "the encoding must be UTF-8, GBK, GB2312, GB18030, Big5, ISO-8859-n or windows-125n";
    return false;
  }
  return true;
}

// libxml2 2.9 takes time quadratic in each element's attribute count (its
// duplicate check, its attribute list, canonical order) before any callback
// could stop it, and canonical XML time quadratic in the namespaces in scope
// at each element. Both sums of squares are bounded on the bytes first, at
// about half a second each here.
constexpr double kMaxAttributeWork = 2e8;
constexpr double kMaxNamespaceWork = 2e7;

// Counts each '=' of a tag outside its quoted values, and each attribute
// name starting with xmlns. A tag ends at '>' or at '<', where libxml2 ends
// it too, so the scan and libxml2 meet at every '<' outside comments, CDATA
// and processing instructions; libxml2 stops at its first error.
bool WithinParserLimits(std::string_view text, std::string* reason) {
  std::vector<std::size_t> declaredByOpenElements;
  std::size_t inScope = 0;
  double attributeWork = 0;
  double namespaceWork = 0;
  std::size_t at = 0;
  auto skipPast = [&](std::string_view end) {
    at = text.find(end, at);
    at = at == std::string_view::npos ? text.size() : at + end.size();
  };
  while ((at = text.find('<', at)) != std::string_view::npos) {
    const std::string_view rest = text.substr(at);
    if (rest.substr(0, 4) == "<!--") {
      skipPast("-->");
      continue;
    }
    if (rest.substr(0, 9) == "<![CDATA[") {
      skipPast("]]>");
      continue;
    }
    if (rest.substr(0, 2) == "<?") {
      skipPast("?>");
      continue;
    }
    if (rest.substr(0, 2) == "<!") {
      // Defaults in a document type declaration add attributes no scan sees.
      *reason = "documents with a document type declaration are refused";
      return false;
    }
    const bool endTag = rest.substr(0, 2) == "</";
    std::size_t attributes = 0;
    std::size_t namespaces = 0;
    char quote = '\0';
    char last = '\0';
    for (++at; at < text.size() && text[at] != '<'; ++at) {
      const char c = text[at];
      if (quote != '\0') {
        if (c == quote) quote = '\0';
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      } else if (c == '=') {
        ++attributes;
      } else if (IsXmlSpace(last) && text.compare(at, 5, "xmlns") == 0) {
        ++namespaces;
      }
      last = c;
    }
    const double scope = static_cast<double>(inScope + namespaces);
    attributeWork += static_cast<double>(attributes) * static_cast<double>(attributes);
    namespaceWork += scope * scope;
    if (attributeWork > kMaxAttributeWork) {
      *reason = "too many attributes: their count per element, squared and summed, passes 2e8";
      return false;
    }
    if (namespaceWork > kMaxNamespaceWork) {
      *reason =
          "too many namespaces: the declarations in scope per element, squared and summed, "
          "pass 2e7";
      return false;
    }
    const bool empty = at < text.size() && text[at] == '>' && last == '/';
    if (endTag && !declaredByOpenElements.empty()) {
      inScope -= declaredByOpenElements.back();
      declaredByOpenElements.pop_back();
    } else if (!endTag && !empty) {
      declaredByOpenElements.push_back(namespaces);
      inScope += namespaces;
    }
  }
  return true;
}

// Without recovery a fatal error discards the document, yet libxml2 goes on
// parsing the rest, costly parts included: it stops at the first instead.
void StopAtFatalError(void* parser, xmlErrorPtr error) {
  if (error != nullptr && error->level == XML_ERR_FATAL) {
    xmlStopParser(static_cast<xmlParserCtxtPtr>(parser));
  }
}

CryptoResult<DocPtr> ParseDocument(std::string_view text) {
  if (std::string reason;
      !HasScannableEncoding(text, &reason) || !WithinParserLimits(text, &reason)) {
    return Fail{kRcXmlMalformed, std::move(reason)};
  }
  std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> parser(xmlNewParserCtxt(),
                                                                      xmlFreeParserCtxt);
  if (!parser) return Fail{kRcXmlMalformed, "no memory for the XML parser"};
  parser->sax->serror = StopAtFatalError;
  DocPtr parsed(xmlCtxtReadMemory(parser.get(), text.data(), static_cast<int>(text.size()), nullptr,
                                  nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!parsed || parser->wellFormed == 0 || xmlDocGetRootElement(parsed.get()) == nullptr) {
    const char* message = parser->lastError.message;
    std::string reason = std::string("the text is not a well-formed XML document") +
                         (message != nullptr ? std::string(": ") + message : std::string());
    // libxml2 ends its messages, and breaks some, with a newline.
    while (!reason.empty() && reason.back() == '\n') reason.pop_back();
    for (char& c : reason) {
      if (c == '\n') c = ' ';
    }
    return Fail{kRcXmlMalformed, std::move(reason)};
  }
  if (parsed->intSubset != nullptr || parsed->extSubset != nullptr) {
    return Fail{kRcXmlMalformed, "documents with a document type declaration are refused"};
  }
  return Ok(std::move(parsed));
}

bool IsDsig(xmlNode* node, const xmlChar* name) {
  return node != nullptr && node->type == XML_ELEMENT_NODE &&
         xmlSecCheckNodeName(node, name, xmlSecDSigNs);
}

void CollectSignatures(xmlNode* node, std::vector<xmlNode*>* found) {
  for (; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    if (IsDsig(node, xmlSecNodeSignature)) found->push_back(node);
    CollectSignatures(node->children, found);
  }
}

std::vector<xmlNode*> Elements(xmlNode* parent) {
  std::vector<xmlNode*> elements;
  for (xmlNode* child = parent == nullptr ? nullptr : parent->children; child != nullptr;
       child = child->next) {
    if (child->type == XML_ELEMENT_NODE) elements.push_back(child);
  }
  return elements;
}

std::vector<xmlNode*> Children(xmlNode* parent, const xmlChar* name) {
  std::vector<xmlNode*> children;
  for (xmlNode* child : Elements(parent)) {
    if (IsDsig(child, name)) children.push_back(child);
  }
  return children;
}

// The element child `name` when it is the only element child, else null.
xmlNode* OnlyChild(xmlNode* parent, const xmlChar* name) {
  std::vector<xmlNode*> elements = Elements(parent);
  return elements.size() == 1 && IsDsig(elements.front(), name) ? elements.front() : nullptr;
}

xmlNode* Child(xmlNode* parent, const xmlChar* name) {
  std::vector<xmlNode*> children = Children(parent, name);
  return children.empty() ? nullptr : children.front();
}

std::string Content(xmlNode* node) {
  std::unique_ptr<xmlChar, void (*)(xmlChar*)> text(xmlNodeGetContent(node),
                                                    [](xmlChar* p) { xmlFree(p); });
  return text ? std::string(reinterpret_cast<const char*>(text.get())) : std::string();
}

std::string WithoutSpace(std::string text) {
  std::string compact;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') compact.push_back(c);
  }
  return compact;
}

std::string Attribute(xmlNode* node, const xmlChar* name, bool* present) {
  std::unique_ptr<xmlChar, void (*)(xmlChar*)> value(xmlGetProp(node, name),
                                                     [](xmlChar* p) { xmlFree(p); });
  if (present != nullptr) *present = value != nullptr;
  return value ? std::string(reinterpret_cast<const char*>(value.get())) : std::string();
}

// The single Signature, or the reason there is not exactly one.
CryptoResult<xmlNode*> FindSignature(xmlDoc* doc) {
  std::vector<xmlNode*> signatures;
  CollectSignatures(xmlDocGetRootElement(doc), &signatures);
  if (signatures.empty()) return Fail{kRcXmlNoSignature, "the document has no Signature element"};
  if (signatures.size() > 1) {
    return Fail{kRcXmlNotEnveloped, "the document has more than one Signature element"};
  }
  return Ok(signatures.front());
}

const xmlChar* const kCanonicalizations[] = {xmlSecHrefC14N, xmlSecHrefC14NWithComments,
                                             xmlSecHrefExcC14N, xmlSecHrefExcC14NWithComments};

bool IsCanonicalization(const std::string& algorithm) {
  for (const xmlChar* href : kCanonicalizations) {
    if (algorithm == reinterpret_cast<const char*>(href)) return true;
  }
  return false;
}

// The enveloped shape that leaves no room for a signature to be moved or
// wrapped around other content: a child of the document element whose one
// Reference covers the whole document with the enveloped transform.
TextResult CheckEnvelopedShape(xmlDoc* doc, xmlNode* signature) {
  if (signature->parent != xmlDocGetRootElement(doc)) {
    return Fail{kRcXmlNotEnveloped, "the Signature element is not a child of the document element"};
  }
  std::vector<xmlNode*> references =
      Children(Child(signature, xmlSecNodeSignedInfo), xmlSecNodeReference);
  if (references.size() != 1) {
    return Fail{kRcXmlNotEnveloped, "the signature must have exactly one Reference"};
  }
  bool hasUri = false;
  if (!Attribute(references[0], xmlSecAttrURI, &hasUri).empty() || !hasUri) {
    return Fail{kRcXmlNotEnveloped, "the Reference does not cover the whole document (URI=\"\")"};
  }
  // Any other transform (XPath, XSLT) could leave part of the document out.
  bool enveloped = false;
  for (xmlNode* transform :
       Children(Child(references[0], xmlSecNodeTransforms), xmlSecNodeTransform)) {
    const std::string algorithm = Attribute(transform, xmlSecAttrAlgorithm, nullptr);
    if (algorithm == reinterpret_cast<const char*>(xmlSecHrefEnveloped)) {
      enveloped = true;
    } else if (!IsCanonicalization(algorithm)) {
      return Fail{
          kRcXmlNotEnveloped,
          "the Reference has a transform other than enveloped-signature and canonical XML: " +
              algorithm};
    }
  }
  if (!enveloped) {
    return Fail{kRcXmlNotEnveloped, "the Reference has no enveloped-signature transform"};
  }
  return Ok();
}

// The signer is the one certificate of one KeyInfo/X509Data, with nothing
// beside it that could name another key: the certificate whose chain is
// checked and the one whose key verifies cannot then differ. Null otherwise.
X509Ptr SignerCertificate(xmlNode* signature, std::string* reason) {
  std::vector<xmlNode*> keyInfos = Children(signature, xmlSecNodeKeyInfo);
  xmlNode* certificate =
      keyInfos.size() != 1
          ? nullptr
          : OnlyChild(OnlyChild(keyInfos.front(), xmlSecNodeX509Data), xmlSecNodeX509Certificate);
  if (certificate == nullptr) {
    *reason =
        "the signature must carry exactly one KeyInfo/X509Data/X509Certificate and nothing else";
    return X509Ptr();
  }
  std::string der;
  const unsigned char* cursor = nullptr;
  X509Ptr cert;
  if (Base64Decode(Content(certificate), &der)) {
    cursor = reinterpret_cast<const unsigned char*>(der.data());
    cert.reset(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    DropOpenSslErrors();
  }
  // Bytes after the certificate would be read by no one: refused, not ignored.
  if (!cert || cursor != reinterpret_cast<const unsigned char*>(der.data() + der.size())) {
    *reason = "the X509Certificate is not one base64 DER certificate";
    return X509Ptr();
  }
  return cert;
}

std::string Dump(xmlDoc* doc) {
  xmlChar* bytes = nullptr;
  int size = 0;
  xmlDocDumpMemory(doc, &bytes, &size);
  std::string text =
      bytes == nullptr ? std::string() : std::string(reinterpret_cast<char*>(bytes), size);
  xmlFree(bytes);
  return text;
}

// `key` (a private key to sign, the certificate's public key to verify) with
// `cert` attached, as xmlsec holds keys.
xmlSecKeyPtr XmlSecKey(EVP_PKEY* key, X509* cert) {
  unsigned char* der = nullptr;
  const int length = i2d_X509(cert, &der);
  if (key == nullptr || length <= 0 || EVP_PKEY_up_ref(key) != 1) {
    OPENSSL_free(der);
    return nullptr;
  }
  xmlSecKeyDataPtr value = xmlSecOpenSSLEvpKeyAdopt(key);
  xmlSecKeyPtr signingKey = value == nullptr ? nullptr : xmlSecKeyCreate();
  if (value == nullptr) EVP_PKEY_free(key);
  if (signingKey == nullptr || xmlSecKeySetValue(signingKey, value) < 0) {
    if (value != nullptr) xmlSecKeyDataDestroy(value);
    if (signingKey != nullptr) xmlSecKeyDestroy(signingKey);
    OPENSSL_free(der);
    return nullptr;
  }
  const int loaded = xmlSecCryptoAppKeyCertLoadMemory(
      signingKey, der, static_cast<xmlSecSize>(length), xmlSecKeyDataFormatDer);
  OPENSSL_free(der);
  if (loaded < 0) {
    xmlSecKeyDestroy(signingKey);
    return nullptr;
  }
  return signingKey;
}

bool LimitToEnvelopedSha256(xmlSecDSigCtx* context) {
  context->enabledReferenceUris = xmlSecTransformUriTypeEmpty;
  const xmlSecTransformId canonical[] = {
      xmlSecTransformInclC14NId, xmlSecTransformInclC14NWithCommentsId, xmlSecTransformExclC14NId,
      xmlSecTransformExclC14NWithCommentsId};
  bool ok = true;
  for (xmlSecTransformId id : canonical) {
    ok = ok && xmlSecDSigCtxEnableSignatureTransform(context, id) >= 0 &&
         xmlSecDSigCtxEnableReferenceTransform(context, id) >= 0;
  }
  return ok && xmlSecDSigCtxEnableSignatureTransform(context, xmlSecTransformRsaSha256Id) >= 0 &&
         xmlSecDSigCtxEnableSignatureTransform(context, xmlSecTransformEcdsaSha256Id) >= 0 &&
         xmlSecDSigCtxEnableReferenceTransform(context, xmlSecTransformEnvelopedId) >= 0 &&
         xmlSecDSigCtxEnableReferenceTransform(context, xmlSecTransformSha256Id) >= 0;
}

}  // namespace

TextResult SignXml(std::string_view document, EVP_PKEY* key, X509* cert) {
  if (!StartXmlSecurity())
    return Fail{kRcXmlSignFailed, "the XML security library could not start"};
  xmlSecTransformId method = nullptr;
  if (EVP_PKEY_is_a(key, "RSA")) {
    method = xmlSecTransformRsaSha256Id;
  } else if (EVP_PKEY_is_a(key, "EC") && !IsSm2Key(key)) {
    method = xmlSecTransformEcdsaSha256Id;
  } else {
    const char* type = IsSm2Key(key) ? "SM2" : EVP_PKEY_get0_type_name(key);
    return Fail{kRcKeyNotSupported, std::string("xmlsec signs with RSA or EC keys only, not ") +
                                        (type != nullptr ? type : "this key type")};
  }
  CryptoResult<DocPtr> doc = ParseDocument(document);
  if (!doc.ok()) return Fail{doc.code, std::move(doc.reason)};
  xmlNode* root = xmlDocGetRootElement(doc.value.get());
  std::vector<xmlNode*> existing;
  CollectSignatures(root, &existing);
  if (!existing.empty()) {
    return Fail{kRcXmlNotEnveloped, "the document already has a Signature element"};
  }

  xmlNode* signature =
      xmlSecTmplSignatureCreate(doc.value.get(), xmlSecTransformInclC14NId, method, nullptr);
  if (signature == nullptr) {
    return Fail{kRcXmlSignFailed, "the signature template could not be made: " + firstXmlSecError};
  }
  xmlAddChild(root, signature);
  xmlNode* reference = xmlSecTmplSignatureAddReference(signature, xmlSecTransformSha256Id, nullptr,
                                                       BAD_CAST "", nullptr);
  xmlNode* keyInfo = xmlSecTmplSignatureEnsureKeyInfo(signature, nullptr);
  xmlNode* x509Data = keyInfo == nullptr ? nullptr : xmlSecTmplKeyInfoAddX509Data(keyInfo);
  SigContextPtr context(xmlSecDSigCtxCreate(nullptr), xmlSecDSigCtxDestroy);
  const bool standIn = NeedsStandIn(key);
  if (context && standIn) context->flags |= XMLSEC_DSIG_FLAGS_STORE_SIGNATURE;
  if (reference == nullptr ||
      xmlSecTmplReferenceAddTransform(reference, xmlSecTransformEnvelopedId) == nullptr ||
      x509Data == nullptr || xmlSecTmplX509DataAddCertificate(x509Data) == nullptr || !context ||
      (context->signKey = XmlSecKey(standIn ? StandInKey(key) : key, cert)) == nullptr ||
      xmlSecDSigCtxSign(context.get(), signature) < 0) {
    DropOpenSslErrors();
    return Fail{kRcXmlSignFailed, "the document could not be signed: " + firstXmlSecError};
  }
  if (standIn) {
    if (TextResult replaced = ReplaceSignatureValue(context.get(), signature, key);
        !replaced.ok()) {
      return replaced;
    }
  }
  return Ok(Dump(doc.value.get()));
}

TextResult VerifyXml(std::string_view document, const SignerTrust& trust) {
  if (!StartXmlSecurity()) {
    return Fail{kRcXmlBadSignature, "the XML security library could not start"};
  }
  CryptoResult<DocPtr> doc = ParseDocument(document);
  if (!doc.ok()) return Fail{doc.code, std::move(doc.reason)};
  CryptoResult<xmlNode*> found = FindSignature(doc.value.get());
  if (!found.ok()) return Fail{found.code, std::move(found.reason)};
  xmlNode* signature = found.value;
  if (TextResult shape = CheckEnvelopedShape(doc.value.get(), signature); !shape.ok()) {
    return shape;
  }

  // The chain is checked here first so that an untrusted signer is told
  // apart from a signature that does not match; under the purpose PKCS#7
  // signers have, so a certificate for time stamps only signs no document.
  std::string reason;
  X509Ptr cert = SignerCertificate(signature, &reason);
  if (!cert) return Fail{kRcXmlUntrustedSigner, std::move(reason)};
  if (std::string error = SignerChainError(trust, cert.get(), nullptr, X509_PURPOSE_SMIME_SIGN);
      !error.empty()) {
    return Fail{kRcXmlUntrustedSigner, "the signer is not trusted: " + error};
  }

  // The key is the checked certificate's own, and with no keys manager
  // xmlsec reads no key from KeyInfo.
  SigContextPtr context(xmlSecDSigCtxCreate(nullptr), xmlSecDSigCtxDestroy);
  if (!context || !LimitToEnvelopedSha256(context.get()) ||
      (context->signKey = XmlSecKey(X509_get0_pubkey(cert.get()), cert.get())) == nullptr) {
    DropOpenSslErrors();
    return Fail{kRcXmlBadSignature, "the verification could not be set up: " + firstXmlSecError};
  }
  const int processed = xmlSecDSigCtxVerify(context.get(), signature);
  DropOpenSslErrors();
  if (processed < 0) {
    return Fail{kRcXmlBadSignature, "the signature could not be checked: " + firstXmlSecError};
  }
  if (context->status == xmlSecDSigStatusSucceeded &&
      xmlSecPtrListGetSize(&context->signedInfoReferences) == 1) {
    return Ok();
  }
  auto* referenceResult = static_cast<xmlSecDSigReferenceCtxPtr>(
      xmlSecPtrListGetItem(&context->signedInfoReferences, 0));
  if (referenceResult != nullptr && referenceResult->status != xmlSecDSigStatusSucceeded) {
    return Fail{kRcXmlContentChanged, "the document does not match its signed digest"};
  }
  return Fail{kRcXmlBadSignature, "the signature value does not match"};
}

TextResult GetXmlSignatureInfo(std::string_view document, int infoType) {
  if (NameOf(xml_info::kNames, infoType).empty()) {
    return Fail{kRcInfoUnknownType,
                "unknown XML signature information type " + std::to_string(infoType)};
  }
  if (!StartXmlSecurity()) return Fail{kRcXmlMalformed, "the XML security library could not start"};
  CryptoResult<DocPtr> doc = ParseDocument(document);
  if (!doc.ok()) return Fail{doc.code, std::move(doc.reason)};
  CryptoResult<xmlNode*> signatureFound = FindSignature(doc.value.get());
  if (!signatureFound.ok()) return Fail{signatureFound.code, std::move(signatureFound.reason)};
  xmlNode* signature = signatureFound.value;
  xmlNode* signedInfo = Child(signature, xmlSecNodeSignedInfo);
  xmlNode* reference = Child(signedInfo, xmlSecNodeReference);
  auto found = [](xmlNode* node, const char* what, std::string text) -> TextResult {
    if (node == nullptr || text.empty()) {
      return Fail{kRcXmlInfoAbsent, std::string("the signature has no ") + what};
    }
    return Ok(std::move(text));
  };
  switch (infoType) {
    case xml_info::kDocument:
      xmlUnlinkNode(signature);
      xmlFreeNode(signature);
      return Ok(Dump(doc.value.get()));
    case xml_info::kDigest: {
      xmlNode* digest = Child(reference, xmlSecNodeDigestValue);
      return found(digest, "DigestValue", digest ? WithoutSpace(Content(digest)) : "");
    }
    case xml_info::kSignature: {
      xmlNode* value = Child(signature, xmlSecNodeSignatureValue);
      return found(value, "SignatureValue", value ? WithoutSpace(Content(value)) : "");
    }
    case xml_info::kSignatureMethod: {
      xmlNode* method = Child(signedInfo, xmlSecNodeSignatureMethod);
      return found(method, "SignatureMethod",
                   method ? Attribute(method, xmlSecAttrAlgorithm, nullptr) : "");
    }
    case xml_info::kDigestMethod: {
      xmlNode* method = Child(reference, xmlSecNodeDigestMethod);
      return found(method, "DigestMethod",
                   method ? Attribute(method, xmlSecAttrAlgorithm, nullptr) : "");
    }
    case xml_info::kSignerCert:
    case xml_info::kSignerSubject:
    default: {  // no other number passes the check above
      std::string reason;
      X509Ptr cert = SignerCertificate(signature, &reason);
      if (!cert) return Fail{kRcXmlInfoAbsent, std::move(reason)};
      return Ok(infoType == xml_info::kSignerCert ? CertificateBase64(cert.get())
                                                  : NameText(X509_get_subject_name(cert.get())));
    }
  }
}

}  // namespace tarsel::server
