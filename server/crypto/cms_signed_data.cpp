/*
 * Makes, verifies and reads CMS signed data that travels as base64 with its content inside.
 * Verifying and reading both start in ParseSignedData, whose checks let the later code use the
 * content and the first signer without testing for them again. VerifyPkcs7 repeats CMS_verify with
 * fewer checks switched off each time, so that each kind of failure gets its own code.
 * GetPkcs7Info only reads items and leaves verification to VerifyPkcs7.
 */
#include "crypto/cms_signed_data.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <memory>

#include "crypto/der_elements.h"
#include "crypto/keys.h"
#include "crypto/openssl_ptr.h"
#include "crypto/pkcs_text.h"
#include "crypto/result.h"
#include "crypto/signer_chain.h"
#include "result_codes.h"
#include "tarsel/info_types.hpp"

namespace tarsel::server {
namespace {

using CmsPtr = OpenSslPtr<CMS_ContentInfo, CMS_ContentInfo_free>;

// CMS_BINARY keeps the content byte for byte, without turning line ends into MIME form;
// CMS_NOSMIMECAP leaves out the attribute that lists supported ciphers.
constexpr unsigned kCmsFlags = CMS_BINARY | CMS_NOSMIMECAP;

// The signed data, or the reason it cannot be used: one attached content and
// at least one signer.
CryptoResult<CmsPtr> ParseSignedData(std::string_view base64) {
  std::string der;
  if (!Base64Decode(base64, &der)) return Fail{kRcP7Malformed, "the signed data is not base64"};
  if (!WithinDerElementBound(der, SignedContent::kBytes)) {
    return Fail{kRcP7Malformed, TooManyDerElements("the signed data")};
  }
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.data());
  CmsPtr parsed(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(der.size())));
  DropOpenSslErrors();
  // The cursor must end exactly at the last byte: a structure of 1200 bytes in 1201 decoded ones
  // is refused.
  if (!parsed || cursor != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    return Fail{kRcP7Malformed, "the signed data is not one DER CMS structure"};
  }
  // Comes before the content and signer checks, which are meant for signed data only.
  if (OBJ_obj2nid(CMS_get0_type(parsed.get())) != NID_pkcs7_signed) {
    return Fail{kRcP7Malformed, "the CMS structure is not signed data"};
  }
  ASN1_OCTET_STRING** content = CMS_get0_content(parsed.get());
  // The outer pointer is null when the structure has no place for content, the inner one when the
  // signature is detached.
  if (content == nullptr || *content == nullptr) {
    return Fail{kRcP7Malformed, "the signed data carries no content"};
  }
  // A missing signer list counts as -1, so the test is for less than 1 rather than for 0.
  if (sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(parsed.get())) < 1) {
    return Fail{kRcP7Malformed, "the signed data has no signer"};
  }
  return Ok(std::move(parsed));
}

// Peeks, so the error stays queued for the OpenSslErrorText call that follows.
bool LastErrorIs(int reasonCode) {
  return ERR_GET_REASON(ERR_peek_last_error()) == reasonCode;
}

}  // namespace

TextResult SignPkcs7(std::string_view data, EVP_PKEY* key, X509* cert) {
  // Clears errors left by earlier calls, so that a failure below reports its own.
  DropOpenSslErrors();
  const EVP_MD* digest = DigestFor(key);
  BioPtr in(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
  // CMS_sign takes no digest, so it only makes an empty structure here, and CMS_add1_signer adds
  // the signer with the digest chosen for the key. That call also puts the certificate in, which
  // GetPkcs7Info can later return. CMS_DETACHED is not set, so the content is carried along.
  CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, kCmsFlags | CMS_PARTIAL));
  unsigned char* der = nullptr;
  // CMS_final reads the data, digests it and signs; until then the structure is incomplete.
  const bool made = in && cms && CMS_add1_signer(cms.get(), cert, key, digest, kCmsFlags) &&
                    CMS_final(cms.get(), in.get(), nullptr, kCmsFlags) == 1;
  // On failure der stays null, so the error returns below have nothing to free.
  const int length = made ? i2d_CMS_ContentInfo(cms.get(), &der) : 0;
  if (length <= 0) {
    // OpenSSL 3.0 has no SM2 signer for CMS; a later one may.
    if (IsSm2Key(key)) {
      return Fail{kRcKeyNotSupported,
                  OpenSslErrorText("this OpenSSL cannot make CMS signatures with SM2 keys")};
    }
    return Fail{kRcP7SignFailed, OpenSslErrorText("CMS signing failed")};
  }
  std::string signedData = Base64Encode(std::string_view(reinterpret_cast<char*>(der), length));
  OPENSSL_free(der);
  return Ok(std::move(signedData));
}

