// XML signatures with a key in a token. xmlsec 1.2 on OpenSSL 3 tells a
// private key from a public one by reading its private half, which a token
// never gives, so it refuses to sign with such a key. It signs instead with
// a stand-in key of the same type, keeping the canonical SignedInfo, and the
// token's signature over those bytes then takes the stand-in's place.
#ifndef TARSEL_SERVER_CRYPTO_XML_TOKEN_SIGNATURE_H
#define TARSEL_SERVER_CRYPTO_XML_TOKEN_SIGNATURE_H

#include <libxml/tree.h>
#include <xmlsec/xmldsig.h>

#include <string>

#include "crypto/openssl_ptr.h"
#include "crypto/result.h"

namespace tarsel::server {

// Whether xmlsec needs a stand-in for `key`: no provider holds it.
bool NeedsStandIn(const EVP_PKEY* key);
// A key of the same type made once for the process (RSA 2048 or P-256);
// null when it cannot be made.
EVP_PKEY* StandInKey(const EVP_PKEY* key);
// Signs the SignedInfo xmlsec kept (XMLSEC_DSIG_FLAGS_STORE_SIGNATURE) with
// `key` and writes the value into `signature`'s SignatureValue.
// kRcXmlSignFailed.
TextResult ReplaceSignatureValue(xmlSecDSigCtx* context, xmlNode* signature, EVP_PKEY* key);

}  // namespace tarsel::server

#endif
