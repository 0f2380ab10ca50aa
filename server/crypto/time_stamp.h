// Time-stamp requests, responses, their verification and the items of a
// response, in the DER forms of the time-stamp protocol, carried as base64.
#ifndef TARSEL_SERVER_CRYPTO_TIME_STAMP_H
#define TARSEL_SERVER_CRYPTO_TIME_STAMP_H

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <string_view>

#include "crypto/result.h"
#include "crypto/signer_chain.h"

namespace tarsel::server {

struct TimeStampAuthority {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  // Further certificates put in each token so a verifier can build the chain.
  STACK_OF(X509) * chain = nullptr;
  std::string policyOid;
};

// A request over the SHA-256 digest of `data`, with a random nonce and the
// TSA certificate asked for. kRcTsCreateFailed.
TextResult CreateTimeStampRequest(std::string_view data);

// A granted response to the base64 request, or the reason it was not
// granted. kRcTsMalformedRequest, kRcTsRejected, kRcTsSerialFailed,
// kRcKeyNotSupported, kRcTsCreateFailed.
TextResult CreateTimeStampResponse(std::string_view base64Request, const TimeStampAuthority& tsa);

// The response's signature and signer against `trust`, and its imprint
// against `data`. `knownSigners` (may be null) are looked at for the signer
// when the token does not carry its certificate, as when certReq was not set;
// they are not trusted for that. kRcTsMalformedResponse, kRcTsNotGranted,
// kRcTsBadSignature, kRcTsUntrustedSigner, kRcTsImprintMismatch.
TextResult VerifyTimeStamp(std::string_view data, std::string_view base64Response,
                           const SignerTrust& trust, STACK_OF(X509) * knownSigners);

// 1 time, 2 TSA name, 3 serial, 4 hash algorithm, 5 imprint, 6 policy,
// 7 nonce, 8 TSA certificate, 9 accuracy. kRcInfoUnknownType,
// kRcTsMalformedResponse, kRcTsNotGranted, kRcTsInfoAbsent.
TextResult GetTimeStampInfo(std::string_view base64Response, int infoType);

}  // namespace tarsel::server

#endif
