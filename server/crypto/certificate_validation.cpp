#include "crypto/certificate_validation.h"

#include "crypto/sm2_identifier.h"
#include "result_codes.h"

namespace tarsel::server {
namespace {

// Revocation is checked against the CRLs there are: a CA of trusted/ without
// a CRL in crl/ does not make its certificates invalid. An SM2 CRL signed
// with the standard identifier holds although OpenSSL's own check refused it.
int CheckAvailableCrls(int ok, X509_STORE_CTX* context) {
  if (ok != 0) return ok;
  switch (X509_STORE_CTX_get_error(context)) {
    case X509_V_ERR_UNABLE_TO_GET_CRL:
      return 1;
    case X509_V_ERR_CRL_SIGNATURE_FAILURE:
      if (!Sm2CrlSignedByOneOf(X509_STORE_CTX_get0_current_crl(context),
                               X509_STORE_CTX_get0_chain(context))) {
        return 0;
      }
      X509_STORE_CTX_set_error(context, X509_V_OK);
      return 1;
    default:
      return 0;
  }
}

}  // namespace

X509StoreCtxPtr StartChainCheck(X509_STORE* trust, X509* cert, STACK_OF(X509) * untrusted,
                                bool checkCrls) {
  X509StoreCtxPtr context(X509_STORE_CTX_new());
  if (!context || !UseStandardSm2Id(cert) || !UseStandardSm2Ids(untrusted) ||
      X509_STORE_CTX_init(context.get(), trust, cert, untrusted) != 1) {
    return X509StoreCtxPtr();
  }
  if (checkCrls) {
    X509_STORE_CTX_set_flags(context.get(), X509_V_FLAG_CRL_CHECK);
    X509_STORE_CTX_set_verify_cb(context.get(), CheckAvailableCrls);
  }
  return context;
}

int ValidationCode(int verifyError) {
  switch (verifyError) {
    case X509_V_OK:
      return kRcOk;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return kRcCertNotYetValid;
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return kRcCertExpired;
    case X509_V_ERR_CERT_REVOKED:
      return kRcCertRevoked;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
      return kRcCertBadSignature;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_INVALID_CA:
      return kRcCertUntrusted;
    default:
      return kRcCertInvalid;
  }
}

TextResult ValidateCertificate(X509_STORE* trust, X509* cert, bool checkCrls) {
  X509StoreCtxPtr context = StartChainCheck(trust, cert, nullptr, checkCrls);
  if (!context) return Fail{kRcInternal, OpenSslErrorText("cannot start the verifier")};
  // The signature of a certificate found in the store is checked too, so a
  // forged copy of a trusted certificate is not accepted as is.
  X509_STORE_CTX_set_flags(context.get(), X509_V_FLAG_CHECK_SS_SIGNATURE);
  if (X509_verify_cert(context.get()) == 1) return Ok();
  const int error = X509_STORE_CTX_get_error(context.get());
  return Fail{ValidationCode(error), X509_verify_cert_error_string(error)};
}

}  // namespace tarsel::server
