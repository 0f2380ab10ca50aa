// PKCS#7 (CMS) signed data with attached content: making, verifying and
// reading it.
#ifndef TARSEL_SERVER_CRYPTO_CMS_SIGNED_DATA_H
#define TARSEL_SERVER_CRYPTO_CMS_SIGNED_DATA_H

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <string_view>

#include "crypto/result.h"
#include "crypto/signer_chain.h"

namespace tarsel::server {

// Signs `data` with SHA-256 (SM3 for an SM2 key), the signer's certificate
// included and the signing time among the signed attributes: the base64 of
// the DER. kRcKeyNotSupported, kRcP7SignFailed.
TextResult SignPkcs7(std::string_view data, EVP_PKEY* key, X509* cert);

// Checks the signature, the content against its digest and the signer's
// chain to `trust`. kRcP7Malformed, kRcP7BadSignature, kRcP7ContentChanged,
// kRcP7UntrustedSigner.
TextResult VerifyPkcs7(std::string_view base64, const SignerTrust& trust);

// The item `infoType` of the first signer: 1 content, 2 signer certificate,
// 3 signature value, 4 signing time, 5 digest algorithm, 6 signer subject.
// kRcInfoUnknownType, kRcP7Malformed, kRcP7InfoAbsent.
TextResult GetPkcs7Info(std::string_view base64, int infoType);

}  // namespace tarsel::server

#endif
