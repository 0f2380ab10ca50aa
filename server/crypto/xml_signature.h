// Enveloped XML signatures over a whole document, made, verified and read
// with libxmlsec1. Documents with a document type declaration are refused,
// so no entity is expanded and nothing outside the text is ever loaded.
#ifndef TARSEL_SERVER_CRYPTO_XML_SIGNATURE_H
#define TARSEL_SERVER_CRYPTO_XML_SIGNATURE_H

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <string_view>

#include "crypto/result.h"
#include "crypto/signer_chain.h"

namespace tarsel::server {

// Appends a Signature to the document element: Reference URI="" with the
// enveloped-signature transform, canonical XML, RSA-SHA256 or ECDSA-SHA256,
// and the signer's certificate in KeyInfo: the signed document.
// kRcKeyNotSupported, kRcXmlMalformed, kRcXmlNotEnveloped, kRcXmlSignFailed.
TextResult SignXml(std::string_view document, EVP_PKEY* key, X509* cert);

// Accepts only the shape SignXml makes: exactly one Signature, a child of the
// document element, with one Reference to the whole document. kRcXmlMalformed,
// kRcXmlNoSignature, kRcXmlNotEnveloped, kRcXmlUntrustedSigner,
// kRcXmlContentChanged, kRcXmlBadSignature.
TextResult VerifyXml(std::string_view document, const SignerTrust& trust);

// 1 the document without its Signature, 2 digest value, 3 signature value,
// 4 signer certificate, 5 signature method, 6 digest method, 7 signer subject.
// kRcInfoUnknownType, kRcXmlMalformed, kRcXmlNoSignature, kRcXmlNotEnveloped,
// kRcXmlInfoAbsent.
TextResult GetXmlSignatureInfo(std::string_view document, int infoType);

}  // namespace tarsel::server

#endif
