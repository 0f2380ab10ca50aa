#include "crypto/certificate_validation.h"

#include "result_codes.h"

namespace tarsel::server {

int AcceptMissingCrl(int ok, X509_STORE_CTX* context) {
  return ok == 0 && X509_STORE_CTX_get_error(context) == X509_V_ERR_UNABLE_TO_GET_CRL ? 1 : ok;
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

int ValidateCertificate(X509_STORE* trust, X509* cert, bool checkCrls, std::string* reason) {
  X509StoreCtxPtr context(X509_STORE_CTX_new());
  if (!context || X509_STORE_CTX_init(context.get(), trust, cert, nullptr) != 1) {
    *reason = OpenSslErrorText("cannot start the verifier");
    return kRcInternal;
  }
  if (checkCrls) {
    X509_STORE_CTX_set_flags(context.get(), X509_V_FLAG_CRL_CHECK);
    X509_STORE_CTX_set_verify_cb(context.get(), AcceptMissingCrl);
  }
  // The signature of a certificate found in the store is checked too, so a
  // forged copy of a trusted certificate is not accepted as is.
  X509_STORE_CTX_set_flags(context.get(), X509_V_FLAG_CHECK_SS_SIGNATURE);
  if (X509_verify_cert(context.get()) == 1) return kRcOk;
  const int error = X509_STORE_CTX_get_error(context.get());
  *reason = X509_verify_cert_error_string(error);
  return ValidationCode(error);
}

}  // namespace tarsel::server
