/*
 * Lets SM2 signatures on certificates and CRLs be checked with the standard identifier, in two
 * ways. Certificates are given the identifier itself, which has to happen before they are
 * verified. A CRL is left unchanged: its signed bytes are cut out of its DER and verified as raw
 * data against the candidate issuers.
 */
#include "crypto/sm2_identifier.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include <string>
#include <string_view>

#include "crypto/signature.h"
#include "result_codes.h"

namespace tarsel::server {
namespace {

// The tbsCertList of a DER CRL: the first element of its outer SEQUENCE.
bool SignedPart(X509_CRL* crl, std::string* tbs) {
  unsigned char* der = nullptr;
  const int total = i2d_X509_CRL(crl, &der);
  if (total <= 0) return false;
  const unsigned char* cursor = der;
  long length = 0;
  int tag = 0;
  int objectClass = 0;
  // ASN1_get_object moves the cursor past a header and sets 0x80 on error; after the outer header
  // the cursor stands at the tbsCertList.
  bool found = !(ASN1_get_object(&cursor, &length, &tag, &objectClass, total) & 0x80);
  const unsigned char* start = cursor;
  if (found) {
    found = !(ASN1_get_object(&cursor, &length, &tag, &objectClass, total - (start - der)) & 0x80);
  }
  // The signature covers the header too: 4 header bytes and 300 of content give 304.
  if (found) tbs->assign(reinterpret_cast<const char*>(start), (cursor - start) + length);
  OPENSSL_free(der);
  return found;
}

}  // namespace

bool UseStandardSm2Id(X509* cert) {
  if (X509_get_signature_nid(cert) != NID_SM2_with_SM3 ||
      X509_get0_distinguishing_id(cert) != nullptr) {
    return true;
  }
  ASN1_OCTET_STRING* id = ASN1_OCTET_STRING_new();
  if (id == nullptr || ASN1_OCTET_STRING_set(id, reinterpret_cast<const unsigned char*>(kSm2Id),
                                             kSm2IdLength) != 1) {
    ASN1_OCTET_STRING_free(id);
    return false;
  }
  // The certificate takes ownership of `id`, so it is not freed here.
  X509_set0_distinguishing_id(cert, id);
  return true;
}

bool UseStandardSm2Ids(STACK_OF(X509) * certs) {
  bool ok = true;
  // The call stands before `&& ok` so that one failure does not skip the rest.
  for (int i = 0; i < sk_X509_num(certs); ++i) ok = UseStandardSm2Id(sk_X509_value(certs, i)) && ok;
  return ok;
}

bool UseStandardSm2Ids(X509_STORE* store) {
  // The list holds references to the store's own certificates, so identifiers set through it
  // remain after it is freed.
  STACK_OF(X509)* certs = X509_STORE_get1_all_certs(store);
  const bool ok = certs != nullptr && UseStandardSm2Ids(certs);
  sk_X509_pop_free(certs, X509_free);
  return ok;
}

bool Sm2CrlSignedByOneOf(X509_CRL* crl, STACK_OF(X509) * candidates) {
  const ASN1_BIT_STRING* signature = nullptr;
  const X509_ALGOR* algorithm = nullptr;
  X509_CRL_get0_signature(crl, &signature, &algorithm);
  std::string tbs;
  if (X509_CRL_get_signature_nid(crl) != NID_SM2_with_SM3 || !SignedPart(crl, &tbs)) return false;
  const std::string_view value(reinterpret_cast<const char*>(ASN1_STRING_get0_data(signature)),
                               static_cast<std::size_t>(ASN1_STRING_length(signature)));
  for (int i = 0; i < sk_X509_num(candidates); ++i) {
    X509* issuer = sk_X509_value(candidates, i);
    EVP_PKEY* key = X509_get0_pubkey(issuer);
    // A failed signature moves on to the next candidate, since two certificates may share a name
    // but hold different keys.
    if (key != nullptr &&
        X509_NAME_cmp(X509_get_subject_name(issuer), X509_CRL_get_issuer(crl)) == 0 &&
        VerifyBytes(key, SignMethod::kSm3WithSm2, tbs, value).ok()) {
      return true;
    }
  }
  return false;
}

}  // namespace tarsel::server
