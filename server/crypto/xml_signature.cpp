/*
 * Signs a whole XML document, verifies such a signature and reads single values out of it, on a
 * libxml2 tree walked by the small helpers at the top. The three entry points start the security
 * library, parse the text and then search it for Signature elements: signing demands none, the
 * other two exactly one. Verification goes from shape to signer certificate to chain to the
 * cryptographic check, so a later stage can rely on what an earlier one settled. Nodes passed
 * between the helpers are borrowed from the parsed document and live only as long as it does.
 */
#include "crypto/xml_signature.h"

#include <libxml/tree.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <xmlsec/crypto.h>
#include <xmlsec/openssl/evp.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmltree.h>

#include <memory>
#include <vector>

#include "crypto/keys.h"
#include "crypto/openssl_ptr.h"
#include "crypto/pkcs_text.h"
#include "crypto/result.h"
#include "crypto/signer_chain.h"
#include "crypto/xml_document.h"
#include "crypto/xml_token_signature.h"
#include "result_codes.h"
#include "tarsel/info_types.hpp"

namespace tarsel::server {
namespace {

using SigContextPtr = std::unique_ptr<xmlSecDSigCtx, decltype(&xmlSecDSigCtxDestroy)>;

// Compares the namespace as well as the local name, so the prefix does not matter and a Signature
// element of some other vocabulary is not counted. Null gives false.
bool IsDsig(xmlNode* node, const xmlChar* name) {
  return node != nullptr && node->type == XML_ELEMENT_NODE &&
         xmlSecCheckNodeName(node, name, xmlSecDSigNs);
}

// Depth first, in document order; a null node is an empty walk. The recursion goes as deep as the
// document nests, so it relies on the parser's limits.
void CollectSignatures(xmlNode* node, std::vector<xmlNode*>* found) {
  for (; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    if (IsDsig(node, xmlSecNodeSignature)) found->push_back(node);
    // Descends into a Signature just found as well, so one nested inside another brings the count
    // to two.
    CollectSignatures(node->children, found);
  }
}

// Skips text, comments and processing instructions, so indentation never changes a count. A null
// parent gives an empty list, which lets the lookups below be nested without a test at each level.
std::vector<xmlNode*> Elements(xmlNode* parent) {
  std::vector<xmlNode*> elements;
  for (xmlNode* child = parent == nullptr ? nullptr : parent->children; child != nullptr;
       child = child->next) {
    if (child->type == XML_ELEMENT_NODE) elements.push_back(child);
  }
  return elements;
}

// Direct children only, in document order; deeper matches are not seen.
std::vector<xmlNode*> Children(xmlNode* parent, const xmlChar* name) {
  std::vector<xmlNode*> children;
  for (xmlNode* child : Elements(parent)) {
    if (IsDsig(child, name)) children.push_back(child);
  }
  return children;
}

// The element child `name` when it is the only element child, else null.
xmlNode* OnlyChild(xmlNode* parent, const xmlChar* name) {
  // Counts the elements of every name before looking at the one wanted: an X509Data with a
  // certificate and a CRL has two, so the answer is null.
  std::vector<xmlNode*> elements = Elements(parent);
  return elements.size() == 1 && IsDsig(elements.front(), name) ? elements.front() : nullptr;
}

// The first match when there are several, so a caller that needs exactly one must count with
// Children instead. Null in gives null out.
xmlNode* Child(xmlNode* parent, const xmlChar* name) {
  std::vector<xmlNode*> children = Children(parent, name);
  return children.empty() ? nullptr : children.front();
}

// libxml2 returns an allocated copy of the text of the node and all its descendants, which must go
// back through xmlFree. No content gives an empty string.
std::string Content(xmlNode* node) {
  std::unique_ptr<xmlChar, void (*)(xmlChar*)> text(xmlNodeGetContent(node),
                                                    [](xmlChar* p) { xmlFree(p); });
  return text ? std::string(reinterpret_cast<const char*>(text.get())) : std::string();
}

// Base64 text in XML may be wrapped and indented: "AB\n  CD" comes out as "ABCD".
std::string WithoutSpace(std::string text) {
  std::string compact;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') compact.push_back(c);
  }
  return compact;
}

// An absent attribute and an empty one both return an empty string; only `present` tells them
// apart. It may be null when the caller does not care.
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
  // With two it would be open which one speaks for the document, so neither is picked.
  if (signatures.size() > 1) {
    return Fail{kRcXmlNotEnveloped, "the document has more than one Signature element"};
  }
  return Ok(signatures.front());
}