TextResult VerifyPkcs7(std::string_view base64, const SignerTrust& trust) {
  CryptoResult<CmsPtr> parsed = ParseSignedData(base64);
  if (!parsed.ok()) return PassOn(std::move(parsed));
  CMS_ContentInfo* cms = parsed.value.get();

  // One check at a time, so that each failure gets its own code: the
  // signature over the signed attributes, then the content digest, then the
  // signer's chain.
  DropOpenSslErrors();
  // Neither the chain nor the content digest is checked yet. A signer without signed attributes
  // passes this stage and has its signature checked in the next.
  if (CMS_verify(cms, nullptr, nullptr, nullptr, nullptr,
                 kCmsFlags | CMS_NO_SIGNER_CERT_VERIFY | CMS_NO_CONTENT_VERIFY) != 1) {
    // With the signer's certificate missing there is no key to check the signature with, so this
    // counts as an untrusted signer, not as a bad signature.
    const bool noSigner = LastErrorIs(CMS_R_SIGNER_CERTIFICATE_NOT_FOUND);
    return Fail{noSigner ? kRcP7UntrustedSigner : kRcP7BadSignature,
                OpenSslErrorText("the signature does not verify")};
  }
  if (CMS_verify(cms, nullptr, nullptr, nullptr, nullptr, kCmsFlags | CMS_NO_SIGNER_CERT_VERIFY) !=
      1) {
    std::string reason = OpenSslErrorText("the content does not match its signed digest");
    // Without signed attributes the signature covers the content itself.
    CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
    // A negative count means there are no signed attributes. With them, the signature already held
    // in the first pass, so only the content can differ.
    return Fail{CMS_signed_get_attr_count(signer) < 0 ? kRcP7BadSignature : kRcP7ContentChanged,
                std::move(reason)};
  }
  // The signers are known once a verify has passed; checking their chain
  // here gives the precise reason, and CMS_verify stays the final word.
  CertificateListPtr signers(CMS_get0_signers(cms));
  // get1 hands over references to the carried certificates, while the get0 call above lends
  // certificates that belong to cms. The carried ones serve as candidates for the links between
  // signer and root.
  CertificatesPtr carried(CMS_get1_certs(cms));
  Status chain = Ok();
  // Every signer must pass; the loop stops at the first that does not and keeps its reason.
  for (int i = 0; chain.ok() && signers && i < sk_X509_num(signers.get()); ++i) {
    chain = CheckSignerChain(trust, sk_X509_value(signers.get(), i), carried.get(),
                             X509_PURPOSE_SMIME_SIGN);
  }
  if (!chain.ok()) return Fail{kRcP7UntrustedSigner, "the signer is not trusted: " + chain.reason};
  // Runs with no check switched off and with the trust store, so success needs this full pass as
  // well as the staged ones.
  if (CMS_verify(cms, nullptr, trust.store, nullptr, nullptr, kCmsFlags) != 1) {
    return Fail{kRcP7UntrustedSigner, OpenSslErrorText("the signer is not trusted")};
  }
  return Ok();
}

TextResult GetPkcs7Info(std::string_view base64, int infoType) {
  // Comes first, so an unknown number is reported as such even when the data is malformed too.
  if (NameOf(p7_info::kNames, infoType).empty()) {
    return Fail{kRcInfoUnknownType, "unknown PKCS#7 information type " + std::to_string(infoType)};
  }
  CryptoResult<CmsPtr> parsed = ParseSignedData(base64);
  if (!parsed.ok()) return PassOn(std::move(parsed));
  CMS_ContentInfo* cms = parsed.value.get();
  DropOpenSslErrors();
  // Matches signers to the carried certificates; without it the call below would give a null
  // certificate. Finding no match is not yet an error, so what it queued is dropped.
  CMS_set1_signers_certs(cms, nullptr, 0);
  DropOpenSslErrors();
  CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
  X509* cert = nullptr;
  X509_ALGOR* digest = nullptr;
  CMS_SignerInfo_get0_algs(signer, nullptr, &cert, &digest, nullptr);

  // Only these two items need the certificate; the others can be read from data that carries none.
  if ((infoType == p7_info::kSignerCert || infoType == p7_info::kSignerSubject) &&
      cert == nullptr) {
    return Fail{kRcP7InfoAbsent, "the signed data does not carry the signer's certificate"};
  }
  switch (infoType) {
    case p7_info::kContent: {
      // Copied by length, so null bytes survive, and empty content is a valid answer rather than
      // an absent one.
      const ASN1_OCTET_STRING* content = *CMS_get0_content(cms);
      return Ok(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(content)),
                            static_cast<std::size_t>(ASN1_STRING_length(content))));
    }
    case p7_info::kSignerCert:
      return Ok(CertificateBase64(cert));
    case p7_info::kSignature: {
      const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(signer);
      return Ok(
          Base64Encode(std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                                        static_cast<std::size_t>(ASN1_STRING_length(value)))));
    }
    case p7_info::kSigningTime: {
      const int index = CMS_signed_get_attr_by_NID(signer, NID_pkcs9_signingTime, -1);
      X509_ATTRIBUTE* attribute = index < 0 ? nullptr : CMS_signed_get_attr(signer, index);
      ASN1_TYPE* value = attribute == nullptr ? nullptr : X509_ATTRIBUTE_get0_type(attribute, 0);
      // Both time types are stored as the same ASN.1 string structure, so reading the utctime
      // member serves either. Any other type is treated as no signing time.
      std::string time = value != nullptr && (value->type == V_ASN1_UTCTIME ||
                                              value->type == V_ASN1_GENERALIZEDTIME)
                             ? TimeText(value->value.utctime)
                             : std::string();
      if (time.empty()) return Fail{kRcP7InfoAbsent, "the signed data has no signing time"};
      return Ok(std::move(time));
    }
    case p7_info::kDigestAlgorithm: {
      const ASN1_OBJECT* algorithm = nullptr;
      X509_ALGOR_get0(&algorithm, nullptr, nullptr, digest);
      const int nid = OBJ_obj2nid(algorithm);
      // A known algorithm gives OpenSSL's short name, such as "SHA256"; an unknown one is written
      // from its object identifier.
      return Ok(nid == NID_undef ? ObjectText(algorithm, true) : std::string(OBJ_nid2sn(nid)));
    }
    case p7_info::kSignerSubject:
    default:  // no other number passes the check above
      return Ok(NameText(X509_get_subject_name(cert)));
  }
}

}  // namespace tarsel::server
