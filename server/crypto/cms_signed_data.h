// PKCS#7 (CMS) signed data with attached content: making, verifying and
// reading it, each answering a result code and a text.
#ifndef TARSEL_SERVER_CRYPTO_CMS_SIGNED_DATA_H
#define TARSEL_SERVER_CRYPTO_CMS_SIGNED_DATA_H

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <string_view>

#include "crypto/signer_chain.h"

namespace tarsel::server {

// Signs `data` with SHA-256 (SM3 for an SM2 key), the signer's certificate
// included and the signing time among the signed attributes; `*answer` is the
// base64 of the DER.
int SignPkcs7(std::string_view data, EVP_PKEY* key, X509* cert, std::string* answer);

// Checks the signature, the content against its digest and the signer's
// chain to `trust`; on failure `*reason` names what failed.
int VerifyPkcs7(std::string_view base64, const SignerTrust& trust, std::string* reason);

// The item `infoType` of the first signer: 1 content, 2 signer certificate,
// 3 signature value, 4 signing time, 5 digest algorithm, 6 signer subject.
int GetPkcs7Info(std::string_view base64, int infoType, std::string* answer);

}  // namespace tarsel::server

#endif