// The same four algorithms LimitToEnvelopedSha256 enables by transform id. The two lists must
// change together: one added only here would pass the shape check and then be refused by xmlsec.
const xmlChar* const kCanonicalizations[] = {xmlSecHrefC14N, xmlSecHrefC14NWithComments,
                                             xmlSecHrefExcC14N, xmlSecHrefExcC14NWithComments};

// An exact comparison of the whole identifier; a difference in case or a trailing space makes it
// unknown.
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
  // Also refuses a Signature that is itself the document element, as its parent is then the
  // document node.
  if (signature->parent != xmlDocGetRootElement(doc)) {
    return Fail{kRcXmlNotEnveloped, "the Signature element is not a child of the document element"};
  }
  // A missing SignedInfo needs no test of its own: Child gives null, Children an empty list, and
  // the count of 0 is refused below.
  std::vector<xmlNode*> references =
      Children(Child(signature, xmlSecNodeSignedInfo), xmlSecNodeReference);
  if (references.size() != 1) {
    return Fail{kRcXmlNotEnveloped, "the signature must have exactly one Reference"};
  }
  bool hasUri = false;
  // The call on the left must run first, as it sets `hasUri` for the test on the right. A missing
  // URI also reads as empty, but by the standard it leaves the reference to the application, so it
  // is not taken for URI="".
  if (!Attribute(references[0], xmlSecAttrURI, &hasUri).empty() || !hasUri) {
    return Fail{kRcXmlNotEnveloped, "the Reference does not cover the whole document (URI=\"\")"};
  }
  // Any other transform (XPath, XSLT) could leave part of the document out.
  bool enveloped = false;
  // Enveloped followed by exclusive canonical XML passes; canonical XML alone gets through the
  // loop but fails after it, and so does a Reference with no Transforms at all.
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
// checked and the one whose key verifies cannot then differ. Otherwise a
// failure with `code`.
CryptoResult<X509Ptr> SignerCertificate(xmlNode* signature, int code) {
  std::vector<xmlNode*> keyInfos = Children(signature, xmlSecNodeKeyInfo);
  // OnlyChild takes null for a parent, so a wrong inner level carries through to the one test
  // below.
  xmlNode* certificate =
      keyInfos.size() != 1
          ? nullptr
          : OnlyChild(OnlyChild(keyInfos.front(), xmlSecNodeX509Data), xmlSecNodeX509Certificate);
  if (certificate == nullptr) {
    return Fail{code,
                "the signature must carry exactly one KeyInfo/X509Data/X509Certificate and nothing "
                "else"};
  }
  std::string der;
  const unsigned char* cursor = nullptr;
  X509Ptr cert;
  if (Base64Decode(Content(certificate), &der)) {
    cursor = reinterpret_cast<const unsigned char*>(der.data());
    // Moves `cursor` past the bytes it read. With a 900-byte certificate in 904 decoded bytes it
    // stops at 900, short of the end, and the check below refuses it.
    cert.reset(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    DropOpenSslErrors();
  }
  // Bytes after the certificate would be read by no one: refused, not ignored.
  if (!cert || cursor != reinterpret_cast<const unsigned char*>(der.data() + der.size())) {
    return Fail{code, "the X509Certificate is not one base64 DER certificate"};
  }
  return Ok(std::move(cert));
}

// libxml2 allocates the buffer and reports its size, and the text is copied by that size before
// the buffer is freed. A null buffer gives an empty string.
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
  // With `der` null, OpenSSL allocates the output, so each way out of this function has to free
  // it.
  const int length = i2d_X509(cert, &der);
  // The reference is taken last, so a failure of the earlier tests leaves none to give back. It is
  // the one xmlsec adopts below; the caller keeps its own.
  if (key == nullptr || length <= 0 || EVP_PKEY_up_ref(key) != 1) {
    OPENSSL_free(der);
    return nullptr;
  }
  xmlSecKeyDataPtr value = xmlSecOpenSSLEvpKeyAdopt(key);
  xmlSecKeyPtr signingKey = value == nullptr ? nullptr : xmlSecKeyCreate();
  // A failed adoption leaves the extra reference here, so it is dropped by hand.
  if (value == nullptr) EVP_PKEY_free(key);
  // Until the value is set, it and the key are separate objects and both need destroying.
  // Afterwards the key owns the value, so the later failure path destroys the key alone.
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

// xmlsec allows every transform it knows while these lists are empty, and only the listed ones
// after the first entry. This must therefore run before the verification, and each algorithm
// SignXml writes has to be here.
bool LimitToEnvelopedSha256(xmlSecDSigCtx* context) {
  context->enabledReferenceUris = xmlSecTransformUriTypeEmpty;
  const xmlSecTransformId canonical[] = {
      xmlSecTransformInclC14NId, xmlSecTransformInclC14NWithCommentsId, xmlSecTransformExclC14NId,
      xmlSecTransformExclC14NWithCommentsId};
  bool ok = true;
  // Canonical XML goes in both lists: SignedInfo names one for itself, and the Reference may name
  // others for the document.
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

// The result verifies only when `cert` belongs to `key`, since the certificate is all a verifier
// gets to see. The returned text is the parsed tree written out again, not the input bytes with a
// piece inserted.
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
  CryptoResult<XmlDocPtr> doc = ParseDocument(document);
  if (!doc.ok()) return PassOn(std::move(doc));
  xmlNode* root = xmlDocGetRootElement(doc.value.get());
  std::vector<xmlNode*> existing;
  // Searches the whole tree, since VerifyXml refuses a document with a second Signature at any
  // depth.
  CollectSignatures(root, &existing);
  if (!existing.empty()) {
    return Fail{kRcXmlNotEnveloped, "the document already has a Signature element"};
  }

  xmlNode* signature =
      xmlSecTmplSignatureCreate(doc.value.get(), xmlSecTransformInclC14NId, method, nullptr);
  if (signature == nullptr) {
    return Fail{kRcXmlSignFailed,
                "the signature template could not be made: " + FirstXmlSecError()};
  }
  // From here the document owns the template and frees it on each later return. It must be in the
  // tree before signing, because the empty URI means the document that holds the Signature.
  xmlAddChild(root, signature);
  // The URI is an empty string, not null: null would leave the attribute out, and
  // CheckEnvelopedShape refuses that.
  xmlNode* reference = xmlSecTmplSignatureAddReference(signature, xmlSecTransformSha256Id, nullptr,
                                                       BAD_CAST "", nullptr);
  xmlNode* keyInfo = xmlSecTmplSignatureEnsureKeyInfo(signature, nullptr);
  xmlNode* x509Data = keyInfo == nullptr ? nullptr : xmlSecTmplKeyInfoAddX509Data(keyInfo);
  SigContextPtr context(xmlSecDSigCtxCreate(nullptr), xmlSecDSigCtxDestroy);
  const bool standIn = NeedsStandIn(key);
  // Has to be set before signing, or no SignedInfo bytes are kept for ReplaceSignatureValue.
  if (context && standIn) context->flags |= XMLSEC_DSIG_FLAGS_STORE_SIGNATURE;
  // The order matters, as each step needs the ones before it: the transform a reference, the key a
  // context, and signing all of them. The context owns the key once it is assigned and frees it
  // with itself.
  if (reference == nullptr ||
      xmlSecTmplReferenceAddTransform(reference, xmlSecTransformEnvelopedId) == nullptr ||
      x509Data == nullptr || xmlSecTmplX509DataAddCertificate(x509Data) == nullptr || !context ||
      (context->signKey = XmlSecKey(standIn ? StandInKey(key) : key, cert)) == nullptr ||
      xmlSecDSigCtxSign(context.get(), signature) < 0) {
    DropOpenSslErrors();
    return Fail{kRcXmlSignFailed, "the document could not be signed: " + FirstXmlSecError()};
  }
  if (standIn) {
    // SignatureValue lies outside SignedInfo, and the enveloped transform leaves the whole
    // Signature out of the document digest, so swapping the value now changes no signed byte.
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
  CryptoResult<XmlDocPtr> doc = ParseDocument(document);
  if (!doc.ok()) return PassOn(std::move(doc));
  CryptoResult<xmlNode*> found = FindSignature(doc.value.get());
  if (!found.ok()) return PassOn(std::move(found));
  xmlNode* signature = found.value;
  // The shape comes first because the result codes at the end assume a single Reference over the
  // whole document.
  if (TextResult shape = CheckEnvelopedShape(doc.value.get(), signature); !shape.ok()) {
    return shape;
  }

  // The chain is checked here first so that an untrusted signer is told
  // apart from a signature that does not match; under the purpose PKCS#7
  // signers have, so a certificate for time stamps only signs no document.
  CryptoResult<X509Ptr> signer = SignerCertificate(signature, kRcXmlUntrustedSigner);
  if (!signer.ok()) return PassOn(std::move(signer));
  const X509Ptr& cert = signer.value;
  if (Status chain = CheckSignerChain(trust, cert.get(), nullptr, X509_PURPOSE_SMIME_SIGN);
      !chain.ok()) {
    return Fail{kRcXmlUntrustedSigner, "the signer is not trusted: " + chain.reason};
  }

  // The key is the checked certificate's own, and with no keys manager
  // xmlsec reads no key from KeyInfo.
  SigContextPtr context(xmlSecDSigCtxCreate(nullptr), xmlSecDSigCtxDestroy);
  if (!context || !LimitToEnvelopedSha256(context.get()) ||
      (context->signKey = XmlSecKey(X509_get0_pubkey(cert.get()), cert.get())) == nullptr) {
    DropOpenSslErrors();
    return Fail{kRcXmlBadSignature, "the verification could not be set up: " + FirstXmlSecError()};
  }
  // A negative result means the check could not be carried out, for example over a transform that
  // is not enabled. A plain mismatch is not negative and shows in the status instead.
  const int processed = xmlSecDSigCtxVerify(context.get(), signature);
  DropOpenSslErrors();
  if (processed < 0) {
    return Fail{kRcXmlBadSignature, "the signature could not be checked: " + FirstXmlSecError()};
  }
  // Success also needs exactly one Reference processed by xmlsec itself, matching the count
  // CheckEnvelopedShape took from the tree.
  if (context->status == xmlSecDSigStatusSucceeded &&
      xmlSecPtrListGetSize(&context->signedInfoReferences) == 1) {
    return Ok();
  }
  // Tells the two mismatches apart. Changed document text fails the Reference's digest; a changed
  // SignatureValue leaves that digest good and fails only the signature. With no Reference
  // processed the item is null, and the last return answers.
  auto* referenceResult = static_cast<xmlSecDSigReferenceCtxPtr>(
      xmlSecPtrListGetItem(&context->signedInfoReferences, 0));
  if (referenceResult != nullptr && referenceResult->status != xmlSecDSigStatusSucceeded) {
    return Fail{kRcXmlContentChanged, "the document does not match its signed digest"};
  }
  return Fail{kRcXmlBadSignature, "the signature value does not match"};
}

// Reads what the document states without checking any of it; whether the signature holds is for
// VerifyXml to say.
TextResult GetXmlSignatureInfo(std::string_view document, int infoType) {
  // Refused before any parsing, and the switch below relies on it: its default branch would
  // otherwise answer an unknown number with the signer's name.
  if (NameOf(xml_info::kNames, infoType).empty()) {
    return Fail{kRcInfoUnknownType,
                "unknown XML signature information type " + std::to_string(infoType)};
  }
  if (!StartXmlSecurity()) return Fail{kRcXmlMalformed, "the XML security library could not start"};
  CryptoResult<XmlDocPtr> doc = ParseDocument(document);
  if (!doc.ok()) return PassOn(std::move(doc));
  CryptoResult<xmlNode*> signatureFound = FindSignature(doc.value.get());
  if (!signatureFound.ok()) return PassOn(std::move(signatureFound));
  xmlNode* signature = signatureFound.value;
  // Either may be null; Child passes that on, so a missing parent ends as an absent value below.
  xmlNode* signedInfo = Child(signature, xmlSecNodeSignedInfo);
  xmlNode* reference = Child(signedInfo, xmlSecNodeReference);
  // A missing element and an empty one are reported alike. The text is built before this runs, so
  // the callers guard their own read of the node.
  auto found = [](xmlNode* node, const char* what, std::string text) -> TextResult {
    if (node == nullptr || text.empty()) {
      return Fail{kRcXmlInfoAbsent, std::string("the signature has no ") + what};
    }
    return Ok(std::move(text));
  };
  switch (infoType) {
    case xml_info::kDocument:
      // Unlinking comes first because xmlFreeNode does not mend the neighbours' pointers, and Dump
      // would walk into freed memory. White space around the Signature stays in the document.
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
      // The same strict KeyInfo shape as in verification, so the certificate shown is the one
      // VerifyXml would use; another shape counts as absent.
      CryptoResult<X509Ptr> cert = SignerCertificate(signature, kRcXmlInfoAbsent);
      if (!cert.ok()) return PassOn(std::move(cert));
      return Ok(infoType == xml_info::kSignerCert
                    ? CertificateBase64(cert.value.get())
                    : NameText(X509_get_subject_name(cert.value.get())));
    }
  }
}

}  // namespace tarsel::server
